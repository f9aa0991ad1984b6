#include "app_window.h"

#include "application.h"
#include "page_stack.h"

#include <QEvent>
#include <QGuiApplication>

namespace toolkit {

namespace {

// Sets the application's window icon once the first frame is out, then starts the work that
// waits for it: on the first paint of any of the window's widgets, queued behind the repaint
// that draws the frame and flushes it to the screen, and then once more, behind whatever else
// waited for that frame; the work comes a turn after the icon.
class AfterFirstFrame final : public QObject
{
public:
    AfterFirstFrame(QWidget *window, std::function<QIcon()> icon, std::function<void()> work)
        : QObject(window)
        , m_window(window)
        , m_icon(std::move(icon))
        , m_work(std::move(work))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            later([this] { later([this] { setIcon(); }); });
        }
        return QObject::eventFilter(watched, event);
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

    QWidget *m_window;
    std::function<QIcon()> m_icon;
    std::function<void()> m_work;
};

} // namespace

AppWindow::AppWindow(const RootView &root, QWidget *parent)
    : QMainWindow(parent)
    , m_pages(new PageStack(this))
{
    const AppConfig config = root.build();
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

int runApp(int argc, char **argv, const RootView &root, const runtime::Console &console)
{
    Application app(argc, argv, console);
    AppWindow window(root);
    window.show();
    return app.exec();
}

} // namespace toolkit
