/*
 * Exercises the picture preview from the press of the camera button to the pixels drawn in the
 * teal square. Most tests press the button in a fresh window, let a scripted picker answer, wait
 * until the picture view has taken the path and ended its load, then compare sampled pixels with
 * two-coloured fixture files. Others drive a picture view by itself, the fitting rule as a plain
 * function, or the real file dialog. One starts a child process, which main() tells apart by its
 * arguments, to see what reaches standard error. Fixtures are written once, while window, log and
 * picker script start afresh for each test.
 */
#include "app/library_output.h"
#include "app/my_app.h"
#include "runtime/errors.h"
#include "runtime/worker.h"
#include "support/app_fixture.h"
#include "support/child_process.h"
#include "support/later.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "toolkit/application.h"
#include "toolkit/color_box.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"
#include "toolkit/picture_view.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const QColor kTeal = QColor::fromRgba(0xFF009688);
// The two halves of every fixture picture: first the upper, then the lower half as shown.
const QColor kUpper(220, 40, 40);
const QColor kLower(40, 40, 220);

// Answers each request from its script after a turn of the event loop, as a real picker does;
// with the script used up it answers no value.
class ScriptedPicker final : public toolkit::ImagePicker
{
public:
    // An entry without a value plays a cancelled choice, just as an empty list does.
    QList<std::optional<QString>> answers;
    QList<toolkit::ImagePickerRequest> requests;
    // Counts answers given, not requests received: it rises after the wait, so a test can tell
    // that an answer is on its way to the page.
    int answered = 0;
    // While set, requests go to this picker instead of the script.
    toolkit::ImagePicker *instead = nullptr;

    QCoro::Task<std::optional<QString>> pickImage(toolkit::ImagePickerRequest request) override
    {
        // A request passed on touches neither requests nor answered, so a test that sets instead
        // has to wait for some other sign.
        if (instead)
            co_return co_await instead->pickImage(request);
        requests.append(request);
        // Taken before the wait, so two requests under way at once get their answers in the order
        // of the presses.
        std::optional<QString> answer = answers.isEmpty() ? std::nullopt : answers.takeFirst();
        co_await later {};
        ++answered;
        co_return answer;
    }
};

// Throws after the same turn of the event loop, so the error reaches the page through the awaited
// task once the click has been handled.
class FailingPicker final : public toolkit::ImagePicker
{
public:
    int requests = 0;

    QCoro::Task<std::optional<QString>> pickImage(toolkit::ImagePickerRequest) override
    {
        ++requests;
        co_await later {};
        throw runtime::Error(QStringLiteral("no picture service on this desktop"));
    }
};

// Upper half kUpper, lower half kLower as shown; stored turned a quarter to the left when the
// file will carry the tag that turns it back.
QImage twoTone(QSize shown, bool storedTurned)
{
    QImage image(shown, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, shown.width(), shown.height() / 2, kUpper);
    // The lower part takes what the halving leaves, so an odd height has no unpainted row: 5 rows
    // split into 2 and 3. A new QImage is not cleared, so every pixel has to be painted.
    painter.fillRect(0, shown.height() / 2, shown.width(), shown.height() - shown.height() / 2,
                     kLower);
    // Painting has to be over before the image is returned or read by transformed().
    painter.end();
    if (!storedTurned)
        return image;
    // A picture shown as 100 x 400 is stored as 400 x 100, its upper half on the left; the quarter
    // turn clockwise brings that half back to the top.
    return image.transformed(QTransform().rotate(-90));
}

// An Exif block (big-endian TIFF, one IFD entry) that tags the picture with orientation 6:
// the stored picture is shown turned a quarter clockwise.
QByteArray exifOrientationSix()
{
    return QByteArray::fromHex("ffe10022"
                               "457869660000"
                               "4d4d002a00000008"
                               "0001"
                               "011200030000000100060000"
                               "00000000");
}

// A failed encoding ends the whole program through qFatal(), as no test could run on a broken
// fixture. The orientation block fits JPEG data only: put into a PNG at the same place, it would
// split the signature.
QByteArray encoded(const QImage &image, const char *format, bool orientationSix = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // High quality keeps JPEG colours near the painted ones; the tests on JPEG files still allow a
    // difference of 12 or 24 per channel.
    writer.setQuality(95);
    if (!writer.write(image))
        qFatal("cannot encode a fixture: %s", qPrintable(writer.errorString()));
    if (orientationSix)
        bytes.insert(2, exifOrientationSix()); // right after the start-of-image marker
    return bytes;
}

// The tolerance holds for each channel by itself, and alpha is not looked at; 0 asks for the exact
// colour.
bool closeTo(QRgb actual, QColor expected, int tolerance)
{
    return qAbs(qRed(actual) - expected.red()) <= tolerance
        && qAbs(qGreen(actual) - expected.green()) <= tolerance
        && qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QColor(pixel).name();
}

} // namespace

class TestPicture : public WindowTest
{
    Q_OBJECT

    QTemporaryDir dir;
    // The window's services get this object's address, so it has to outlive each window; cleanup()
    // destroys the window while the picker is still there.
    ScriptedPicker picker;
    std::unique_ptr<LogRecorder> log;

    QString fixture(const QString &name) const { return dir.filePath(name); }

    // Builds of the account page so far.
    int homeBuilds() const { return toolkit::State::of(find<QWidget>("myHome"))->buildCount(); }

    // A check that fails here leaves this helper, not its caller, but the running test still
    // counts as failed.
    void writeFixture(const QString &name, const QByteArray &bytes)
    {
        QFile file(fixture(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    toolkit::ColorBox *square() const { return find<toolkit::ColorBox>("previewSquare"); }
    // Null while the square holds something else, such as the label shown before a first choice,
    // so waiting conditions test the pointer before using it.
    toolkit::PictureView *picture() const
    {
        return qobject_cast<toolkit::PictureView *>(square()->content());
    }
    // Empty when the square's content is not a label, hence also once a picture is shown.
    QString previewText() const
    {
        auto *label = qobject_cast<QLabel *>(square()->content());
        return label ? label->text() : QString();
    }

    // One press of the camera button; true once the scripted picker has answered it.
    bool choose(std::optional<QString> answer)
    {
        picker.answers.append(answer);
        // Read before the click so that the wait looks for exactly one more answer. The page may
        // not have acted on that answer yet when this returns, so callers wait further for what
        // they need.
        const int before = picker.answered;
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return picker.answered == before + 1; });
    }

    bool chooseAndWaitShown(const QString &path)
    {
        // True once the load has ended, whether or not it succeeded; the path is compared first
        // because an earlier picture that is no longer loading would pass otherwise.
        return choose(path) && QTest::qWaitFor([&] {
                   return picture() && picture()->path() == path && !picture()->isLoading();
               });
    }

    // The picture's upper half above its lower half exactly on drawn, teal around it.
    void verifyDrawn(const QRect &drawn, int tolerance)
    {
        verifyDrawnOn(square(), drawn, kTeal, tolerance);
    }

    // The same on widget, with around about the picture.
    static void verifyDrawnOn(QWidget *widget, const QRect &drawn, QColor around, int tolerance)
    {
        const QImage shot = widget->grab().toImage();
        // Also ensures one widget unit is one pixel of the shot, on which the sampled points rely;
        // a scaled screen would give a larger shot.
        QCOMPARE(shot.size(), widget->size());
        const QRect whole = shot.rect();
        // Four corners inside and four points one pixel outside the edges' middles catch a shift
        // or a wrong size of a single pixel. QRect's right() and bottom() are the last column and
        // row inside it, hence the + 1.
        const QList<std::pair<QPoint, QColor>> expected {
            { drawn.topLeft(), kUpper },
            { drawn.topRight(), kUpper },
            { drawn.bottomLeft(), kLower },
            { drawn.bottomRight(), kLower },
            { QPoint(drawn.left() - 1, drawn.center().y()), around },
            { QPoint(drawn.right() + 1, drawn.center().y()), around },
            { QPoint(drawn.center().x(), drawn.top() - 1), around },
            { QPoint(drawn.center().x(), drawn.bottom() + 1), around },
        };
        for (const auto &[point, colour] : expected) {
            // A picture that touches the widget's edge has nothing beyond it to compare. For (0,
            // 75, 200, 50) in a 200 x 200 square, x = -1 and x = 200 are skipped, while rows 74
            // and 125 are checked.
            if (!whole.contains(point))
                continue;
            const QRgb pixel = shot.pixel(point);
            // The surroundings are painted, not decoded, so they have to match exactly even for a
            // JPEG.
            QVERIFY2(closeTo(pixel, colour, colour == around ? 0 : tolerance),
                     qPrintable(QStringLiteral("(%1,%2) is %3, expected %4")
                                    .arg(point.x())
                                    .arg(point.y())
                                    .arg(describe(pixel), colour.name())));
        }
    }

    // Looks at all 40000 pixels, since a stray mark may be anywhere, and stops at the first that
    // differs.
    void verifyOnlyTeal()
    {
        const QImage shot = square()->grab().toImage();
        QCOMPARE(shot.size(), QSize(200, 200));
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != kTeal.rgb())
                    QFAIL(qPrintable(QStringLiteral("(%1,%2) is %3")
                                         .arg(x)
                                         .arg(y)
                                         .arg(describe(shot.pixel(x, y)))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        writeFixture(QStringLiteral("wide.png"), encoded(twoTone({ 400, 100 }, false), "png"));
        writeFixture(QStringLiteral("tall.png"), encoded(twoTone({ 100, 400 }, false), "png"));
        writeFixture(QStringLiteral("small.png"), encoded(twoTone({ 50, 30 }, false), "png"));
        writeFixture(QStringLiteral("huge.png"), encoded(twoTone({ 2500, 2500 }, false), "png"));
        writeFixture(QStringLiteral("large.jpg"), encoded(twoTone({ 1200, 800 }, false), "jpeg"));
        // The size given is the one shown; the file itself holds 400 x 100 pixels and the tag that
        // turns them upright.
        writeFixture(QStringLiteral("turned.jpg"),
                     encoded(twoTone({ 100, 400 }, true), "jpeg", true));
        writeFixture(QStringLiteral("text.png"), "this is not a picture\n");
        writeFixture(QStringLiteral("empty.jpg"), {});
    }

    void init()
    {
        // Runs before each data row too, so answers left over from a test that failed halfway
        // cannot serve the next one's first press.
        picker.answers.clear();
        picker.requests.clear();
        picker.answered = 0;
        picker.instead = nullptr;
        log = std::make_unique<LogRecorder>();
        window = showAppWindow(testServices(log->console(), &picker));
        // Clicks and grabs need a window that is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // The window goes first because it still uses the console that the log recorder gave it.
        window.reset();
        log.reset();
    }

    void fitRule_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("smaller: own size") << QSize(50, 30) << QSize(200, 200) << QSize(50, 30);
        QTest::newRow("exactly the box") << QSize(200, 200) << QSize(200, 200) << QSize(200, 200);
        QTest::newRow("one side equal") << QSize(200, 50) << QSize(200, 200) << QSize(200, 50);
        QTest::newRow("wider") << QSize(400, 100) << QSize(200, 200) << QSize(200, 50);
        QTest::newRow("taller") << QSize(100, 400) << QSize(200, 200) << QSize(50, 200);
        // The longer side sets the scale: 4000 * 200 / 6000 is 133.3, and the fraction is dropped.
        QTest::newRow("camera photo") << QSize(6000, 4000) << QSize(200, 200) << QSize(200, 133);
        QTest::newRow("narrowed box") << QSize(400, 100) << QSize(120, 200) << QSize(120, 30);
        // By scale alone the height would be 0.02 and the line would vanish; a side never falls
        // below 1 while there is a picture and room for it.
        QTest::newRow("thin line stays visible")
            << QSize(10000, 1) << QSize(200, 200) << QSize(200, 1);
        QTest::newRow("no room") << QSize(50, 30) << QSize(0, 200) << QSize(0, 0);
        // A default QSize is invalid, -1 by -1, and has to come out as 0 by 0 rather than as a
        // negative size.
        QTest::newRow("no picture") << QSize() << QSize(200, 200) << QSize(0, 0);
    }

    void fitRule()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(QSize, fitted);
        QCOMPARE(toolkit::fitPicture(picture, box), fitted);
    }

    void startsWithNullAndAsksNothing()
    {
        QCOMPARE(previewText(), QStringLiteral("null"));
        QVERIFY(picker.requests.isEmpty());
    }

    void chosenPictureIsDrawnWholeAndCentred_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QRect>("drawn");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<int>("tolerance");
        // The offset is half of what is left over: (200 - 50) / 2 = 75 here, and (200 - 133) / 2 =
        // 33 with the half dropped for the large photo.
        QTest::newRow("wider than the square: reduced")
            << "wide.png" << QRect(0, 75, 200, 50) << QSize(200, 50) << 0;
        QTest::newRow("taller than the square: reduced")
            << "tall.png" << QRect(75, 0, 50, 200) << QSize(50, 200) << 0;
        QTest::newRow("smaller: own size, teal around")
            << "small.png" << QRect(75, 85, 50, 30) << QSize(50, 30) << 0;
        QTest::newRow("large photo: decoded only at the drawn size")
            << "large.jpg" << QRect(0, 33, 200, 133) << QSize(200, 133) << 12;
        QTest::newRow("orientation tag: shown upright")
            << "turned.jpg" << QRect(75, 0, 50, 200) << QSize(50, 200) << 12;
    }

    void chosenPictureIsDrawnWholeAndCentred()
    {
        QFETCH(QString, file);
        QFETCH(QRect, drawn);
        QFETCH(QSize, decoded);
        QFETCH(int, tolerance);
        QVERIFY(chooseAndWaitShown(fixture(file)));
        QCOMPARE(square()->size(), QSize(200, 200));
        // The view fills the whole square, so the centring is done in its painting and only the
        // pixels can show it.
        QCOMPARE(picture()->geometry(), square()->rect());
        // Checks the decoded image itself, which the pixels on screen could not tell from a
        // full-size decode scaled down while painting.
        QCOMPARE(picture()->image().size(), decoded * picture()->devicePixelRatioF());
        verifyDrawn(drawn, tolerance);
    }

    // A press that brings no picture, cancelled or failing (the failure logged in one line),
    // rebuilds nothing and keeps what was shown.
    void pressWithoutAPictureChangesNothing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("fails");
        QTest::newRow("cancelled, nothing chosen yet") << QString() << false;
        QTest::newRow("cancelled, a picture chosen") << "wide.png" << false;
        QTest::newRow("failing, nothing chosen yet") << QString() << true;
        QTest::newRow("failing, a picture chosen") << "wide.png" << true;
    }

    void pressWithoutAPictureChangesNothing()
    {
        QFETCH(QString, before);
        QFETCH(bool, fails);
        if (!before.isEmpty())
            QVERIFY(chooseAndWaitShown(fixture(before)));
        // Lets any rebuild left from the first choice run now, before the count is taken; it would
        // otherwise be put down to the press under test.
        QCoreApplication::processEvents();
        // Kept to compare by address later: equal text or an equal path would not show that the
        // widget had been replaced.
        QWidget *content = square()->content();
        const int builds = homeBuilds();
        // Hides the member of the same name, which is a pointer; below, log is the recorder
        // itself.
        const LogRecorder &log = *this->log;

        FailingPicker failing;
        if (fails) {
            // The pointer is to a local object, and init() clears it before the next test.
            picker.instead = &failing;
            QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
            // Waits for the log line because requests passed on do not raise answered. The whole
            // list is compared, so a second line would fail the test too.
            QTRY_COMPARE(log.entries(),
                         QStringList { QStringLiteral("no picture service on this desktop") });
            QCOMPARE(failing.requests, 1);
        } else {
            QVERIFY(choose(std::nullopt));
            QVERIFY(log.entries().isEmpty());
        }
        QCoreApplication::processEvents(); // a rebuild would have been scheduled by now
        QCOMPARE(homeBuilds(), builds);
        QCOMPARE(square()->content(), content);
        if (before.isEmpty()) {
            QCOMPARE(previewText(), QStringLiteral("null"));
        } else {
            QCOMPARE(picture()->path(), fixture(before));
            verifyDrawn(QRect(0, 75, 200, 50), 0);
        }
    }

    void secondChoiceReplacesTheFirst()
    {
        QVERIFY(chooseAndWaitShown(fixture(QStringLiteral("wide.png"))));
        QVERIFY(chooseAndWaitShown(fixture(QStringLiteral("tall.png"))));
        // The point left of the tall picture, (74, 99), lies inside the strip the wide one
        // covered, so any remains of the first picture would show there.
        verifyDrawn(QRect(75, 0, 50, 200), 0);
    }

    void everyPressAsksWithTheSameFiveParameters()
    {
        // Presses are not guarded: two requests, and each answer replaces the picture.
        picker.answers = { fixture(QStringLiteral("wide.png")),
                           fixture(QStringLiteral("small.png")) };
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        // Pressed again without waiting for the first answer, so that both requests are under way
        // together.
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_COMPARE(picker.answered, 2);
        QCOMPARE(picker.requests.size(), 2);
        for (const toolkit::ImagePickerRequest &request : std::as_const(picker.requests)) {
            QCOMPARE(request.source, toolkit::ImageSource::gallery);
            QVERIFY(!request.maxWidth);
            QVERIFY(!request.maxHeight);
            QVERIFY(!request.imageQuality);
            QCOMPARE(request.preferredCamera, toolkit::CameraDevice::rear);
        }
        // The path alone could be there before the decode ends, and the pixels checked next need
        // the finished image.
        QTRY_VERIFY(picture() && picture()->path() == fixture(QStringLiteral("small.png"))
                    && !picture()->isLoading());
        verifyDrawn(QRect(75, 85, 50, 30), 0);
    }

    void switchingTheWordingKeepsThePictureLoaded()
    {
        QVERIFY(chooseAndWaitShown(fixture(QStringLiteral("wide.png"))));
        toolkit::PictureView *shown = picture();
        // Attached after the first load has ended, so it counts only loads that the rebuild would
        // cause.
        QSignalSpy loads(shown, &toolkit::PictureView::loadFinished);
        const int builds = homeBuilds();

        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        // The label is looked up anew at each try, as the rebuild comes some time after the click.
        QTRY_COMPARE(find<QLabel>("title")->text(), QStringLiteral("Connection"));
        QCOMPARE(homeBuilds(), builds + 1);
        // The same object has to survive the rebuild; a new view given the same path would have to
        // load it again.
        QCOMPARE(picture(), shown);
        QCOMPARE(shown->path(), fixture(QStringLiteral("wide.png")));
        QVERIFY(!shown->isLoading());
        QCOMPARE(loads.count(), 0); // the rebuild did not decode again
        verifyDrawn(QRect(0, 75, 200, 50), 0);
    }

    void unreadableFileLeavesOnlyTeal_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing file") << "missing.png";
        QTest::newRow("text named like a picture") << "text.png";
        QTest::newRow("empty file") << "empty.jpg";
        QTest::newRow("a folder") << ".";
    }

    void unreadableFileLeavesOnlyTeal()
    {
        QFETCH(QString, file);
        // Turns the folder row's trailing "/." into the folder's own path, so that the text
        // comparison with the view's path holds.
        const QString path = QDir::cleanPath(fixture(file));
        const LogRecorder &log = *this->log;
        QVERIFY(choose(path));
        QTRY_VERIFY(picture() && picture()->path() == path);
        QSignalSpy loads(picture(), &toolkit::PictureView::loadFinished);
        // The view exists only after the choice, so its load may have ended before the spy was
        // attached, and then no signal is left to wait for. The null image below covers both
        // cases.
        if (picture()->isLoading()) {
            QVERIFY(loads.wait());
            QCOMPARE(loads.first().first().toBool(), false);
        }
        QVERIFY(picture()->image().isNull());
        QCOMPARE(square()->size(), QSize(200, 200));
        verifyOnlyTeal();

        // The page goes on working, and the path stays.
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QLabel>("title")->text(), QStringLiteral("Connection"));
        QCOMPARE(picture()->path(), path);
        // An unreadable picture is not logged, unlike a picker that fails.
        QVERIFY(log.entries().isEmpty());
    }

    // What libraries write to standard error themselves, and Qt's own messages, reach it one
    // line each, with what would control a terminal made visible; the image library's
    // complaints about a picture it cannot read not at all: the preview shows none.
    void libraryMessagesAreKeptInCheck_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QByteArray>("written"); // by the child itself, through the C library
        QTest::addColumn<QByteArray>("warned"); // by the child, as a Qt warning
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("a PNG cut short")
            << "cut.png" << QByteArray() << QByteArray() << QStringList();
        // A hex escape in a C++ string runs on as long as hex digits follow: here "]" and "n" end
        // it, but a letter from a to f would become part of the number.
        QTest::newRow("a line with a terminal's escapes")
            << "wide.png" << QByteArray("\x1B]0;title\x07note\n") << QByteArray()
            << QStringList { QStringLiteral("\\x1B]0;title\\x07note") };
        QTest::newRow("two lines handed on in one piece")
            << "wide.png" << QByteArray("first\nsecond\n") << QByteArray()
            << QStringList { QStringLiteral("first"), QStringLiteral("second") };
        QTest::newRow("a Qt message of two lines, with a terminal's escapes")
            << "wide.png" << QByteArray() << QByteArray("one\x1B[2J\ntwo\x07")
            << QStringList { QStringLiteral("one\\x1B[2J"), QStringLiteral("two\\x07") };
    }

    void libraryMessagesAreKeptInCheck()
    {
        // This local hides the method picture() for the rest of the function.
        QFETCH(QString, picture);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, warned);
        QFETCH(QStringList, shown);
#ifdef Q_OS_WIN
        // On Windows only the row with a Qt warning goes on; the rows that rely on the C library's
        // stream, and the cut PNG, are skipped.
        if (warned.isEmpty())
            QSKIP("MinGW's C library keeps its standard error stream where it cannot be replaced: "
                  "libraries write there as they do");
#endif
        const QByteArray png = encoded(twoTone({ 400, 100 }, false), "png");
        // The first half still begins as a PNG does, so the decoder starts on it and then runs out
        // of data.
        writeFixture(QStringLiteral("cut.png"), png.first(png.size() / 2));
        // All four arguments are passed even when empty, since the child is recognised by their
        // number and reads them by position.
        const ChildRun child =
            runChild({ QStringLiteral("--preview-child"), fixture(picture),
                       QString::fromLatin1(written), QString::fromLatin1(warned) },
                     dir.path());
        QVERIFY(child.finished);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.output, QByteArray());
        // Compares the complete list, so an additional line fails as surely as a missing one.
        QCOMPARE(child.errorLines, shown);
    }

    void growingViewDecodesAgainSharper()
    {
        toolkit::PictureView view;
        // Without a frame: Windows gives a framed window a minimum width above 100.
        view.setWindowFlag(Qt::FramelessWindowHint);
        view.resize(100, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The expected sizes below rest on this one, so a window system that gives another size is
        // noticed here.
        QCOMPARE(view.size(), QSize(100, 100));
        QSignalSpy loads(&view, &toolkit::PictureView::loadFinished);
        view.setPath(fixture(QStringLiteral("large.jpg")));
        QVERIFY(loads.wait());
        // 800 * 100 / 1200 is 66.7 and is cut to 66; centred in 100 rows, the picture starts at
        // (100 - 66) / 2 = 17.
        QCOMPARE(view.image().size(), QSize(100, 66) * view.devicePixelRatioF());
        // Drawn at the picture's own proportions (1200 x 800), whatever the decode's size.
        const QColor background = view.palette().color(view.backgroundRole());
        verifyDrawnOn(&view, QRect(0, 17, 100, 66), background, 24);

        view.resize(200, 200);
        // Waits for a new signal, the second in all: the image decoded for 100 x 100 is too small
        // for the larger view.
        QVERIFY(loads.wait());
        QCOMPARE(view.image().size(), QSize(200, 133) * view.devicePixelRatioF());

        // Shrinking keeps the sharper picture: nothing to decode.
        view.resize(150, 150);
        // An idle pool followed by a round of events leaves no decode that could still report, so
        // a count of 2 proves that none was started.
        QTRY_COMPARE(runtime::fileWorkPool()->activeThreadCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(loads.count(), 2);
    }

    void newerPathWinsOverASlowerEarlierDecode()
    {
        // A picture that cannot be decoded reduced, then a tiny one: the first decode ends
        // last, and must not replace the newer picture.
        QThreadPool *pool = runtime::fileWorkPool();
        // With a single thread the two decodes would run one after the other, and the second could
        // not overtake the first. The larger number stays set after this test.
        if (pool->maxThreadCount() < 2)
            pool->setMaxThreadCount(2);
        toolkit::PictureView view;
        // The view is never shown: it loads all the same, and grab() renders a hidden widget too.
        view.resize(200, 200);
        QSignalSpy loads(&view, &toolkit::PictureView::loadFinished);
        view.setPath(fixture(QStringLiteral("huge.png")));
        // Follows at once, before the event loop can deliver anything of the first path.
        view.setPath(fixture(QStringLiteral("small.png")));
        QVERIFY(loads.wait());
        QTRY_COMPARE(pool->activeThreadCount(), 0);
        QCoreApplication::processEvents(); // delivers what the earlier decode posted
        // The overtaken decode must not even announce itself: one signal for two paths.
        QCOMPARE(loads.count(), 1);
        QCOMPARE(view.path(), fixture(QStringLiteral("small.png")));
        const QColor background = view.palette().color(view.backgroundRole());
        verifyDrawnOn(&view, QRect(75, 85, 50, 30), background, 0);
    }

    void desktopPickerUsesTheFileDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("a typed path is chosen") << true;
        QTest::newRow("Escape cancels") << false;
    }

    void desktopPickerUsesTheFileDialog()
    {
        QFETCH(bool, accept);
#ifdef __SANITIZE_THREAD__
        QSKIP("Qt 6.4's file dialog races with the thread of its own file-system model, which it "
              "connects to once the thread has started (docs/testing.md)");
#endif
        // The real picker.
        window = showAppWindow(testServices(log->console()));
        // Assigning the new window destroyed the one from init(), so from here on window, and each
        // lookup through find(), concerns the one with the real picker.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        // The dialog is looked for as the active modal widget and then takes the keyboard, which
        // needs an active application window.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        // Turns null by itself when the dialog is deleted, which the waits at the end rely on.
        QPointer<QFileDialog> dialog;
        // The assignment is part of the condition and is repeated until a file dialog is up. That
        // this line is reached at all shows that the click does not block while the dialog is
        // open.
        QTRY_VERIFY((dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())));
        QCOMPARE(dialog->parentWidget(), window.get());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(!dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        const QStringList filters = dialog->nameFilters();
        // Checked before the list is indexed below.
        QCOMPARE(filters.size(), 2);
        QVERIFY2(filters[0].startsWith(QStringLiteral("Images (*.")), qPrintable(filters[0]));
        // WebP comes with Debian's image-format plugins; the Windows build and the Qt built for
        // the thread sanitizer have Qt's own formats.
        QStringList patterns { "*.png", "*.jpg", "*.jpeg" };
#if !defined(Q_OS_WIN) && !defined(__SANITIZE_THREAD__)
        patterns << "*.webp";
#endif
        for (const QString &pattern : std::as_const(patterns))
            QVERIFY2(filters[0].contains(pattern), qPrintable(pattern));
        QCOMPARE(filters[1], QStringLiteral("Tous les fichiers (*)"));
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // The dialog opens in the user's pictures folder, or in the home folder where that one
        // does not exist.
        QCOMPARE(dialog->directory().absolutePath(),
                 QDir(pictures).exists() ? QDir(pictures).absolutePath() : QDir::homePath());

        const QString path = fixture(QStringLiteral("small.png"));
        // Qt's own chooser takes the keyboard, its file-name field first; the system's, a
        // window outside Qt, is driven through its controls.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // The line edit belongs to Qt's own dialog, so its presence and its focus are required
        // only there.
        if (!testPlatform::nativeFileDialog()) {
            QVERIFY(name);
            QTRY_COMPARE(QApplication::focusWidget(), name);
        }
        // An empty path stands for cancelling. A failed check inside leaves only this lambda,
        // which is why both callers ask currentTestFailed() before they go on.
        const auto answer = [&](const QString &chosen) {
            if (testPlatform::nativeFileDialog()) {
                QTRY_VERIFY(
                    testPlatform::answerNativeChooser(QStringLiteral("Choisir une photo"), chosen));
            } else if (chosen.isEmpty()) {
                QTest::keyClick(name, Qt::Key_Escape);
            } else {
                QTest::keyClicks(name, chosen);
                QTest::keyClick(name, Qt::Key_Return);
            }
        };
        if (accept) {
            answer(path);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(picture() && picture()->path() == path);
            QTRY_VERIFY(!picture()->isLoading());
            verifyDrawn(QRect(75, 85, 50, 30), 0);
        } else {
            answer(QString());
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(!dialog); // deleted once the answer is taken
            // Cancelling leaves the text from before any choice.
            QCOMPARE(previewText(), QStringLiteral("null"));
        }
        QTRY_VERIFY(!dialog);
    }
};

// The child of libraryMessagesAreKeptInCheck(), set up as the program is: writes written to
// standard error through the C library, as a library would, and warns warned through Qt, then
// shows path in a picture view until its load ends.
int runPreviewChild(int argc, char **argv)
{
    // Has to come before anything is written to standard error, and so before the application
    // object is made.
    routeLibraryOutput();
    toolkit::Application app(argc, argv, runtime::Console());
    // In two calls, as libraries write a line in parts (libpng its text, then its line break):
    // the stream then hands on what it holds in one piece, lines and all.
    const std::size_t size = std::strlen(argv[3]);
    // For "first\nsecond\n", 13 bytes, this gives one byte and then twelve. An empty argument
    // gives 0 and 0, so the subtraction below cannot wrap around.
    const std::size_t first = std::min<std::size_t>(size, 1);
    std::fwrite(argv[3], 1, first, stderr);
    std::fwrite(argv[3] + first, 1, size - first, stderr);
    // Hands on what the stream still holds, so these lines are out before the Qt warning.
    std::fflush(stderr);
    // An empty argument means no warning at all; the "%s" keeps a percent sign in the text from
    // being read as a format.
    if (argv[4][0] != '\0')
        qWarning("%s", argv[4]);
    toolkit::PictureView view;
    view.resize(200, 200);
    view.show();
    // Connected before the path is set, so the end of the load cannot be missed. The signal's
    // success flag is ignored: a cut picture also ends the child, with exit code 0.
    QObject::connect(&view, &toolkit::PictureView::loadFinished, &app,
                     [] { QCoreApplication::quit(); });
    view.setPath(QString::fromLocal8Bit(argv[2]));
    return app.exec();
}

int main(int argc, char **argv)
{
    // Decided before any application object exists, because the child has to route its output
    // first and then makes its own.
    if (argc == 5 && std::strcmp(argv[1], "--preview-child") == 0)
        return runPreviewChild(argc, argv);
    toolkit::Application app(argc, argv, runtime::Console());
    // Declared after the application and so destroyed before it, along with any window it still
    // holds.
    TestPicture test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_picture.moc"
