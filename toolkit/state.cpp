#include "state.h"

namespace toolkit {

State::~State()
{
    delete m_widget.data();
}

QWidget *State::widget()
{
    if (!m_widget) {
        m_widget = createWidget();
        markNeedsBuild();
    }
    return m_widget;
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
