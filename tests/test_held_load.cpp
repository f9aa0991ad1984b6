// The account page while the exchange's module takes long to load: the window goes on answering
// and drawing, the press logs the picture's length at once and signs up once the load is done;
// and a window closed during such a load does not keep the process.

#include "app/my_app.h"
#include "app/services.h"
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
#include <QTimer>
#include <QToolButton>

#include <cstring>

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

// The application's root view, which quits once its warm-up has reached the held module.
class QuitOnceHeld final : public toolkit::RootView
{
public:
    QuitOnceHeld(Services services, QString gate)
        : m_app(std::move(services))
        , m_gate(std::move(gate))
    { }

    toolkit::AppConfig build() const override
    {
        toolkit::AppConfig config = m_app.build();
        config.afterFirstFrame = [warmUp = config.afterFirstFrame, gate = m_gate] {
            warmUp();
            auto *poll = new QTimer(QCoreApplication::instance());
            QObject::connect(poll, &QTimer::timeout, [gate] {
                if (QFile::exists(gate + QStringLiteral(".entered")))
                    QCoreApplication::quit();
            });
            poll->start(10);
        };
        return config;
    }

private:
    MyApp m_app;
    QString m_gate;
};

// The child of closesWhileTheLoadIsHeld(): the application with the held module, closed once the
// load is held.
int runClosingChild(int argc, char **argv, const QString &gate)
{
    qputenv("KORVADEL_TEST_GATE", gate.toUtf8());
    // No sign-up is made: the host is never reached.
    signup::Endpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1:9");
    Services services;
    services.exchange =
        std::make_shared<signup::ExchangeLoader>(endpoint, QStringList { kHeldModuleFolder });
    return toolkit::runApp(argc, argv, QuitOnceHeld(services, gate), services.console);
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

    // The process ends about a second after its window, though the load never will; and it
    // writes nothing on the way.
    void closesWhileTheLoadIsHeld()
    {
        const QString childGate = folder.filePath(QStringLiteral("never"));
        const ChildRun child =
            runChild({ QStringLiteral("--closing-child"), childGate }, folder.path());
        QVERIFY(child.finished);
        QCOMPARE(child.exitStatus, QProcess::NormalExit);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.output, QByteArray());
        QCOMPARE(child.errorLines, QStringList());
        QVERIFY(QFile::exists(childGate + QStringLiteral(".entered")));
        QVERIFY(!QFile::exists(childGate));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--closing-child") == 0)
        return runClosingChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    toolkit::Application app(argc, argv, runtime::Console());
    TestHeldLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_held_load.moc"
