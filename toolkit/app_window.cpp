#include "app_window.h"

#include "application.h"
#include "first_frame.h"
#include "page_stack.h"
#include "runtime/worker.h"

#include <QGuiApplication>

#include <memory>

namespace toolkit {

namespace {

// Sets the application's window icon once the first frame is out, then starts the work that
// waits for it: a turn after the frame, behind whatever else waited for it, the icon; a turn
// after the icon, the work.
class AfterFirstFrame final : public QObject
{
public:
    AfterFirstFrame(QWidget *window, std::function<QIcon()> icon, std::function<void()> work)
        : QObject(window)
        , m_icon(std::move(icon))
        , m_work(std::move(work))
    {
        new FirstFrame([this] { later([this] { setIcon(); }); }, window, this);
    }

private:
    void later(std::function<void()> step)
    {
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    }

    void setIcon()
    {
        if (m_icon)
            QGuiApplication::setWindowIcon(m_icon());
        later([this] { startWork(); });
    }

    void startWork()
    {
        if (m_work)
            m_work();
        deleteLater();
    }

    std::function<QIcon()> m_icon;
    std::function<void()> m_work;
};

} // namespace

AppWindow::AppWindow(const RootView &root, QWidget *parent)
    : QMainWindow(parent)
    , m_pages(new PageStack(this))
{
    const AppConfig config = root.build();
    m_workAfterClose = config.workAfterClose;
    QLocale::setDefault(config.locale);
    QGuiApplication::setApplicationDisplayName(config.title);
    setWindowTitle(config.title);
    setCentralWidget(m_pages);
    if (config.initialSize.isValid())
        resize(config.initialSize);
    m_pages->push(*config.home());
    if (config.icon || config.afterFirstFrame)
        new AfterFirstFrame(this, config.icon, config.afterFirstFrame);
}

void runApp(int argc, char **argv, const RootView &root, const runtime::Console &console)
{
    auto app = std::make_unique<Application>(argc, argv, console);
    auto window = std::make_unique<AppWindow>(root);
    window->show();
    const int status = app->exec();
    // The window and the application object go only once nothing is left in flight: tearing them
    // down ends threads and may unload libraries, which a held load would keep waiting.
    runtime::exitOnceWorkEnds(status, window->workAfterClose(), [&] {
        window.reset();
        app.reset();
    });
}

} // namespace toolkit
