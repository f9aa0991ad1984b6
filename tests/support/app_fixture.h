#pragma once

#include "app/my_app.h"
#include "app/services.h"
#include "signup/exchange.h"
#include "support/test_file.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// A picker that answers every request at once with the same path.
class FixedPicker final : public toolkit::ImagePicker
{
public:
    QString path;

    QCoro::Task<std::optional<QString>> pickImage(toolkit::ImagePickerRequest) override
    {
        // A value of the task's own type: QCoro moves from a named value of another type.
        co_return std::optional<QString>(path);
    }
};

// The e-mail value of a sign-up form body whose e-mail is made only of unreserved characters.
inline QByteArray emailOf(const QByteArray &body)
{
    return body.sliced(6, body.indexOf('&') - 6);
}

// The widget named name below root. A missing one ends the run: every check after it would be
// about nothing.
template<typename T> T *findWidget(const QWidget *root, const char *name)
{
    T *widget = root->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

// The base of a test class that drives the application's window: the window, which each test
// class resets in its cleanup, before the services it lent the window go, and its widgets by
// name.
class WindowTest : public QObject
{
protected:
    std::unique_ptr<toolkit::AppWindow> window;

    template<typename T> T *find(const char *name) const
    {
        return findWidget<T>(window.get(), name);
    }
};

// A handle on an object that the test owns and keeps alive longer than the window.
template<typename T> std::shared_ptr<T> borrowed(T &object)
{
    return std::shared_ptr<T>(&object, [](T *) {});
}

// The services of a test: its console, and its picker and exchange where it gives them.
inline Services testServices(runtime::Console console, toolkit::ImagePicker *picker = nullptr,
                             signup::Exchange *exchange = nullptr)
{
    Services services;
    services.console = std::move(console);
    if (picker)
        services.picker = borrowed(*picker);
    if (exchange)
        services.exchange = borrowed(*exchange);
    return services;
}

// The application's window as a user meets it, shown, with page transitions off so that each
// page is there at once. The caller waits for it to be exposed.
inline std::unique_ptr<toolkit::AppWindow> showAppWindow(Services services = {})
{
    auto window = std::make_unique<toolkit::AppWindow>(MyApp(std::move(services)));
    window->pages()->setAnimated(false);
    window->show();
    return window;
}
