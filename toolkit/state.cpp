#include "state.h"

#include "runtime/errors.h"

#include <QVariant>

namespace toolkit {

namespace {
// On a state's widget: the state it belongs to.
constexpr char kStateProperty[] = "toolkit.state";
} // namespace

State::~State()
{
    // A widget that was placed somewhere has an owner; one never placed goes with its state.
    if (m_widget && !m_widget->parent())
        delete m_widget.data();
    else if (m_widget)
        m_widget->setProperty(kStateProperty, QVariant());
}

QWidget *State::mount()
{
    if (m_mounted)
        throw runtime::Error(QStringLiteral("A state's widget is mounted once only"));
    m_mounted = true;
    m_widget = createWidget();
    m_widget->setProperty(kStateProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    markNeedsBuild();
    return m_widget;
}

State *State::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *state = qobject_cast<State *>(w->property(kStateProperty).value<QObject *>()))
            return state;
    }
    return nullptr;
}

void State::markNeedsBuild()
{
    if (m_buildPending || m_disposed)
        return;
    m_buildPending = true;
    QMetaObject::invokeMethod(this, &State::buildIfNeeded, Qt::QueuedConnection);
}

void State::buildIfNeeded()
{
    if (!m_buildPending || m_disposed)
        return;
    m_buildPending = false;
    ++m_builds;
    build();
}

void State::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    disposeState();
}

} // namespace toolkit
