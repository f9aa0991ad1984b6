#include "runtime/console_log.h"
#include "runtime/errors.h"
#include "runtime/fire_and_forget.h"
#include "runtime/regular_file.h"
#include "support/log_recorder.h"
#include "toolkit/application.h"
#include "toolkit/state.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

class Thrower : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw runtime::Error(QStringLiteral("handler failed\nsecond line"));
        return QObject::event(event);
    }
};

class CountingState final : public toolkit::State
{
public:
    int value = 0;
    QList<int> seen;

protected:
    QWidget *createWidget() override { return new QLabel; }
    void build() override { seen.append(value); }
};

QCoro::Task<> failAfterSuspending()
{
    QTimer timer;
    timer.start(1ms);
    co_await timer;
    throw runtime::Error(QStringLiteral("late failure"));
}

// What consoleLog() writes while standard output is the descriptor target, read back from
// source. Nothing else writes meanwhile: the test's own output waits in its buffer.
QByteArray writtenThrough(int target, int source, const QString &text)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(target, STDOUT_FILENO);
    runtime::consoleLog(text);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(target);
    QByteArray read;
    char buffer[4096];
    // The writer is closed: the pipe ends, and a terminal's master reads EIO once drained.
    for (ssize_t got; (got = ::read(source, buffer, sizeof buffer)) > 0;)
        read.append(buffer, got);
    ::close(source);
    return read;
}

QCoro::Task<> failInWorker()
{
    co_await QtConcurrent::run([] { throw std::runtime_error("worker failure"); });
}

} // namespace

class TestToolkit : public QObject
{
    Q_OBJECT

    // What the application's report of unhandled errors wrote.
    LogRecorder &appLog;

public:
    explicit TestToolkit(LogRecorder &appLog)
        : appLog(appLog)
    { }

private Q_SLOTS:
    void exceptionFromEventHandlerIsLoggedAndAppGoesOn()
    {
        LogRecorder &log = appLog;
        log.clear();
        Thrower thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(log.entries(), QStringList { QStringLiteral("handler failed\nsecond line") });
        QCOMPARE(log.text(), QStringLiteral("handler failed\nsecond line\n"));

        // The loop still runs.
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        QTRY_VERIFY(ran);
    }

    void fireAndForgetReportsErrors_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("thrown after a suspension") << 0 << QStringLiteral("late failure");
        QTest::newRow("thrown on a worker thread, unwrapped")
            << 1 << QStringLiteral("worker failure");
    }

    void fireAndForgetReportsErrors()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        LogRecorder log;
        runtime::fireAndForget(which == 0 ? failAfterSuspending() : failInWorker(), log.console());
        QVERIFY(log.entries().isEmpty()); // it has not finished yet
        QTRY_COMPARE(log.entries(), QStringList { expected });
    }

    // On a terminal, text that came from outside cannot drive it; into a pipe it goes exactly.
    void consoleOutput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("onTerminal");

        QTest::newRow("plain, with line breaks and tabs")
            << QStringLiteral("a\tb\nZoé") << QByteArray("a\tb\nZo\xC3\xA9\n");
        QTest::newRow("clear the screen")
            << QStringLiteral("\x1B[2J\x1B[H") << QByteArray("\\x1B[2J\\x1B[H\n");
        QTest::newRow("set the title, ring the bell")
            << QStringLiteral("\x1B]0;owned\x07") << QByteArray("\\x1B]0;owned\\x07\n");
        QTest::newRow("overwrite the line")
            << QStringLiteral("ok\rfake") << QByteArray("ok\\x0Dfake\n");
        QTest::newRow("NUL, DEL and C1 controls")
            << QString(QStringLiteral("a") + QChar(0) + QChar(0x7F) + QChar(0x9B) + QChar(0x85))
            << QByteArray("a\\x00\\x7F\\u009B\\u0085\n");
        QTest::newRow("the ends of the C1 range, and what lies beyond")
            << QString(QChar(0x80) + QStringLiteral("x") + QChar(0x9F) + QChar(0xA0))
            << QByteArray("\\u0080x\\u009F\xC2\xA0\n");
    }

    void consoleOutput()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, onTerminal);

        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        QVERIFY(::isatty(terminal));
        // Raw, so that the terminal hands back the bytes as written (no CR added to LF).
        termios mode {};
        QCOMPARE(::tcgetattr(terminal, &mode), 0);
        ::cfmakeraw(&mode);
        QCOMPARE(::tcsetattr(terminal, TCSANOW, &mode), 0);
        QCOMPARE(writtenThrough(terminal, master, text), onTerminal);

        int pipe[2];
        QCOMPARE(::pipe(pipe), 0);
        QCOMPARE(writtenThrough(pipe[1], pipe[0], text), text.toUtf8() + '\n');
    }

    // A regular file is read as it was when opened; a pipe, a device or a directory is refused
    // before anything could block on it.
    void regularFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("growing.bin"));
        QFile writer(path);
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(writer.write("12345"), 5);

        runtime::RegularFile grown(path);
        QCOMPARE(grown.size(), 5);
        QCOMPARE(writer.write("678"), 3);
        QByteArray bytes(5, '\0');
        grown.readExactly(bytes.data(), 5);
        QCOMPARE(bytes, QByteArray("12345"));

        runtime::RegularFile shrunk(path);
        QCOMPARE(shrunk.size(), 8);
        QVERIFY(writer.resize(3));
        bytes.resize(8);
        QString error;
        try {
            shrunk.readExactly(bytes.data(), 8);
        } catch (const runtime::Error &thrown) {
            error = QString::fromUtf8(thrown.what());
        }
        QCOMPARE(error, path + QStringLiteral(": the file shrank while it was read"));

        const QString pipe = folder.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        for (const QString &refused : { pipe, QStringLiteral("/dev/null"), folder.path() })
            QVERIFY_THROWS_EXCEPTION(runtime::Error, runtime::RegularFile { refused });
    }

    // A path that turns into a named pipe between the type check and the open (another thread
    // swaps the two names over and over) is refused on the open handle: no read meets the pipe.
    void regularFileSwappedForAPipe()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("picture.bin"));
        QFile picture(path);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        QCOMPARE(picture.write("12345"), 5);
        picture.close();
        const QByteArray file = QFile::encodeName(path);
        const QByteArray pipe = QFile::encodeName(folder.filePath(QStringLiteral("pipe")));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);

        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            while (!stop)
                ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, pipe.constData(),
                            RENAME_EXCHANGE);
        });
        int read = 0;
        int refused = 0;
        QString unexpected;
        for (int i = 0; i < 20000 && unexpected.isEmpty(); ++i) {
            try {
                runtime::RegularFile opened(path);
                QByteArray bytes(5, '\0');
                opened.readExactly(bytes.data(), 5);
                if (bytes != "12345")
                    unexpected = QString::fromLatin1(bytes);
                ++read;
            } catch (const runtime::Error &error) {
                const QString text = QString::fromUtf8(error.what());
                if (text != path + QStringLiteral(": not a regular file but a named pipe"))
                    unexpected = text;
                ++refused;
            }
        }
        stop = true;
        swapper.join();
        QCOMPARE(unexpected, QString());
        QVERIFY(read > 0);
        QVERIFY(refused > 0);
    }

    void changesInOneTurnMakeOneBuildAfterTheHandler()
    {
        CountingState state;
        state.mount();
        state.buildIfNeeded();
        QCOMPARE(state.seen, QList<int> { 0 });

        state.setState([&] { state.value = 1; });
        state.setState([&] { state.value = 2; });
        QCOMPARE(state.seen, QList<int> { 0 }); // not during the handler
        QTRY_COMPARE(state.seen, (QList<int> { 0, 2 }));
        QCoreApplication::processEvents();
        QCOMPARE(state.seen, (QList<int> { 0, 2 }));
        QCOMPARE(state.buildCount(), 2);
    }

    // A state has one widget tree for its whole life; its widgets lead back to it.
    void mountsOnceAndIsFoundFromItsWidgets()
    {
        CountingState state;
        QVERIFY(!state.widget());
        QWidget *root = state.mount();
        QCOMPARE(state.widget(), root);
        QVERIFY_THROWS_EXCEPTION(runtime::Error, state.mount());
        QCOMPARE(state.widget(), root);
        auto *inner = new QLabel(root);
        QCOMPARE(toolkit::State::of(inner), &state);
        QCOMPARE(toolkit::State::of(root), &state);
        QLabel outside;
        QCOMPARE(toolkit::State::of(&outside), nullptr);

        // Placed in a widget that outlives it, the tree stays with that widget and no longer
        // leads to the state.
        QWidget host;
        QPointer<QWidget> placed;
        {
            CountingState shown;
            placed = shown.mount();
            placed->setParent(&host);
        }
        QVERIFY(placed);
        QCOMPARE(toolkit::State::of(placed), nullptr);
    }

    void disposedStateNeverBuilds()
    {
        CountingState state;
        state.mount();
        state.buildIfNeeded();
        state.setState([&] { state.value = 5; });
        state.dispose();
        QCoreApplication::processEvents();
        QCOMPARE(state.seen, QList<int> { 0 });
    }
};

int main(int argc, char **argv)
{
    LogRecorder appLog;
    toolkit::Application app(argc, argv, appLog.console());
    TestToolkit test(appLog);
    return QTest::qExec(&test, argc, argv);
}

#include "test_toolkit.moc"
