/*
 * Holds one child widget and the list of states that have read the value. A read enlists its state
 * through addReader(). When a different value arrives, rebuildReaders() marks the states still
 * alive, and their builds run later from the event loop.
 */
#include "value_holder.h"

#include "state.h"

#include <QVBoxLayout>

#include <algorithm>

namespace toolkit {

ValueHolderBase::ValueHolderBase(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

ValueHolderBase::~ValueHolderBase() = default;

void ValueHolderBase::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    // Null if the child was already deleted elsewhere; delete then does nothing.
    delete m_child.data();
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

void ValueHolderBase::addReader(State *reader)
{
    if (!reader)
        return;
    // A destroyed state leaves a null entry, swept at the next registration; a state that reads at
    // every build stays listed once.
    std::erase_if(m_readers, [](const QPointer<State> &r) { return r.isNull(); });
    if (std::find(m_readers.begin(), m_readers.end(), reader) == m_readers.end())
        m_readers.emplace_back(reader);
}

void ValueHolderBase::rebuildReaders()
{
    for (const QPointer<State> &reader : m_readers) {
        if (reader)
            reader->markNeedsBuild();
    }
}

void ValueHolderBase::throwNoHolder(const QWidget *reader)
{
    const QString name = !reader         ? QStringLiteral("(no widget)")
        : reader->objectName().isEmpty() ? QString::fromLatin1(reader->metaObject()->className())
                                         : reader->objectName();
    throw runtime::Error(
        QStringLiteral("Widget %1 reads a held value but has no value holder of that type "
                       "above it: place it under one")
            .arg(name));
}

} // namespace toolkit
