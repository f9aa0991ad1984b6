#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

namespace toolkit {

// Pages and their state: who owns what. This is the one rule of the toolkit.
//
// - A View is a value: it only knows how to create its State.
// - A State is owned by exactly one std::unique_ptr: the page stack holds each page's state, and
//   a state that shows another view holds that view's state as a member. No state has a QObject
//   parent.
// - Widgets are owned by Qt's widget tree. mount() creates a state's widget once; from then on
//   it belongs to the widget it is placed in (the page stack, a value holder, a parent's layout),
//   which deletes it. A widget never placed anywhere goes with its state.
// - Leaving, in this order: the state's widgets go (their owner deletes them), then the owner
//   calls dispose(), which also disposes the states the state holds, then deletes the state.
//
// The mutable half of a page or view. It owns the fields and keeps one widget tree alive
// across builds: a build re-applies the fields to those widgets and changes no field.
class State : public QObject
{
    Q_OBJECT
public:
    ~State() override;

    // Creates this state's widget tree and schedules its first build. Once only: a second call
    // throws runtime::Error.
    QWidget *mount();
    // The widget mount() created; nullptr before, and once its owner deleted it.
    QWidget *widget() const { return m_widget; }

    // Applies change, then schedules one build for this turn of the event loop; several
    // changes in one turn still make one build.
    template<typename Change> void setState(Change &&change)
    {
        std::forward<Change>(change)();
        markNeedsBuild();
    }

    // Schedules one build without changing anything (a value this state reads has changed).
    void markNeedsBuild();
    // Runs the pending build now, if any: a parent calls it so that a child shows before the
    // first frame.
    void buildIfNeeded();

    // Called once when the state leaves for good, after its widgets are gone.
    void dispose();

    // Builds run so far. A build re-applies equal fields to the same widgets, so a needless one
    // shows nowhere but here: what a rebuild costs is counted in these.
    int buildCount() const { return m_builds; }

    // The state whose widget is widget or holds it, nearest first; nullptr when none does.
    static State *of(const QWidget *widget);

protected:
    State() = default;
    virtual QWidget *createWidget() = 0;
    virtual void build() = 0;
    // Releases what the state holds besides its widgets; a state that holds other states
    // disposes them here.
    virtual void disposeState() { }

private:
    QPointer<QWidget> m_widget;
    bool m_mounted = false;
    bool m_buildPending = false;
    bool m_disposed = false;
    int m_builds = 0;
};

// The field-less half: it only knows how to create its state.
class View
{
public:
    virtual ~View() = default;
    virtual std::unique_ptr<State> createState() const = 0;
};

} // namespace toolkit
