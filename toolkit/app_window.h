#pragma once

#include "runtime/console_log.h"
#include "state.h"

#include <QIcon>
#include <QLocale>
#include <QMainWindow>
#include <QSize>

#include <chrono>
#include <functional>
#include <memory>

namespace toolkit {

class PageStack;

// What a root view configures for the whole application. Pages are pushed as objects only;
// there is no table of named pages.
struct AppConfig
{
    QString title;
    std::function<std::unique_ptr<View>()> home;
    QLocale locale;
    QSize initialSize;
    // The window's icon, made once the window's first frame is out: reading pictures would hold
    // that frame back by milliseconds, while the window, the task switcher and the shell take
    // the icon when it comes, a moment later. None: the platform's default.
    std::function<QIcon()> icon;
    // Work that the application starts ahead of the user's first action, once the first frame is
    // out and the icon set (the event loop has nothing else waiting then). It must return at
    // once: what takes time goes to a worker.
    std::function<void()> afterFirstFrame;
    // How long the work still in flight once the window is closed may keep the process before it
    // ends without waiting further (runApp()).
    std::chrono::milliseconds workAfterClose { 0 };
};

// A stateless view at the root of the application.
class RootView
{
public:
    virtual ~RootView() = default;
    virtual AppConfig build() const = 0;
};

// The application's one window: its page stack starts with the home page.
class AppWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit AppWindow(const RootView &root, QWidget *parent = nullptr);
    PageStack *pages() const { return m_pages; }
    std::chrono::milliseconds workAfterClose() const { return m_workAfterClose; }

private:
    PageStack *m_pages;
    std::chrono::milliseconds m_workAfterClose {};
};

// Creates the application object, which reports unhandled errors on console, shows the root
// view's window and runs the event loop; once the window is closed, ends the process with the
// loop's status: the work still in flight gets the root view's workAfterClose to end, and the
// window and the application object go only if it has (runtime::exitOnceWorkEnds()).
[[noreturn]] void runApp(int argc, char **argv, const RootView &root,
                         const runtime::Console &console);

} // namespace toolkit
