#pragma once

#include "state.h"

#include <QStackedWidget>

#include <memory>
#include <vector>

namespace toolkit {

// One full-screen page at a time; pushed pages cover the ones below, which keep their state.
// Back requests of the platform pop the top page (never the bottom one); a dismiss request
// (Escape) closes nothing, since no page here is a dialog.
class PageStack : public QStackedWidget
{
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);
    ~PageStack() override;

    // The stack that holds widget, found by walking up its parents; nullptr outside any.
    static PageStack *of(const QWidget *widget);

    void push(const View &view);
    void push(std::unique_ptr<State> state);
    // Removes the top page: its widgets go first, then its state is disposed and deleted.
    // Returns false, changing nothing, when only the bottom page is left.
    bool pop();
    // A back request of the platform: pops on the next turn of the event loop, so that the
    // widget that took the key or the click is not deleted while it still handles it.
    void requestBack();

    int depth() const { return int(m_pages.size()); }

    // The short transition shown when a page appears; off, a page is there at once.
    void setAnimated(bool animated) { m_animated = animated; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(QWidget *page);
    static void remove(std::unique_ptr<State> page);

    // Each page's state; its widget is this stack's child.
    std::vector<std::unique_ptr<State>> m_pages;
    bool m_animated = true;
};

} // namespace toolkit
