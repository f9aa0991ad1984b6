#include "app_window.h"

#include "application.h"
#include "page_stack.h"

namespace toolkit {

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
}

int runApp(int argc, char **argv, const RootView &root)
{
    Application app(argc, argv);
    AppWindow window(root);
    window.show();
    return app.exec();
}

} // namespace toolkit
