#pragma once

#include "runtime/errors.h"
#include "stream.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace toolkit {

class State;

// The untyped half of ValueHolder: its one child and the states that read its value.
class ValueHolderBase : public QWidget
{
    Q_OBJECT
public:
    ~ValueHolderBase() override;

    // Takes ownership of child, which fills the holder; replaces (and deletes) an earlier one.
    // A state's widget placed here belongs to the holder from then on (state.h).
    void setChild(QWidget *child);

protected:
    explicit ValueHolderBase(QWidget *parent);
    void addReader(State *reader);
    void rebuildReaders();
    [[noreturn]] static void throwNoHolder(const QWidget *reader);

private:
    QPointer<QWidget> m_child;
    std::vector<QPointer<State>> m_readers;
};

// Serves the latest value of a stream to the widgets below it. It starts at the first read:
// it takes the initial value (telling nobody), then subscribes. It keeps one subscription for its
// whole life, through any number of setStream calls with the same stream, and cancels it when it
// is destroyed. A delivered value is always kept; the states that read it through watch() are
// rebuilt only when it differs from the held one (operator==).
template<typename T> class ValueHolder final : public ValueHolderBase
{
public:
    explicit ValueHolder(T initialValue, QWidget *parent = nullptr)
        : ValueHolderBase(parent)
        , m_initial(std::move(initialValue))
    { }

    // Given at every build of the page above. An equal stream (same controller) changes nothing;
    // another one replaces the subscription and keeps the held value.
    void setStream(toolkit::Stream<T> stream)
    {
        if (stream == m_stream)
            return;
        m_subscription.cancel();
        m_stream = std::move(stream);
        if (isStarted())
            subscribe();
    }

    // The held value, without subscribing the caller to its changes.
    const T &value()
    {
        start();
        return *m_value;
    }

    // The held value; reader is rebuilt whenever a different one arrives.
    const T &watch(State *reader)
    {
        addReader(reader);
        return value();
    }

    // The nearest holder of this value type above widget. No holder there is a programming
    // error: throws runtime::Error.
    static ValueHolder *of(const QWidget *widget)
    {
        for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
            if (auto *holder = dynamic_cast<ValueHolder *>(w))
                return holder;
        }
        throwNoHolder(widget);
    }

private:
    bool isStarted() const { return m_value.has_value(); }

    void start()
    {
        if (m_value)
            return;
        m_value = m_initial;
        subscribe();
    }

    void subscribe()
    {
        if (m_stream.isValid())
            m_subscription = m_stream.listen([this](const T &value) { take(value); });
    }

    void take(const T &value)
    {
        const bool changed = !(*m_value == value);
        m_value = value;
        if (changed)
            rebuildReaders();
    }

    T m_initial;
    std::optional<T> m_value;
    toolkit::Stream<T> m_stream;
    // Members go before the base class deletes the child: the holder cancels first.
    toolkit::Subscription m_subscription;
};

} // namespace toolkit
