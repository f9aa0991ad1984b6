// The account page with the sign-up exchange in its module, as the application has it: nothing
// of it is mapped at the window's first frame; once that is out the module is loaded and warmed
// up, and every press signs up through it once; a module that cannot be loaded is nothing at the
// warm-up and, at the press, one line after the picture's length (a module of another build, or
// without its entry, is refused before anything of it is called); the next press tries again,
// and signs up once the module is mended.

#include "app/services.h"
#include "signup/exchange_loader.h"
#include "signup/signup_config.h"
#include "support/module_page.h"
#include "support/platform.h"
#include "toolkit/application.h"
#include "toolkit/first_frame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>

namespace {

const QString kModule = QStringLiteral(KORVADEL_EXCHANGE_MODULE);

// Whether the module is mapped into this process.
bool moduleMapped()
{
    return testPlatform::libraryMapped(QFileInfo(kModule).fileName());
}

} // namespace

class TestExchangeModule : public ModulePageTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        writePicture();
        QVERIFY(QFileInfo(kModule).isFile());
    }

    void init() { startServer(); }
    void cleanup() { closeAll(); }

    // First, while nothing has loaded the module yet in this process.
    void loadsTheModuleOnceTheFirstFrameIsOutAndSignsUp()
    {
        std::optional<bool> mappedAtFirstFrame;
        const toolkit::FirstFrame check([&] { mappedAtFirstFrame = moduleMapped(); });
        showPage(QFileInfo(kModule).path());
        QTRY_VERIFY(mappedAtFirstFrame.has_value());
        QVERIFY(!*mappedAtFirstFrame);
        // Then the window warms the exchange up, with no press.
        QTRY_VERIFY_WITH_TIMEOUT(moduleMapped(), kWarmUpTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
        QVERIFY(log.entries().isEmpty());
        QVERIFY(server->requests().isEmpty());

        press();
        checkSignedUpOnce();
        // The module stays loaded for the next press.
        press();
        QTRY_COMPARE(log.entries().size(), 6);
        QCOMPARE(server->requests().size(), 2);
    }

    // Each with an exchange loader of its own, and so a load and a warm-up of its own, which the
    // press meets at different points.
    void aPressAroundTheWarmUpSignsUpOnce_data()
    {
        QTest::addColumn<QString>("when");
        // Before the warm-up starts, which then runs while the press's sign-up does.
        QTest::newRow("at the first frame") << QStringLiteral("first frame");
        // In the turn the warm-up starts in, its worker just set going (the window's own call,
        // later, finds it started).
        QTest::newRow("as the warm-up starts") << QStringLiteral("start");
        QTest::newRow("after the warm-up") << QStringLiteral("after");
    }

    void aPressAroundTheWarmUpSignsUpOnce()
    {
        QFETCH(QString, when);
        const QString moduleFolder = QFileInfo(kModule).path();
        if (when == QLatin1String("after")) {
            showPage(moduleFolder);
            QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
            press();
        } else {
            // Without a turn of the event loop in between, in which the window's own warm-up
            // could start: the picker answers at once, and the page takes its answer at once.
            bool pressed = false;
            const toolkit::FirstFrame pressThen([&] {
                QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
                find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
                find<QLineEdit>("passwordField")->setText(QStringLiteral("secret"));
                if (when == QLatin1String("start"))
                    loader->warmUp();
                press();
                pressed = true;
            });
            openWindow(moduleFolder);
            QTRY_VERIFY(pressed);
        }
        checkSignedUpOnce();
        QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
        QCOMPARE(log.entries().size(), 3);
        QCOMPARE(server->requests().size(), 1);
    }

    void aModuleThatCannotBeLoadedIsOneLineAfterTheLength_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the module's file; none when empty
        QTest::addColumn<QString>("foreign"); // or a module of the tests' own, copied there
        QTest::addColumn<QString>("reason");
        const QString ours = QLatin1StringView(signup::build::identity);
        QTest::newRow("no module") << QByteArray() << QString() << QStringLiteral("no %1 in %2");
        // Windows names the file with its own separators.
        const QString file = QStringLiteral("%2") + QDir::separator() + QStringLiteral("%1");
        QTest::newRow("not a library") << QByteArray("not a shared library\n") << QString()
                                       << QStringLiteral("Cannot load library ") + file;
        // Each refused before its entry is called: an entry called ends the test's process.
        QTest::newRow("of another build") << QByteArray() << QStringLiteral("other_build")
                                          << file
                + QStringLiteral(" is of build 0.0.1+000000000000, this program of build ") + ours;
        // An identity is read no further than one can be long.
        QTest::newRow("of another build, with a long identity")
            << QByteArray() << QStringLiteral("long_identity")
            << file + QStringLiteral(" is of build ") + QString(256, u'9')
                + QStringLiteral(", this program of build ") + ours;
        QTest::newRow("naming no build, its identity pointing nowhere")
            << QByteArray() << QStringLiteral("null_identity")
            << file + QStringLiteral(" names no build (this program is of build ") + ours
                + QLatin1Char(')');
        QTest::newRow("naming no build")
            << QByteArray() << QStringLiteral("no_identity")
            << file + QStringLiteral(" names no build (this program is of build ") + ours
                + QLatin1Char(')');
        QTest::newRow("without its entry")
            << QByteArray() << QStringLiteral("no_entry")
            << file + QStringLiteral(" has no entry korvadel_signup_exchange");
    }

    void aModuleThatCannotBeLoadedIsOneLineAfterTheLength()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, foreign);
        QFETCH(QString, reason);
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const QString name = QFileInfo(kModule).fileName();
        if (!content.isEmpty()) {
            QFile fake(empty.filePath(name));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            QCOMPARE(fake.write(content), content.size());
        }
        if (!foreign.isEmpty())
            QVERIFY(QFile::copy(QStringLiteral(KORVADEL_FOREIGN_MODULES "/%1/").arg(foreign) + name,
                                empty.filePath(name)));
        showPage(empty.path());
        const QString line = QStringLiteral("The sign-up exchange could not be loaded: ")
            + reason.arg(name, QDir::toNativeSeparators(empty.path()));

        // The window's warm-up failed without a word.
        QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
        QVERIFY(log.entries().isEmpty());
        // The page's own step, the picture's length, needs no module.
        press();
        QTRY_COMPARE(log.entries().size(), 2);
        QCOMPARE(log.entries().first(), QStringLiteral("8"));
        if (foreign.isEmpty())
            QVERIFY2(log.entries().last().startsWith(line), qPrintable(log.entries().last()));
        else
            QCOMPARE(log.entries().last(), line);
        // The page goes on, and the next press tries again: the same line while nothing has
        // changed, a sign-up once the module is mended.
        press();
        QTRY_COMPARE(log.entries().size(), 4);
        QCOMPARE(log.entries().mid(2), log.entries().first(2));
        QVERIFY(server->requests().isEmpty());
        QFile::remove(empty.filePath(name));
        QVERIFY(QFile::copy(kModule, empty.filePath(name)));
        press();
        QTRY_COMPARE(log.entries().size(), 7);
        QCOMPARE(log.entries().mid(4), QStringList({ "8", "{ok: true}", "200" }));
        QCOMPARE(server->requests().size(), 1);
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QPushButton>("primaryButton")->text(), QStringLiteral("Se connecter"));
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestExchangeModule test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_exchange_module.moc"
