// The press benchmark's application (bench_press.cpp): the program as users start it (MyApp in
// toolkit::runApp, the exchange from its module through the real loader, warmed up by the window
// once its first frame is out), aimed at the benchmark's local server instead of the build's
// endpoint, and driven from its standard input. Its lines on standard output, besides the
// console's own (the length, the answer, the status):
//   frame <steady ns> <VmRSS KiB>   at the first painted frame
//   warm <VmRSS KiB>                (--memory) once the window's warm-up is done; then it quits
//   ready                           the picture chosen in the real file dialog (its path typed
//                                   into it), the texts typed
//   click <steady ns>               the moment just before the primary button's click, for each
//                                   "press" line read; "quit" or the end of input ends it
// The steady clock is CLOCK_MONOTONIC, which the benchmark reads too.
//
// bench_press_app <host:port> <CA file> <module folder> (--memory | <picture>)

#include "app/library_output.h"
#include "app/my_app.h"
#include "runtime/platform.h"
#include "signup/exchange_loader.h"
#include "support/proc_status.h"
#include "toolkit/app_window.h"
#include "toolkit/picture_view.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

struct Settings
{
    QString picture; // empty with --memory
    std::shared_ptr<signup::Exchange> exchange;
};

// Made in main() before the application object, read by the driver it starts.
Settings *settings = nullptr;

long long steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool moduleMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(KORVADEL_EXCHANGE_MODULE_NAME);
}

// Plays the user: at the first frame it reports, then chooses the picture and types the texts,
// then presses when told to.
class Driver final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // As bench_startup_report.h: the report is queued behind the repaint of the first frame.
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QCoreApplication::instance()->removeEventFilter(this);
            QMetaObject::invokeMethod(this, &Driver::firstFrame, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *window() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<toolkit::AppWindow *>(widget))
                return widget;
        }
        qFatal("no application window");
    }

    template<typename T> T *find(const char *name) const
    {
        T *widget = window()->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }

    // Checks done() every 5 ms, then runs next.
    void when(std::function<bool()> done, std::function<void()> next)
    {
        auto *poll = new QTimer(this);
        poll->setInterval(5);
        connect(poll, &QTimer::timeout, this,
                [poll, done = std::move(done), next = std::move(next)] {
                    if (!done())
                        return;
                    poll->deleteLater();
                    poll->stop();
                    next();
                });
        poll->start();
    }

    void firstFrame()
    {
        say("frame " + QByteArray::number(steadyNs()) + ' '
            + QByteArray::number(proc::residentKiB()));
        if (settings->picture.isEmpty())
            awaitWarmUp();
        else
            choosePicture();
    }

    // The window starts the warm-up, which maps the module first; then the future of that same
    // warm-up is the exchange's.
    void awaitWarmUp()
    {
        when(moduleMapped, [this] {
            auto *watcher = new QFutureWatcher<void>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [] {
                say("warm " + QByteArray::number(proc::residentKiB()));
                QCoreApplication::quit();
            });
            watcher->setFuture(settings->exchange->warmUp());
        });
    }

    void choosePicture()
    {
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        when(
            [this] {
                m_dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                return m_dialog && m_dialog->objectName() == QLatin1String("imagePickerDialog");
            },
            [this] {
                // Typed into its file-name field, as a user does; Return opens it.
                auto *name = m_dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (!name)
                    qFatal("the file dialog has no file-name field");
                QTest::keyClicks(name, settings->picture);
                QTest::keyClick(name, Qt::Key_Return);
                when(
                    [this] {
                        const auto *preview = window()->findChild<toolkit::PictureView *>(
                            QStringLiteral("previewPicture"));
                        return preview && preview->path() == settings->picture
                            && !preview->isLoading();
                    },
                    [this] { typeTexts(); });
            });
    }

    void typeTexts()
    {
        find<QLineEdit>("emailField")->setText(QStringLiteral("bench@example.org"));
        find<QLineEdit>("passwordField")->setText(QStringLiteral("bench password"));
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, &Driver::readCommand);
        say("ready");
    }

    void readCommand()
    {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        m_input.append(buffer, qsizetype(n));
        for (qsizetype end; (end = m_input.indexOf('\n')) >= 0;) {
            const QByteArray command = m_input.left(end);
            m_input.remove(0, end + 1);
            if (command == "press") {
                const long long at = steadyNs();
                QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton);
                say("click " + QByteArray::number(at));
            } else {
                QCoreApplication::quit();
            }
        }
    }

    QPointer<QFileDialog> m_dialog;
    QByteArray m_input;
};

void startDriver()
{
    auto *driver = new Driver(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(driver);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <host:port> <CA file> <module folder> (--memory | <picture>)\n",
                     argv[0]);
        return 2;
    }
    routeLibraryOutput();
    runtime::loadLibrariesOnlyFromInstall();
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVADEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVADEL_APP_ID));
    const QString last = QString::fromLocal8Bit(argv[4]);
    Services services;
    services.exchange = std::make_shared<signup::ExchangeLoader>(
        signup::Endpoint { QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]) },
        QStringList { QString::fromLocal8Bit(argv[3]) });
    Settings run { last == QLatin1String("--memory") ? QString() : last, services.exchange };
    settings = &run;
    toolkit::runApp(1, argv, MyApp(services), services.console);
}
