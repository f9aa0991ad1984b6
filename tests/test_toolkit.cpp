#include "runtime/console_log.h"
#include "runtime/errors.h"
#include "runtime/fire_and_forget.h"
#include "runtime/regular_file.h"
#include "runtime/secret.h"
#include "runtime/worker.h"
#include "support/later.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/test_file.h"
#include "toolkit/application.h"
#include "toolkit/state.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QLabel>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    co_await later { 1ms };
    throw runtime::Error(QStringLiteral("late failure"));
}

// Throws what is no error type at all, as foreign code may.
QCoro::Task<> failWithoutAnError()
{
    co_await later { 1ms };
    throw 42;
}

// Throws on a worker once go is released: the test sees the task unfinished first, however fast
// the worker. (A pointer: GCC 12 releases a shared_ptr parameter of a coroutine twice when a
// lambda in it copies the parameter.)
QCoro::Task<> failInWorker(QSemaphore *go)
{
    co_await QtConcurrent::run(runtime::fileWorkPool(), [go] {
        go->acquire();
        throw std::runtime_error("worker failure");
    });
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

    // The file workers run side by side, on a machine with more than one processor: a task that
    // waits for another does not keep that one from starting.
    void fileWorkersRunSideBySide()
    {
        if (QThread::idealThreadCount() < 2)
            QSKIP("One processor: the file workers are one thread");
        QSemaphore first;
        QSemaphore second;
        QFuture<bool> one = QtConcurrent::run(runtime::fileWorkPool(), [&] {
            first.release();
            return second.tryAcquire(1, 10000);
        });
        QFuture<bool> other = QtConcurrent::run(runtime::fileWorkPool(), [&] {
            second.release();
            return first.tryAcquire(1, 10000);
        });
        QVERIFY(one.result());
        QVERIFY(other.result());
    }

    void fireAndForgetReportsErrors_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("thrown after a suspension") << 0 << QStringLiteral("late failure");
        QTest::newRow("thrown on a worker thread, unwrapped")
            << 1 << QStringLiteral("worker failure");
        QTest::newRow("something thrown that is no error") << 2 << QStringLiteral("Unknown error");
    }

    void fireAndForgetReportsErrors()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        LogRecorder log;
        QSemaphore go;
        runtime::fireAndForget(which == 0       ? failAfterSuspending()
                                   : which == 1 ? failInWorker(&go)
                                                : failWithoutAnError(),
                               log.console());
        QVERIFY(log.entries().isEmpty()); // it has not finished yet
        go.release();
        QTRY_COMPARE(log.entries(), QStringList { expected });
    }

    // On a terminal, text that came from outside cannot drive it; into a pipe it goes exactly;
    // a line for a log that is read a line at a time stays one line. Through every way the
    // program writes an entry: a text, UTF-8 bytes (the server's answer), and the same through
    // a console that writes to standard output.
    void consoleOutput_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("onTerminal");
        // What Console::line() writes, on a terminal and into a pipe alike.
        QTest::addColumn<QByteArray>("oneLine");

        const QByteArray R = "\xEF\xBF\xBD"; // U+FFFD
        struct Row
        {
            const char *name;
            QString text;
            QByteArray onTerminal;
            QByteArray oneLine;
        };
        QList<Row> rows {
            { "plain, with line breaks and tabs", QStringLiteral("a\tb\nZoé"), "a\tb\nZo\xC3\xA9\n",
              "a" + R + "b" + R + "Zo\xC3\xA9\n" },
            { "a character beyond the BMP", QStringLiteral("été 📷"),
              "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xB7\n", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xB7\n" },
            { "clear the screen", QStringLiteral("\x1B[2J\x1B[H"), "\\x1B[2J\\x1B[H\n",
              R + "[2J" + R + "[H\n" },
            { "set the title, ring the bell", QStringLiteral("\x1B]0;owned\x07"),
              "\\x1B]0;owned\\x07\n", R + "]0;owned" + R + "\n" },
            { "overwrite the line", QStringLiteral("ok\rfake"), "ok\\x0Dfake\n",
              "ok" + R + "fake\n" },
            { "NUL, DEL and C1 controls",
              QString(QStringLiteral("a") + QChar(0) + QChar(0x7F) + QChar(0x9B) + QChar(0x85)),
              "a\\x00\\x7F\\u009B\\u0085\n", "a" + R + R + R + R + "\n" },
            { "the ends of the C1 range, and what lies beyond",
              QString(QChar(0x80) + QStringLiteral("x") + QChar(0x9F) + QChar(0xA0)),
              "\\u0080x\\u009F\xC2\xA0\n", R + "x" + R + "\xC2\xA0\n" },
        };
        // Every control character, each after a letter.
        Row every { "every C0 and C1 control, and DEL", {}, {}, {} };
        for (char16_t c = 0; c <= 0x9F; c = char16_t(c == 0x1F ? 0x7F : c + 1)) {
            const QByteArray hex = QByteArray::number(int(c), 16).toUpper().rightJustified(2, '0');
            every.text += u'a';
            every.text += QChar(c);
            every.onTerminal += "a";
            every.onTerminal += c == u'\n' || c == u'\t' ? QByteArray(1, char(c))
                : c < 0x80                               ? "\\x" + hex
                                                         : "\\u00" + hex;
            every.oneLine += "a" + R;
        }
        every.onTerminal += '\n';
        every.oneLine += '\n';
        rows.append(every);

        const char *ways[] = { "Console::log", "Console::logUtf8" };
        for (const Row &row : rows)
            for (int way = 0; way < 2; ++way)
                QTest::addRow("%s, %s", row.name, ways[way])
                    << way << row.text << row.onTerminal << row.oneLine;
    }

    void consoleOutput()
    {
        QFETCH(int, way);
        QFETCH(QString, text);
        QFETCH(QByteArray, onTerminal);
        QFETCH(QByteArray, oneLine);

        const QByteArray utf8 = text.toUtf8();
        const runtime::Console standardOutput;
        using screen::Write;
        const Write ways[] = {
            [&] { standardOutput.log(text); },
            [&] { standardOutput.logUtf8(utf8); },
        };
        const Write &write = ways[way];
        const Write line = [&] { standardOutput.line(text); };
        // A Windows console is written in UTF-16 and shows each character as it is, whatever its
        // code page.
        QCOMPARE(screen::shownOnTerminal(write), screen::asShown(QString::fromUtf8(onTerminal)));
        QCOMPARE(screen::shownOnTerminal(line), QString::fromUtf8(oneLine));
        QCOMPARE(screen::writtenIntoPipe(write), utf8 + '\n');
        QCOMPARE(screen::writtenIntoPipe(line), oneLine);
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

        const QString pipe = testPlatform::makeNamedPipe(folder.path(), QStringLiteral("pipe"));
        const QStringList refused =
            QStringList { pipe, folder.path() } + testPlatform::deviceNames();
        // Refused with one error that names the file.
        for (const QString &refusedPath : refused) {
            QString refusal;
            try {
                runtime::RegularFile opened(refusedPath);
            } catch (const runtime::Error &thrown) {
                refusal = QString::fromUtf8(thrown.what());
            }
            QVERIFY2(refusal.startsWith(refusedPath + QStringLiteral(": ")), qPrintable(refusal));
        }
    }

    // A program started with its standard input closed opens files on that descriptor, 0: such a
    // file is read as any other.
    void regularFileOnTheFirstDescriptor()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = writeTestFile(folder.path(), QStringLiteral("first.bin"), "12345");
        QByteArray bytes(5, '\0');
        QString error;
        testPlatform::withStandardInputClosed([&] {
            try {
                runtime::RegularFile opened(path);
                opened.readExactly(bytes.data(), 5);
            } catch (const runtime::Error &thrown) {
                error = QString::fromUtf8(thrown.what());
            }
        });
        QCOMPARE(error, QString());
        QCOMPARE(bytes, QByteArray("12345"));
    }

    // Names beyond ASCII, and paths longer than Windows' old limit of 260 characters, are read.
    void regularFileByAnyName()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QString directory = folder.filePath(QStringLiteral("été 📷"));
        while (directory.size() < 300)
            directory += QStringLiteral("/un dossier au nom assez long");
        QVERIFY(QDir().mkpath(directory));
        const QString path = directory + QStringLiteral("/photo d'été 📷.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("12345"), 5);
        file.close();

        runtime::RegularFile opened(path);
        QCOMPARE(opened.size(), 5);
        QByteArray bytes(5, '\0');
        opened.readExactly(bytes.data(), 5);
        QCOMPARE(bytes, QByteArray("12345"));
    }

    // A secret is overwritten in place by its last holder, and only by it: bytes that another
    // holder shares (the password field's text) or borrows are left as they are.
    void secretsOverwrittenByTheirLastHolder()
    {
        const QByteArray password("Pa55-w0rd é");

        QByteArray own(password.constData(), password.size());
        runtime::wipe(own);
        QCOMPARE(own, QByteArray(password.size(), '\0'));
        QByteArray single("x", 1);
        runtime::wipe(single);
        QCOMPARE(single, QByteArray(1, '\0'));

        QByteArray partly(password.constData(), password.size());
        runtime::wipe(partly, 4);
        QCOMPARE(partly, QByteArray(4, '\0') + password.sliced(4));

        QByteArray shared = password;
        runtime::wipe(shared);
        QCOMPARE(shared, password);

        const QByteArray borrowed = QByteArray::fromRawData(password.constData(), password.size());
        QByteArray view = borrowed;
        runtime::wipe(view);
        QCOMPARE(password, QByteArray("Pa55-w0rd é"));

        QString text = QStringLiteral("Pa55-w0rd é");
        QString field = text;
        runtime::wipe(text);
        QCOMPARE(field, QStringLiteral("Pa55-w0rd é"));
        field.detach();
        runtime::wipe(field);
        QCOMPARE(field, QString(11, QChar(0)));

        // Holders of one SecretBytes: the copies going first leave the bytes to the last, and a
        // holder that shares them with a plain QByteArray never overwrites them.
        QByteArray kept(password.constData(), password.size());
        {
            runtime::SecretBytes first(kept);
            runtime::SecretBytes second = first;
            first = runtime::SecretBytes();
            QCOMPARE(second.bytes(), password);
        }
        QCOMPARE(kept, password);
    }

    // Past MAX_PATH Windows takes a path with a prefix: a drive path and a network (UNC) one each
    // get their own, and a path that has one keeps it.
    void longPathPrefix_data()
    {
        QTest::addColumn<QString>("absolute");
        QTest::addColumn<QString>("prefixed");
        QTest::newRow("drive") << QStringLiteral("C:\\dossier\\été.png")
                               << QStringLiteral("\\\\?\\C:\\dossier\\été.png");
        QTest::newRow("network share") << QStringLiteral("\\\\serveur\\partage\\été.png")
                                       << QStringLiteral("\\\\?\\UNC\\serveur\\partage\\été.png");
        QTest::newRow("prefixed already")
            << QStringLiteral("\\\\?\\C:\\a.png") << QStringLiteral("\\\\?\\C:\\a.png");
        QTest::newRow("prefixed network") << QStringLiteral("\\\\?\\UNC\\s\\p\\a.png")
                                          << QStringLiteral("\\\\?\\UNC\\s\\p\\a.png");
        QTest::newRow("device namespace")
            << QStringLiteral("\\\\.\\pipe\\tube") << QStringLiteral("\\\\.\\pipe\\tube");
    }

    void longPathPrefix()
    {
        QFETCH(QString, absolute);
        QFETCH(QString, prefixed);
        QCOMPARE(runtime::withLongPathPrefix(absolute), prefixed);
    }

    // A path that turns into a named pipe between the type check and the open (another thread
    // swaps the two names over and over) is refused on the open handle: no read meets the pipe.
    void regularFileSwappedForAPipe()
    {
        if (const QString why = testPlatform::whyNoPipeInAFilesPlace(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = writeTestFile(folder.path(), QStringLiteral("picture.bin"), "12345");
        const QString pipe = testPlatform::makeNamedPipe(folder.path(), QStringLiteral("pipe"));
        QVERIFY(testPlatform::exchangeNames(path, pipe));
        QVERIFY(testPlatform::exchangeNames(path, pipe));

        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            while (!stop)
                testPlatform::exchangeNames(path, pipe);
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
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_toolkit.moc"
