#include "app_window.h"

#include "application.h"
#include "page_stack.h"

#include <QEvent>
#include <QGuiApplication>

namespace toolkit {

namespace {

// Sets the application's window icon once the first frame is out: on the first paint of any
// of the window's widgets, queued behind the repaint that draws the frame and flushes it to the
// screen, and then once more, behind whatever else waited for that frame.
class IconAfterFirstFrame final : public QObject
{
public:
    IconAfterFirstFrame(QWidget *window, std::function<QIcon()> icon)
        : QObject(window)
        , m_window(window)
        , m_icon(std::move(icon))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            QGuiApplication::setWindowIcon(m_icon());
                            deleteLater();
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    std::function<QIcon()> m_icon;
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
    if (config.icon)
        new IconAfterFirstFrame(this, config.icon);
}

int runApp(int argc, char **argv, const RootView &root, const runtime::Console &console)
{
    Application app(argc, argv, console);
    AppWindow window(root);
    window.show();
    return app.exec();
}

} // namespace toolkit
