/*
 * Drives the application's window with simulated clicks and keys, and checks the counter page:
 * what it shows, what its holder keeps, how often it is built and what is left once it closes. A
 * new window and log recorder are made for each test, and cleanup() destroys the window before it
 * requires the log to be empty. The tests open the page with openCounter(), change its value with
 * the floating button and leave through a back request. A new value reaches the display in later
 * turns of the event loop, so a check that something did not happen first waits for
 * earlierDeliveriesRan().
 */
#include "app/my_app.h"
#include "support/app_fixture.h"
#include "support/deliveries.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "toolkit/application.h"
#include "toolkit/color_box.h"
#include "toolkit/page_stack.h"
#include "toolkit/state.h"
#include "toolkit/stream.h"
#include "toolkit/top_bar.h"
#include "toolkit/value_holder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The display's text for the value 0. The value 1, which the page opens with, is shown as the bare
// number.
const QString kZeroText = QStringLiteral("AHAHAHHAHA 0");

// The text a label had each time it was painted: what the user actually saw, frame by frame.
class PaintedTexts : public QObject
{
public:
    // Records from here on only, so it must be installed before the first frame a test wants to
    // see. Qt drops the filter when this object is destroyed, so a local one stops recording at
    // the end of its test.
    explicit PaintedTexts(QLabel *label)
        : m_label(label)
    {
        label->installEventFilter(this);
    }
    // One entry per paint event, so a text painted twice is there twice.
    QStringList frames;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter runs before the label handles the event, so this is the text about to be
        // drawn.
        if (watched == m_label && event->type() == QEvent::Paint)
            frames << m_label->text();
        // Lets the event go on to the label; true would swallow it and nothing would be painted.
        return false;
    }

private:
    QLabel *m_label;
};

enum class BackRequest { AltLeft, BackKey, MouseBackButton };

} // namespace

// Needed for a test data column of this type. It specialises a Qt template, so it stands at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(BackRequest)

class TestCounter : public WindowTest
{
    Q_OBJECT

    std::unique_ptr<LogRecorder> log;

    toolkit::PageStack *pages() const { return window->pages(); }
    QWidget *counterPage() const { return find<QWidget>("radioApp"); }
    QLabel *display() const { return find<QLabel>("nextText"); }
    QAbstractButton *fab() const { return find<QAbstractButton>("pushZeroButton"); }
    toolkit::ValueHolder<int> *holder() const
    {
        // Looked up by the base that is no template, then cast; a holder of anything but int gives
        // null.
        return dynamic_cast<toolkit::ValueHolder<int> *>(
            find<toolkit::ValueHolderBase>("valueHolder"));
    }
    // The display's own state, below the page's.
    toolkit::State *nextState() const { return toolkit::State::of(display()); }
    toolkit::State *counterState() const { return toolkit::State::of(counterPage()); }

    // The first red square's tap opens the counter page at once.
    bool openCounter()
    {
        // Compared right after the click, with no wait: a page pushed in a later turn of the event
        // loop would make this false.
        const int depth = pages()->depth();
        QTest::mouseClick(find<QWidget>("counterSquare"), Qt::LeftButton);
        return pages()->depth() == depth + 1 && pages()->currentWidget() == counterPage();
    }

    // Presses the floating button count times and waits until the holder has taken each value.
    bool press(int count)
    {
        // A count of 0 clicks nothing and only waits, which the row "before any press" relies on.
        for (int i = 0; i < count; ++i)
            QTest::mouseClick(fab(), Qt::LeftButton);
        // The first wait sees the presses' values delivered, the second what those deliveries
        // scheduled in turn (the display's rebuild).
        return earlierDeliveriesRan() && earlierDeliveriesRan();
    }

    void requestBack(BackRequest request)
    {
        // The keys go to the window and can be sent with any page on top. The mouse button is
        // clicked on the display, so that request needs the counter page to be open.
        switch (request) {
        case BackRequest::AltLeft:
            QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
            break;
        case BackRequest::BackKey:
            QTest::keyClick(window.get(), Qt::Key_Back);
            break;
        case BackRequest::MouseBackButton:
            QTest::mouseClick(display(), Qt::BackButton);
            break;
        }
    }

private Q_SLOTS:
    // Runs before each test function and before each row of its data, so no value or page carries
    // over from one to the next.
    void init()
    {
        // Made before the window, whose services write to this recorder's console.
        log = std::make_unique<LogRecorder>();
        window = showAppWindow(testServices(log->console()));
        window->activateWindow();
        // Without an active window QApplication::focusWidget() is null, and the focus checks below
        // would fail.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanup()
    {
        // Goes first, so that whatever its destruction logs is still compared below, and while the
        // console it was given still exists.
        window.reset();
        // No error report: a second listener or a reader outside its holder would have thrown.
        QCOMPARE(log->entries(), QStringList {});
        // Not reached when the comparison fails, as QCOMPARE returns; the next init() then
        // replaces the recorder.
        log.reset();
    }

    void opensShowingOne()
    {
        // The count covers more than this page, so the tests compare it with its value beforehand.
        const int listeners = toolkit::attachedListenerCount();
        QVERIFY(openCounter());
        // Pushed and built before the first frame: Next's first build already shows 1.
        QCOMPARE(display()->text(), QStringLiteral("1"));
        QCOMPARE(nextState()->buildCount(), 1);
        QCOMPARE(toolkit::attachedListenerCount(), listeners + 1);

        PaintedTexts painted(display());
        QTRY_VERIFY(!painted.frames.isEmpty());
        // Gives a late second delivery of the first value the time to show up as another build or
        // frame.
        QVERIFY(earlierDeliveriesRan());
        // Each frame must read 1: after three paints, for example, the list must be "1", "1", "1".
        QCOMPARE(painted.frames, QStringList(painted.frames.size(), QStringLiteral("1")));
        QCOMPARE(nextState()->buildCount(), 1);
        QCOMPARE(display()->alignment(), Qt::AlignCenter);
        QCOMPARE(display()->font(), QApplication::font(display()));
        QCOMPARE(display()->geometry(), holder()->rect()); // fills the body
        QCOMPARE(holder()->geometry(), counterPage()->rect());
    }

    void pageOffersOnlyTheFloatingButton()
    {
        QVERIFY(openCounter());
        QWidget *page = counterPage();
        // The search is recursive, so a button nested anywhere in the page would lengthen the list
        // and fail this.
        QCOMPARE(page->findChildren<QAbstractButton *>(), QList<QAbstractButton *> { fab() });
        QCOMPARE(page->findChildren<toolkit::TopBar *>(), QList<toolkit::TopBar *> {});
        QVERIFY(fab()->text().isEmpty());
        QVERIFY(fab()->icon().isNull());
        QVERIFY(fab()->toolTip().isEmpty());
        // With no text, icon or tooltip, this name is all that tells assistive tools what the
        // button is.
        QVERIFY(!fab()->accessibleName().isEmpty());
        QCOMPARE(fab()->size(), QSize(56, 56));

        for (const QSize size : { QSize(800, 640), QSize(420, 300), QSize(1000, 700) }) {
            window->resize(size);
            // Compared with the stack's size, not the one asked for, and retried because the
            // layout may follow the resize later.
            QTRY_COMPARE(page->size(), pages()->size());
            // QRect::right() is left + width - 1, hence the last - 1. In a page 420 wide the
            // button, 56 wide, starts at 348 and its right() is 403: 420 - 403 - 1 = 16.
            QCOMPARE(page->width() - fab()->geometry().right() - 1, 16);
            QCOMPARE(page->height() - fab()->geometry().bottom() - 1, 16);
            // It floats over the body: the topmost widget at its centre is the button itself.
            QCOMPARE(page->childAt(fab()->geometry().center()), fab());
        }
    }

    void pressShowsZeroOnlyAfterTheHandlerReturned()
    {
        QVERIFY(openCounter());
        PaintedTexts painted(display());
        QTRY_VERIFY(!painted.frames.isEmpty());

        // Connected after the page's own handler, so this runs at the end of the press handling.
        QString duringPress;
        // Neither 1 nor 0, so a handler that never ran cannot pass for one that saw a value.
        int heldDuringPress = -1;
        connect(fab(), &QAbstractButton::clicked, this, [&] {
            duringPress = display()->text();
            heldDuringPress = holder()->value();
        });
        QTest::mouseClick(fab(), Qt::LeftButton);
        QCOMPARE(duringPress, QStringLiteral("1"));
        QCOMPARE(heldDuringPress, 1);
        // Still 1 after the click has returned: the new value is not delivered within the call.
        QCOMPARE(display()->text(), QStringLiteral("1"));

        QTRY_COMPARE(display()->text(), kZeroText);
        // Retried on its own, since the repaint comes after the text has changed.
        QTRY_COMPARE(painted.frames.last(), kZeroText);
        QCOMPARE(painted.frames.first(), QStringLiteral("1"));
        // One build for the 1 and one for the 0.
        QCOMPARE(nextState()->buildCount(), 2);

        // The same value again: taken by the holder, but nothing is rebuilt.
        QVERIFY(press(3));
        QCOMPARE(nextState()->buildCount(), 2);
        QCOMPARE(display()->text(), kZeroText);
        QCOMPARE(holder()->value(), 0);
    }

    void pageRebuildKeepsValueAndSubscription_data()
    {
        QTest::addColumn<int>("pressesBefore");
        QTest::addColumn<QString>("shown");
        QTest::newRow("before any press") << 0 << QStringLiteral("1");
        QTest::newRow("after a press") << 1 << kZeroText;
        // Three presses show the same as one: the button sends 0 each time and counts nothing.
        QTest::newRow("after several presses") << 3 << kZeroText;
    }

    void pageRebuildKeepsValueAndSubscription()
    {
        QFETCH(int, pressesBefore);
        QFETCH(QString, shown);
        QVERIFY(openCounter());
        QVERIFY(press(pressesBefore));
        // Taken after the presses, so that any difference below comes from the rebuild alone.
        const int listeners = toolkit::attachedListenerCount();
        const int nextBuilds = nextState()->buildCount();
        toolkit::State *page = counterState();
        const int pageBuilds = page->buildCount();

        page->markNeedsBuild();
        QTRY_COMPARE(page->buildCount(), pageBuilds + 1);
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(display()->text(), shown);
        // Rebuilding the page must not rebuild the display below it.
        QCOMPARE(nextState()->buildCount(), nextBuilds);
        // A rebuild that subscribed again without letting go of the first subscription would give
        // one more.
        QCOMPARE(toolkit::attachedListenerCount(), listeners);

        // Still the one subscription, still delivering.
        QVERIFY(press(1));
        // In the row without earlier presses the text changes here, from 1 to kZeroText, which
        // shows that the subscription survived the rebuild.
        QCOMPARE(display()->text(), kZeroText);
        QCOMPARE(toolkit::attachedListenerCount(), listeners);
    }

    void keysOtherThanBackLeaveThePageOpen_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape (dismiss)") << int(Qt::Key_Escape);
        QTest::newRow("Backspace") << int(Qt::Key_Backspace);
        QTest::newRow("Left") << int(Qt::Key_Left);
    }

    void keysOtherThanBackLeaveThePageOpen()
    {
        QFETCH(int, key);
        QVERIFY(openCounter());
        QVERIFY(press(1));
        // Becomes null if the page is destroyed, so the check after the keys never touches a
        // deleted widget.
        QPointer<QWidget> page = counterPage();
        QVERIFY(QApplication::focusWidget());
        QVERIFY(page->isAncestorOf(QApplication::focusWidget()));
        // Sent to the focused widget inside the page, then to the window itself, where
        // requestBack() sends its keys.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTest::keyClick(window.get(), Qt::Key(key));
        QVERIFY(earlierDeliveriesRan());
        QVERIFY(page);
        QCOMPARE(pages()->depth(), 2);
        QCOMPARE(pages()->currentWidget(), page.data());
        QCOMPARE(display()->text(), kZeroText);
    }

    // The mouse's back button is a back request in the application's window only: pressed over
    // another window of the program (a dialog), it leaves the page open.
    void backButtonOverAnotherWindowLeavesThePageOpen()
    {
        QVERIFY(openCounter());
        QPointer<QWidget> page = counterPage();
        // Without a parent it is a window of its own, outside the application's.
        QWidget other;
        other.resize(100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTest::mouseClick(&other, Qt::BackButton);
        QVERIFY(earlierDeliveriesRan());
        QVERIFY(page);
        QCOMPARE(pages()->depth(), 2);
        // The same button over the page goes back.
        QTest::mouseClick(display(), Qt::BackButton);
        QTRY_COMPARE(pages()->depth(), 1);
    }

    void backRequestReturnsToTheUntouchedAccountPage_data()
    {
        QTest::addColumn<BackRequest>("request");
        QTest::newRow("Alt+Left") << BackRequest::AltLeft;
        QTest::newRow("Back key") << BackRequest::BackKey;
        QTest::newRow("mouse back button") << BackRequest::MouseBackButton;
    }

    void backRequestReturnsToTheUntouchedAccountPage()
    {
        QFETCH(BackRequest, request);
        auto *email = find<QLineEdit>("emailField");
        auto *password = find<QLineEdit>("passwordField");
        email->setText(QStringLiteral("ana@example.org"));
        password->setText(QStringLiteral("sécret"));
        // Moves the account page away from its initial state, so that a page built anew on return
        // would be noticed.
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QLabel>("title")->text(), QStringLiteral("Connection"));
        // Kept as a pointer: the same widget must be there afterwards, not an equal one.
        QWidget *picture = find<toolkit::ColorBox>("previewSquare")->content();
        password->setFocus();
        QTRY_VERIFY(password->hasFocus());
        toolkit::State *home = toolkit::State::of(find<QWidget>("myHome"));
        const int homeBuilds = home->buildCount();

        QVERIFY(openCounter());
        // The tap itself may move the focus within the account page (a click focuses the
        // scroll area around the square); the page keeps what it had last.
        QWidget *focusOnHome = find<QWidget>("myHome")->focusWidget();
        // QWidget::focusWidget() remembers the page's last focused child even while the focus is
        // elsewhere; QApplication::focusWidget() gives the one that has it now.
        QVERIFY(focusOnHome);
        QVERIFY(counterPage()->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(press(1));
        QPointer<QWidget> page = counterPage();
        QPointer<toolkit::State> state = counterState();
        QPointer<toolkit::State> next = nextState();
        requestBack(request);
        QTRY_COMPARE(pages()->depth(), 1);
        // No further wait: once the depth is back to 1, the page and both its states must already
        // be destroyed.
        QVERIFY(page.isNull());
        QVERIFY(state.isNull());
        QVERIFY(next.isNull());

        QCOMPARE(pages()->currentWidget(), find<QWidget>("myHome"));
        QCOMPARE(email->text(), QStringLiteral("ana@example.org"));
        QCOMPARE(password->text(), QStringLiteral("sécret"));
        QCOMPARE(find<QLabel>("title")->text(), QStringLiteral("Connection"));
        QCOMPARE(find<QPushButton>("primaryButton")->text(), QStringLiteral("Se connecter"));
        QCOMPARE(find<toolkit::ColorBox>("previewSquare")->content(), picture);
        QCOMPARE(home->buildCount(), homeBuilds);
        QTRY_COMPARE(QApplication::focusWidget(), focusOnHome);

        // The bottom page stays whatever the number of back requests.
        requestBack(BackRequest::AltLeft);
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(pages()->depth(), 1);

        // The value went with the old page: it was left at 0, and the new one starts at 1 with a
        // first build.
        QVERIFY(openCounter());
        QCOMPARE(display()->text(), QStringLiteral("1"));
        QCOMPARE(nextState()->buildCount(), 1);
    }

    void openPressBackCyclesLeaveNothingAlive()
    {
        const int streams = toolkit::liveStreamCount();
        const int listeners = toolkit::attachedListenerCount();
        int pagesGone = 0;
        int statesGone = 0;
        constexpr int kCycles = 200;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            QVERIFY(openCounter());
            // Connected again in each cycle, as each opening makes a new page and new states.
            connect(counterPage(), &QObject::destroyed, this, [&] { ++pagesGone; });
            connect(counterState(), &QObject::destroyed, this, [&] { ++statesGone; });
            connect(nextState(), &QObject::destroyed, this, [&] { ++statesGone; });
            // Checked in each cycle against the count before the first, so a single stream left
            // behind fails the next cycle.
            QCOMPARE(toolkit::liveStreamCount(), streams + 1);
            QCOMPARE(toolkit::attachedListenerCount(), listeners + 1);
            QTest::mouseClick(fab(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return display()->text() == kZeroText; }));
            requestBack(BackRequest::AltLeft);
            QVERIFY(QTest::qWaitFor([&] { return pages()->depth() == 1; }));
        }
        QCOMPARE(pagesGone, kCycles);
        // Two states per cycle, the page's and the display's: 400 for 200 cycles.
        QCOMPARE(statesGone, 2 * kCycles);
        QCOMPARE(toolkit::liveStreamCount(), streams);
        QCOMPARE(toolkit::attachedListenerCount(), listeners);
        QVERIFY(earlierDeliveriesRan()); // deliveries still queued for gone streams do nothing
        QCOMPARE(pages()->depth(), 1);
    }
};

int main(int argc, char **argv)
{
    // Must exist before any widget is made, and outlives the test object declared after it.
    toolkit::Application app(argc, argv, runtime::Console());
    TestCounter test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_counter.moc"
