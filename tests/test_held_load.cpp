// The account page while the exchange's module takes long to load: the window goes on answering
// and drawing, the press logs the picture's length at once and signs up once the load is done;
// a window closed during such a load does not keep the process, nor a loader gone meanwhile wait
// for it; and a child process shows all the application writes on the way: nothing.

#include "app/my_app.h"
#include "app/services.h"
#include "runtime/worker.h"
#include "signup/exchange_loader.h"
#include "support/child_process.h"
#include "support/module_page.h"
#include "toolkit/app_window.h"
#include "toolkit/application.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <functional>

namespace {

// The folder of the held module (support/held_module.cpp), named as the real one is.
const QString kHeldModuleFolder = QStringLiteral(KORVADEL_HELD_MODULE_FOLDER);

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

// The application's root view, which quits once its warm-up has started and done holds.
class QuitOnceWarming final : public toolkit::RootView
{
public:
    QuitOnceWarming(Services services, std::function<bool()> done)
        : m_app(std::move(services))
        , m_done(std::move(done))
    { }

    toolkit::AppConfig build() const override
    {
        toolkit::AppConfig config = m_app.build();
        config.afterFirstFrame = [warmUp = config.afterFirstFrame, done = m_done] {
            warmUp();
            auto *poll = new QTimer(QCoreApplication::instance());
            QObject::connect(poll, &QTimer::timeout, [done] {
                if (done())
                    QCoreApplication::quit();
            });
            poll->start(10);
        };
        return config;
    }

private:
    MyApp m_app;
    std::function<bool()> m_done;
};

// A child of the tests below: the application with its module looked for in folder, closed
// once the load is held at gate ("--held") or once the warm-up has ended ("--warmed").
int childMain(int argc, char **argv)
{
    const bool held = std::strcmp(argv[1], "--held") == 0;
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString gate = QString::fromLocal8Bit(argv[3]);
    qputenv("KORVADEL_TEST_GATE", gate.toUtf8());
    // No sign-up is made: the host is never reached.
    signup::Endpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1:9");
    const auto loader = std::make_shared<signup::ExchangeLoader>(endpoint, QStringList { folder });
    Services services;
    services.exchange = loader;
    const auto done = [held, gate, loader] {
        return held ? QFile::exists(gate + QStringLiteral(".entered"))
                    : loader->warmUp().isFinished();
    };
    return toolkit::runApp(argc, argv, QuitOnceWarming(services, done), services.console);
}

} // namespace

class TestHeldLoad : public ModulePageTest
{
    Q_OBJECT

    QString gate() const { return folder.filePath(QStringLiteral("gate")); }

private Q_SLOTS:
    void initTestCase()
    {
        writePicture();
        qputenv("KORVADEL_TEST_GATE", gate().toUtf8());
    }

    void init() { startServer(); }
    void cleanup() { closeAll(); }

    void theWindowAnswersWhileTheLoadIsHeld()
    {
        openWindow(kHeldModuleFolder);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // The window's warm-up reaches the module and is held there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gate() + QStringLiteral(".entered")),
                                 kWarmUpTimeoutMs);
        fillForm();
        press();
        // The page's own step needs no module.
        QTRY_COMPARE(log.entries(), QStringList { "8" });

        // A click during the load is answered and drawn.
        auto *primary = find<QPushButton>("primaryButton");
        const PaintCounter painted(primary);
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(primary->text(), QStringLiteral("Se connecter"));
        QTRY_VERIFY(painted.paints > 0);
        QVERIFY(!QFile::exists(gate()));
        QVERIFY(server->requests().isEmpty());

        // Let go, the load ends and the press signs up, once.
        QFile open(gate());
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        checkSignedUpOnce(kWarmUpTimeoutMs);
        QTRY_VERIFY(loader->warmUp().isFinished());
    }

    // What a child of the test writes and how it ends, closed while its module's load is held
    // (the process ends about a second after its window, though the load never will), or once
    // a warm-up that could not load the module has ended: nothing on either stream.
    void aClosedWindowEndsTheProcessQuietly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("moduleThere");

        QTest::newRow("during a held load") << "--held" << true;
        QTest::newRow("after a warm-up without its module") << "--warmed" << false;
    }

    void aClosedWindowEndsTheProcessQuietly()
    {
        QFETCH(QString, how);
        QFETCH(bool, moduleThere);

        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const QString childGate = folder.filePath(how.sliced(2)); // never opened
        const ChildRun child = runChild(
            { how, moduleThere ? kHeldModuleFolder : empty.path(), childGate }, folder.path());
        QVERIFY(child.finished);
        QCOMPARE(child.exitStatus, QProcess::NormalExit);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.output, QByteArray());
        QCOMPARE(child.errorLines, QStringList());
        QCOMPARE(QFile::exists(childGate + QStringLiteral(".entered")), moduleThere);
        QVERIFY(!QFile::exists(childGate));
    }

    // A loader that goes while its load is held waits for nothing; the load ends later on its
    // worker, and what it made goes with it.
    void aLoaderGoneDuringItsLoadWaitsForNothing()
    {
        const QString rowGate = folder.filePath(QStringLiteral("gone"));
        qputenv("KORVADEL_TEST_GATE", rowGate.toUtf8());
        auto gone = std::make_shared<signup::ExchangeLoader>(
            signup::Endpoint { server->host(), server->caFile() },
            QStringList { kHeldModuleFolder });
        const QFuture<void> warmUp = gone->warmUp();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(rowGate + QStringLiteral(".entered")),
                                 kWarmUpTimeoutMs);
        gone.reset();
        QVERIFY(!warmUp.isFinished());

        QFile open(rowGate);
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        QTRY_VERIFY_WITH_TIMEOUT(warmUp.isFinished(), kWarmUpTimeoutMs);
        QTRY_COMPARE(runtime::fileWorkPool()->activeThreadCount(), 0);
        qputenv("KORVADEL_TEST_GATE", gate().toUtf8());
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && (std::strcmp(argv[1], "--held") == 0 || std::strcmp(argv[1], "--warmed") == 0))
        return childMain(argc, argv);
    toolkit::Application app(argc, argv, runtime::Console());
    TestHeldLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_held_load.moc"
