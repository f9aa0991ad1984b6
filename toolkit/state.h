#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

namespace toolkit {

// The mutable half of a page or view. It owns the fields and keeps one widget tree alive
// across builds: a build re-applies the fields to those widgets and changes no field.
class State : public QObject
{
    Q_OBJECT
public:
    ~State() override;

    // The content widget, created on first use; its first build is scheduled then.
    QWidget *widget();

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

    // Builds run so far: what a rebuild costs is counted in these.
    int buildCount() const { return m_builds; }

protected:
    State() = default;
    virtual QWidget *createWidget() = 0;
    virtual void build() = 0;
    virtual void disposeState() { }

private:
    QPointer<QWidget> m_widget;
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
