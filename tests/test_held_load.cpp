// The account page while the exchange's module takes long to load: the load has a thread of its
// own, so the window goes on answering and drawing, the picture's preview and the press's length
// come on time (with one file worker too), a burst of presses starts one load and signs up once
// each when it ends, and the picker opens. And a window closed at any stage of the work in flight
// (before the warm-up, during a held load or warm-up, a form body, a picture's decode, an
// exchange) ends its process within the bound, with status 0, every line written so far and
// nothing on standard error: each stage in a child process of its own, many times over.

#include "app/library_output.h"
#include "app/my_app.h"
#include "app/services.h"
#include "runtime/fire_and_forget.h"
#include "runtime/platform.h"
#include "runtime/worker.h"
#include "signup/exchange_loader.h"
#include "support/child_process.h"
#include "support/module_page.h"
#include "support/platform.h"
#include "toolkit/app_window.h"
#include "toolkit/application.h"
#include "toolkit/image_picker.h"
#include "toolkit/picture_view.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The folder of the held module (support/held_module.cpp), named as the real one is.
const QString kHeldModuleFolder = QStringLiteral(KORVADEL_HELD_MODULE_FOLDER);

// What a loaded machine, a sanitizer or Wine adds to the time the process may take to end once
// its window is gone (MyApp's workAfterClose).
constexpr qint64 kExitSlackMs = 4000;

// What a child's handler at exit writes.
constexpr char kAtExit[] = "ended as usual\n";
// What a child writes last when it ends as usual: its window and then its application object
// went, and then its handlers at exit ran.
constexpr char kEndedAsUsual[] = "window gone\napplication gone\nended as usual\n";

// Writes its line as it goes, with the object it was given to: shows that that object went.
class Sentinel final : public QObject
{
public:
    Sentinel(QObject *watched, QByteArray line)
        : QObject(watched)
        , m_line(std::move(line))
    { }
    ~Sentinel() override { runtime::writeOutput(m_line); }

private:
    QByteArray m_line;
};

// How many times each stage is closed: an interleaving that fails one time in two fails ten
// runs with odds of one in a thousand.
// Under Wine a process takes two seconds to start and end: five runs there.
#ifdef Q_OS_WIN
constexpr int kRuns = 5;
#else
constexpr int kRuns = 10;
#endif

// Counts the paint events of one widget.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Lets a held module go on.
void open(const QString &gate)
{
    QFile file(gate);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot open the gate %s", qPrintable(gate));
}

// How many times the held module reached its hold.
int holds(const QString &gate)
{
    QFile entered(gate + QStringLiteral(".entered"));
    return entered.open(QIODevice::ReadOnly) ? int(entered.readAll().count('\n')) : 0;
}

// A picture of the test's own: a PNG of width × height.
QString writePng(const QString &folder, const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 7 + y, y * 3, x ^ y);
    }
    const QString path = QDir(folder).filePath(name);
    QImageWriter writer(path, "png");
    writer.setCompression(1);
    if (!writer.write(image))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The application's root view, with a step of the test's own in place of the warm-up once the
// first frame is out.
class WithFirstStep final : public toolkit::RootView
{
public:
    WithFirstStep(Services services, std::function<void(std::function<void()> warmUp)> step)
        : m_app(std::move(services))
        , m_step(std::move(step))
    { }

    toolkit::AppConfig build() const override
    {
        toolkit::AppConfig config = m_app.build();
        config.afterFirstFrame = [warmUp = config.afterFirstFrame, step = m_step] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (qobject_cast<toolkit::AppWindow *>(top))
                    new Sentinel(top, "window gone\n");
            new Sentinel(QCoreApplication::instance(), "application gone\n");
            step(warmUp);
        };
        return config;
    }

private:
    MyApp m_app;
    std::function<void(std::function<void()>)> m_step;
};

// Calls step every 10 ms until it returns true.
void every10ms(std::function<bool()> step)
{
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step] {
        if (step())
            poll->deleteLater();
    });
    poll->start(10);
}

// The desktop's picker, opened; it is never answered.
QCoro::Task<> openPicker()
{
    toolkit::FileDialogImagePicker picker;
    co_await picker.pickImage({});
}

// The window of the application whose top-level widgets are the test's to find.
QWidget *widgetNamed(const char *name)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (QWidget *found = top->findChild<QWidget *>(QString::fromLatin1(name)))
            return found;
    return nullptr;
}

void click(const char *name)
{
    QTest::mouseClick(widgetNamed(name), Qt::LeftButton);
}

// A child of the tests below: the application, its module looked for in folder, held where
// KORVADEL_TEST_HOLD says (its gate: gate), with the picture that the picker answers, signing up
// at host (caFile). At the stage named, its window is closed, and the time of that written to
// <gate>.closed.
//   --close <stage> <folder> <gate> <picture> <host> <caFile>
//   --picker <folder> <gate>: the real picker opened during the held load; whether the image
//   plugins were loaded by then, and "shown" once it is.
int childMain(int argc, char **argv)
{
    routeLibraryOutput();
    const QString how = QString::fromLocal8Bit(argv[1]);
    const QString stage =
        how == QLatin1String("--picker") ? QString() : QString::fromLocal8Bit(argv[2]);
    const int first = how == QLatin1String("--picker") ? 2 : 3;
    const QString folder = QString::fromLocal8Bit(argv[first]);
    const QString gate = QString::fromLocal8Bit(argv[first + 1]);
    signup::Endpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1:9"); // never reached unless given
    auto picker = std::make_shared<FixedPicker>();
    if (argc == 8) {
        picker->path = QString::fromLocal8Bit(argv[5]);
        endpoint.host = QString::fromLocal8Bit(argv[6]);
        endpoint.caFile = QString::fromLocal8Bit(argv[7]);
    }
    const auto loader = std::make_shared<signup::ExchangeLoader>(endpoint, QStringList { folder });
    Services services;
    services.exchange = loader;
    if (how == QLatin1String("--close"))
        services.picker = picker;
    auto lines = std::make_shared<int>(0);
    services.console = runtime::Console([lines](const QString &text) {
        runtime::Console().log(text);
        ++*lines;
    });

    const auto close = [gate] {
        QFile closed(gate + QStringLiteral(".closed"));
        if (closed.open(QIODevice::WriteOnly))
            closed.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        closed.close();
        QCoreApplication::quit();
    };
    const auto closeWhen = [close](std::function<bool()> condition) {
        every10ms([close, condition] {
            if (!condition())
                return false;
            close();
            return true;
        });
    };
    const auto entered = [gate] { return holds(gate) > 0; };
    const auto pickAndPressWhenWarm = [loader, closeWhen, lines](std::function<bool()> then) {
        every10ms([loader, closeWhen, lines, then] {
            if (!loader->warmUp().isFinished())
                return false;
            click("cameraButton");
            click("primaryButton");
            closeWhen(then);
            return true;
        });
    };

    const auto step = [&](std::function<void()> warmUp) {
        if (how == QLatin1String("--picker")) {
            warmUp();
            closeWhen([entered, started = false]() mutable {
                if (!started && entered()) {
                    started = true;
                    // The picker's warm-up ran first on the loader: the image plugins, which the
                    // dialog would load as it opens, were loaded ahead of the held load.
                    runtime::Console().log(testPlatform::libraryMapped(QStringLiteral("libqgif.so"))
                                               ? QStringLiteral("image plugins loaded")
                                               : QStringLiteral("image plugins not loaded"));
                    runtime::fireAndForget(openPicker(), runtime::Console());
                }
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (qobject_cast<QFileDialog *>(top) && top->isVisible()) {
                        runtime::Console().log(QStringLiteral("shown"));
                        return true;
                    }
                }
                return false;
            });
        } else if (stage == QLatin1String("before the warm-up")) {
            close();
        } else if (stage == QLatin1String("after a warm-up without its module")) {
            warmUp();
            closeWhen([loader] { return loader->warmUp().isFinished(); });
        } else if (stage == QLatin1String("during a held load")
                   || stage == QLatin1String("during a held warm-up")) {
            warmUp();
            closeWhen(entered);
        } else if (stage == QLatin1String("during a form body")) {
            warmUp();
            pickAndPressWhenWarm([lines] { return *lines == 1; });
        } else if (stage == QLatin1String("during a picture's decode")) {
            warmUp();
            click("cameraButton");
            closeWhen([] {
                auto *picture = qobject_cast<toolkit::PictureView *>(widgetNamed("previewPicture"));
                // Closed while it decodes, or, on a machine quick enough to end the decode
                // between two looks, just after.
                return picture && (picture->isLoading() || !picture->image().isNull());
            });
        } else if (stage == QLatin1String("during an exchange")) {
            warmUp();
            // The test opens the gate once the request is in, its answer held.
            pickAndPressWhenWarm([gate] { return QFile::exists(gate); });
        }
    };
    // Shows whether the process ended as usual, its handlers at exit run.
    // Written as the program writes its lines: bytes as they are, no CR added on Windows.
    std::atexit([] { runtime::writeOutput(kAtExit); });
    toolkit::runApp(1, argv, WithFirstStep(services, step), services.console);
}

bool isChild(int argc, char **argv)
{
    return (argc == 8 && std::strcmp(argv[1], "--close") == 0)
        || (argc == 4 && std::strcmp(argv[1], "--picker") == 0);
}

} // namespace

class TestHeldLoad : public ModulePageTest
{
    Q_OBJECT

    QString gate() const { return folder.filePath(QStringLiteral("gate")); }

    // A gate of its own for a row, held at place.
    QString holdAt(const char *place, const QString &name)
    {
        const QString rowGate = folder.filePath(name);
        QFile::remove(rowGate);
        QFile::remove(rowGate + QStringLiteral(".entered"));
        qputenv("KORVADEL_TEST_GATE", rowGate.toUtf8());
        qputenv("KORVADEL_TEST_HOLD", place);
        return rowGate;
    }

private Q_SLOTS:
    void initTestCase()
    {
        writePicture();
        holdAt("entry", QStringLiteral("gate"));
    }

    void init() { startServer(); }
    void cleanup()
    {
        closeAll();
        runtime::fileWorkPool()->setMaxThreadCount(QThread::idealThreadCount());
    }

    // With the file workers the processor gives, and with one alone: the load takes none of
    // them, so that the preview and the press's length come while the load is held.
    void theWindowAnswersWhileTheLoadIsHeld_data()
    {
        QTest::addColumn<int>("workers"); // 0: as many as the processor has
        QTest::newRow("file workers for each processor") << 0;
        QTest::newRow("one file worker") << 1;
    }

    void theWindowAnswersWhileTheLoadIsHeld()
    {
        QFETCH(int, workers);
        if (workers > 0)
            runtime::fileWorkPool()->setMaxThreadCount(workers);
        const QString rowGate = holdAt("entry", QStringLiteral("window%1").arg(workers));
        const QString png = writePng(folder.path(), QStringLiteral("small.png"), 2, 2);
        picker.path = png;
        const QString length = QString::number((QFileInfo(png).size() + 2) / 3 * 4);

        openWindow(kHeldModuleFolder);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The window's warm-up reaches the module and is held there.
        QTRY_VERIFY_WITH_TIMEOUT(holds(rowGate) == 1, kWarmUpTimeoutMs);

        // The picture is decoded and shown meanwhile, and the page's own step needs no module.
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture")));
        auto *preview = find<toolkit::PictureView>("previewPicture");
        QTRY_VERIFY(!preview->isLoading());
        QCOMPARE(preview->image().isNull(), false);
        find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
        find<QLineEdit>("passwordField")->setText(QStringLiteral("secret"));
        press();
        QTRY_COMPARE(log.entries(), QStringList { length });

        // A click during the load is answered and drawn.
        auto *primary = find<QPushButton>("primaryButton");
        const PaintCounter painted(primary);
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(primary->text(), QStringLiteral("Se connecter"));
        QTRY_VERIFY(painted.paints > 0);
        QVERIFY(server->requests().isEmpty());

        // Let go, the load ends and the press signs up, once.
        open(rowGate);
        QTRY_COMPARE_WITH_TIMEOUT(log.entries(), QStringList({ length, "{ok: true}", "200" }),
                                  kWarmUpTimeoutMs);
        QCOMPARE(server->requests().size(), 1);
        QTRY_VERIFY(loader->warmUp().isFinished());
        QCOMPARE(holds(rowGate), 1);
        picker.path = folder.filePath(QStringLiteral("picture.bin"));
    }

    // Presses during a held load wait for that one load, holding their own texts only; once it
    // ends, each signs up once.
    void aBurstOfPressesDuringTheLoadStartsOneLoad()
    {
        const QString rowGate = holdAt("entry", QStringLiteral("burst"));
        showPage(kHeldModuleFolder);
        QTRY_VERIFY_WITH_TIMEOUT(holds(rowGate) == 1, kWarmUpTimeoutMs);
        constexpr int presses = 5;
        for (int i = 0; i < presses; ++i)
            press();
        QTRY_COMPARE(log.entries(), QStringList(presses, QStringLiteral("8")));
        QCOMPARE(runtime::loaderPool()->activeThreadCount(), 1);

        open(rowGate);
        QTRY_COMPARE_WITH_TIMEOUT(log.entries().size(), presses * 3, kWarmUpTimeoutMs);
        QCOMPARE(log.entries().count(QStringLiteral("200")), presses);
        QCOMPARE(server->requests().size(), presses);
        QCOMPARE(holds(rowGate), 1);
    }

    // A loader that goes while its load is held waits for nothing; the load ends later on its
    // thread, and what it made goes with it.
    void aLoaderGoneDuringItsLoadWaitsForNothing()
    {
        const QString rowGate = holdAt("entry", QStringLiteral("gone"));
        auto gone = std::make_shared<signup::ExchangeLoader>(
            signup::Endpoint { server->host(), server->caFile() },
            QStringList { kHeldModuleFolder });
        const QFuture<void> warmUp = gone->warmUp();
        QTRY_VERIFY_WITH_TIMEOUT(holds(rowGate) == 1, kWarmUpTimeoutMs);
        gone.reset();
        QVERIFY(!warmUp.isFinished());

        open(rowGate);
        QTRY_VERIFY_WITH_TIMEOUT(warmUp.isFinished(), kWarmUpTimeoutMs);
        QTRY_COMPARE(runtime::loaderPool()->activeThreadCount(), 0);
        QTRY_COMPARE(runtime::fileWorkPool()->activeThreadCount(), 0);
    }

    // The picker opens while the module is held inside the system's loader (its statics being
    // made): opening it maps nothing that the held load would keep waiting.
    void thePickerOpensDuringAHeldLoad()
    {
#ifdef __SANITIZE_THREAD__
        QSKIP("Qt 6.4's file dialog races with the thread of its own file-system model, which it "
              "connects to once the thread has started (docs/testing.md)");
#endif
#ifdef Q_OS_WIN
        QSKIP("The picker is the system's own dialog, whose libraries wait for the load's end "
              "(docs/how-it-works.md: the picker during a load)");
#endif
        const QString rowGate = holdAt("open", QStringLiteral("picker"));
        QProcess child;
        QSignalSpy finished(&child, &QProcess::finished);
        startChild(child, { QStringLiteral("--picker"), kHeldModuleFolder, rowGate },
                   folder.path());
        const bool shownInTime = finished.wait(30000);
        if (!shownInTime) {
            open(rowGate);
            QVERIFY(finished.wait(60000));
        }
        const ChildRun run = childRun(child);
        QCOMPARE(run.output, QByteArray("image plugins loaded\nshown\n"));
        QCOMPARE(run.errorLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(shownInTime, "the picker waited for the held load");
        open(rowGate);
    }

    // A child closed at each stage of the work in flight, kRuns times over.
    void aWindowClosedAtAnyStageEndsItsProcessCleanly_data()
    {
        QTest::addColumn<QByteArray>("hold"); // where the module is held: none, open, warm-up
        QTest::addColumn<QString>("picture"); // small, large (a body of tens of MB), png
        QTest::addColumn<bool>("lengthLine");
        // How the process ends: "as usual" (its handlers at exit run), "at once" (none runs:
        // something was still in flight), or "either" where the machine's speed decides.
        QTest::addColumn<QByteArray>("ending");

        QTest::newRow("before the warm-up")
            << QByteArray("none") << "small" << false << QByteArray("as usual");
        QTest::newRow("after a warm-up without its module")
            << QByteArray("none") << "small" << false << QByteArray("as usual");
        // Held inside the system's loader (its statics being made) where the rest of the program
        // goes on meanwhile; Wine holds its loader's lock for a whole load, and every call of
        // the UI thread's into the loader (Qt resolves system functions as it needs them) waits
        // for its end there: held once mapped, in its entry.
#ifdef Q_OS_WIN
        const QByteArray held = "entry";
#else
        const QByteArray held = "open";
#endif
        QTest::newRow("during a held load") << held << "small" << false << QByteArray("at once");
        QTest::newRow("during a held warm-up")
            << QByteArray("warm-up") << "small" << false << QByteArray("at once");
        // The press's exchange waits for its body, and then for its answer: a task in flight.
        QTest::newRow("during a form body")
            << QByteArray("none") << "large" << true << QByteArray("at once");
        QTest::newRow("during a picture's decode")
            << QByteArray("none") << "png" << false << QByteArray("either");
        QTest::newRow("during an exchange")
            << QByteArray("none") << "small" << true << QByteArray("at once");
    }

    void aWindowClosedAtAnyStageEndsItsProcessCleanly()
    {
        QFETCH(QByteArray, hold);
        QFETCH(QString, picture);
        QFETCH(bool, lengthLine);
        QFETCH(QByteArray, ending);
        const QString stage = QString::fromLatin1(QTest::currentDataTag());

        QString path = folder.filePath(QStringLiteral("picture.bin"));
        if (picture == QLatin1String("large")) {
            path = folder.filePath(QStringLiteral("large.bin"));
            if (!QFile::exists(path))
                writeTestFile(folder.path(), QStringLiteral("large.bin"),
                              QByteArray(24 * 1024 * 1024, '\xfb'));
        } else if (picture == QLatin1String("png")) {
            path = folder.filePath(QStringLiteral("large.png"));
            if (!QFile::exists(path))
                writePng(folder.path(), QStringLiteral("large.png"), 3000, 3000);
        }
        const qint64 size = QFileInfo(path).size();
        const QByteArray expected =
            lengthLine ? QByteArray::number((size + 2) / 3 * 4) + '\n' : QByteArray();
        server->holdAnswers();

        // The program's choice: work held on another thread gets this long before the process
        // ends without it.
        const qint64 bound = MyApp::workAfterClose.count();
        qint64 longest = 0;
        for (int run = 0; run < kRuns; ++run) {
            const QString rowGate = holdAt(hold.constData(), QStringLiteral("close%1").arg(run));
            QFile::remove(rowGate + QStringLiteral(".closed"));
            const auto openOnRequest = connect(server.get(), &TlsTestServer::requestReceived, this,
                                               [rowGate] { open(rowGate); });
            const QString moduleFolder = stage.endsWith(QLatin1String("without its module"))
                ? folder.filePath(QStringLiteral("no module"))
                : kHeldModuleFolder;
            QProcess child;
            QSignalSpy finished(&child, &QProcess::finished);
            startChild(child,
                       { QStringLiteral("--close"), stage, moduleFolder, rowGate, path,
                         server->host(), server->caFile() },
                       folder.path());
            QVERIFY(finished.wait(60000));
            const qint64 ended = QDateTime::currentMSecsSinceEpoch();
            disconnect(openOnRequest);
            const ChildRun result = childRun(child);
            const QByteArray what = stage.toUtf8() + ", run " + QByteArray::number(run);
            QVERIFY2(result.exitStatus == QProcess::NormalExit, (what).constData());
            QVERIFY2(result.errorLines.isEmpty(),
                     (what + ": " + result.errorLines.join(u'\n').toUtf8()).constData());
            QVERIFY2(result.exitCode == 0,
                     (what + ": status " + QByteArray::number(result.exitCode)).constData());
            QByteArray output = result.output;
            const bool asUsual = output.endsWith(kEndedAsUsual);
            output.chop(asUsual ? qsizetype(std::strlen(kEndedAsUsual)) : 0);
            QVERIFY2(output == expected, (what + ": " + result.output).constData());
            if (ending != "either")
                QVERIFY2(asUsual == (ending == "as usual"),
                         (what + ": " + result.output).constData());
            QFile closed(rowGate + QStringLiteral(".closed"));
            QVERIFY2(closed.open(QIODevice::ReadOnly), (what).constData());
            const qint64 took = ended - closed.readAll().toLongLong();
            longest = std::max(longest, took);
            QVERIFY2(took <= bound + kExitSlackMs,
                     (what + ": " + QByteArray::number(took)).constData());
            // What is held on another thread gets the whole bound first (to within the ticks of
            // the two clocks and of the system's waits).
            if (hold != "none")
                QVERIFY2(took >= bound - 20, (what + ": " + QByteArray::number(took)).constData());
            // A held module is let go, so that nothing of the run stays behind.
            open(rowGate);
        }
        qInfo("%s: the longest of %d exits took %lld ms", qPrintable(stage), kRuns, longest);
        server->releaseAnswers();
    }
};

int main(int argc, char **argv)
{
    if (isChild(argc, argv))
        return childMain(argc, argv);
    toolkit::Application app(argc, argv, runtime::Console());
    TestHeldLoad test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_held_load.moc"
