#include "app/my_app.h"
#include "support/app_fixture.h"
#include "support/platform.h"
#include "toolkit/application.h"
#include "toolkit/page_stack.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

// The four texts that switch together when the page's mode is toggled, held as one value so that a
// test can compare them in one call.
struct Wording
{
    QString title, primary, question, toggle;
};

// Matched character for character against the widgets, so accents, apostrophes and the leading
// space in the second question all count.
const Wording kSignUp { "Inscription", "S'inscrire", "Vous avez d'ja un compte?", "se connecter" };
const Wording kLogIn { "Connection", "Se connecter", " vous n'avez pas de compte?", "s'inscrire" };

} // namespace

class TestMyHome : public WindowTest
{
    Q_OBJECT

    Wording shown() const
    {
        // Read from the live widgets at the moment of the call, so a caller that has just clicked
        // has to wait for the change first.
        return { find<QLabel>("title")->text(), find<QPushButton>("primaryButton")->text(),
                 find<QLabel>("question")->text(), find<QPushButton>("toggleButton")->text() };
    }

    // A failing QCOMPARE returns from this helper but not from the test that called it: the test
    // is marked as failed and still runs its remaining lines.
    static void compare(const Wording &actual, const Wording &expected)
    {
        QCOMPARE(actual.title, expected.title);
        QCOMPARE(actual.primary, expected.primary);
        QCOMPARE(actual.question, expected.question);
        QCOMPARE(actual.toggle, expected.toggle);
    }

private Q_SLOTS:
    void init()
    {
        window = showAppWindow();
        // Input, focus and geometry checks depend on a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() { window.reset(); }

    void startsOnTheAccountPageAlone()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("korVadel"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("korVadel"));
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QCOMPARE(window->pages()->depth(), 1);
        // The account page is the bottom of the stack: pop() has to refuse by returning false, and
        // the depth has to stay at 1.
        QVERIFY(!window->pages()->pop());
        QCOMPARE(window->pages()->depth(), 1);
        compare(shown(), kSignUp);
        QCOMPARE(find<QLineEdit>("emailField")->placeholderText(), QStringLiteral("email"));
        QCOMPARE(find<QLineEdit>("passwordField")->placeholderText(), QStringLiteral("password"));
        QCOMPARE(find<QLineEdit>("passwordField")->echoMode(), QLineEdit::Password);
        // No name is given, so this takes a label found inside the square; the expected text is
        // the literal word "null".
        QCOMPARE(find<QWidget>("previewSquare")->findChild<QLabel *>()->text(),
                 QStringLiteral("null"));
        QCOMPARE(find<QWidget>("counterSquare")->findChild<QLabel *>()->text(),
                 QStringLiteral("null"));
    }

    void toggleSwitchesWordingAndKeepsFields()
    {
        auto *email = find<QLineEdit>("emailField");
        auto *password = find<QLineEdit>("passwordField");
        email->setFocus();
        QTest::keyClicks(email, "ana@example.org");
        // The accented letter makes the later comparisons cover text outside ASCII as well.
        password->insert(QStringLiteral("sécret mot"));

        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        // Only the title is polled. The other three texts are then compared at once, so they must
        // have changed by the time the title has.
        QTRY_COMPARE(find<QLabel>("title")->text(), kLogIn.title);
        compare(shown(), kLogIn);
        QCOMPARE(email->text(), QStringLiteral("ana@example.org"));
        QCOMPARE(password->text(), QStringLiteral("sécret mot"));

        // The second click has to bring back the first wording, which shows that the button works
        // both ways and still leaves the fields alone.
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QLabel>("title")->text(), kSignUp.title);
        compare(shown(), kSignUp);
        QCOMPARE(email->text(), QStringLiteral("ana@example.org"));
        QCOMPARE(password->text(), QStringLiteral("sécret mot"));
    }

    void keyboardOrderAndAccessibleNames()
    {
        const QList<QWidget *> order { find<QWidget>("emailField"), find<QWidget>("passwordField"),
                                       find<QWidget>("primaryButton"),
                                       find<QWidget>("toggleButton") };
        order.first()->setFocus();
        QTRY_VERIFY(order.first()->hasFocus());
        // Starts at 1 because the first field already has the focus. Tab goes to whichever widget
        // holds it, so each pass proves one step of the order, such as emailField to
        // passwordField.
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), order[i]);
        }
        // The widget's name doubles as the failure message, which tells which one of the eight has
        // no accessible name.
        for (const char *name : { "emailField", "passwordField", "primaryButton", "toggleButton",
                                  "cameraButton", "counterSquare", "previewSquare", "emptySquare" })
            QVERIFY2(!find<QWidget>(name)->accessibleName().isEmpty(), name);
        QVERIFY(!find<QToolButton>("cameraButton")->icon().isNull());
        QVERIFY(find<QToolButton>("cameraButton")->toolTip().isEmpty());
    }

    void squareGroupFollowsTheWindowWidth()
    {
        auto *group = find<QWidget>("squareGroup");
        auto *first = find<QWidget>("counterSquare");
        auto *third = find<QWidget>("emptySquare");
        auto *scroll = find<QScrollArea>("scrollArea");
        // Default size: one line, centred.
        QTRY_COMPARE(third->y(), first->y());
        // Space to the left of the first square is what shows the centring; a row that is not
        // centred would start at 0.
        QVERIFY(first->x() > 0);
        QCOMPARE(first->size(), QSize(200, 200));
        QWidget *content = scroll->widget();
        // Taken while the squares are still on one line, as the base for the height difference
        // below.
        const int oneLineHeight = content->heightForWidth(content->width());

        // Leaves room for two squares of 200 but not for three, so the third one moves to the
        // start of a second row, at (0, 200).
        window->resize(520, window->height());
        QTRY_COMPARE(third->geometry().topLeft(), QPoint(0, 200));
        QCOMPARE(find<QWidget>("previewSquare")->geometry(), QRect(200, 0, 200, 200));
        // The scrolled content grows with the arrangement.
        const int twoLineHeight = content->heightForWidth(content->width());
        // On one line the group is 200 high, with the text beside the squares. Now it has two rows
        // of squares and the text below, 400 plus the text height, so the page grows by 200 plus
        // that height.
        QCOMPARE(twoLineHeight - oneLineHeight,
                 200 + find<QLabel>("vortelan")->sizeHint().height());
        QTRY_VERIFY(content->height() >= twoLineHeight);
        // If the page needs more height than the viewport has, the content must really be taller
        // than the viewport, or its lower part could not be scrolled to.
        QVERIFY(content->height() > scroll->viewport()->height()
                || twoLineHeight <= scroll->viewport()->height());
        QCOMPARE(group->height(), 400 + find<QLabel>("vortelan")->sizeHint().height());

        // Widening again has to undo the wrap, so the arrangement depends on the present width and
        // not on the earlier one.
        window->resize(800, window->height());
        QTRY_COMPARE(third->y(), first->y());
    }

    // In a window wider and taller than the page, the column's items stand from its top, each
    // directly below the one before past the fields' gaps: the primary button in the middle,
    // the question at the left edge, the square group under them; the rest stays empty below.
    void theColumnStandsFromTheTop()
    {
        window->resize(1000, 1000);
        QTRY_COMPARE(window->size(), QSize(1000, 1000));
        QWidget *content = find<QScrollArea>("scrollArea")->widget();
        QTRY_COMPARE(content->height(), find<QScrollArea>("scrollArea")->viewport()->height());
        const QMargins margins = content->layout()->contentsMargins();
        const auto at = [this, content](const char *name) {
            QWidget *widget = find<QWidget>(name);
            return QRect(widget->mapTo(content, QPoint(0, 0)), widget->size());
        };
        QCOMPARE(at("emailField").top(), margins.top());
        QCOMPARE(at("emailField").left(), margins.left());
        const QRect primary = at("primaryButton");
        QCOMPARE(primary.center().x(), content->contentsRect().center().x());
        const QRect question = at("question");
        QCOMPARE(question.left(), margins.left());
        QCOMPARE(at("toggleButton").left(), question.right() + 1);
        QCOMPARE(std::min(question.top(), at("toggleButton").top()), primary.bottom() + 1);
        const QRect group = at("squareGroup");
        QCOMPARE(group.top(), std::max(question.bottom(), at("toggleButton").bottom()) + 1);
        QVERIFY(group.bottom() < content->height() - margins.bottom() - 1);
    }

    // A window narrower than the squares: they narrow to the column and keep their height, the
    // page scrolls only up and down, and the row wider than the column is cut, not scrolled to.
    void narrowWindowScrollsOnlyVertically()
    {
        auto *scroll = find<QScrollArea>("scrollArea");
        window->resize(180, window->height());
        QTRY_COMPARE(window->width(), 180);
        QWidget *content = scroll->widget();
        // Content exactly as wide as the viewport leaves nothing to scroll sideways, which the two
        // checks below confirm.
        QTRY_COMPARE(content->width(), scroll->viewport()->width());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);

        // The width left for the squares once the content's own margins and those of its layout
        // are taken off.
        const int column = content->contentsRect().width()
            - content->layout()->contentsMargins().left()
            - content->layout()->contentsMargins().right();
        // Guards the premise: with a column of 200 or more the squares would not have to narrow,
        // and the size checks below would prove nothing.
        QVERIFY(column < 200);
        for (const char *name : { "counterSquare", "previewSquare", "emptySquare" }) {
            auto *square = find<QWidget>(name);
            QCOMPARE(square->size(), QSize(column, 200));
            // Mapped to the content because a square's own position is relative to its direct
            // parent.
            QCOMPARE(square->mapTo(content, QPoint(0, 0)).x(),
                     content->layout()->contentsMargins().left());
        }
        // The question and the text button keep their own widths; what passes the edge is cut.
        auto *toggle = find<QPushButton>("toggleButton");
        QCOMPARE(find<QLabel>("question")->width(), find<QLabel>("question")->sizeHint().width());
        // Maps the button's right edge into the content; lying beyond the content's width, it
        // shows that the button was cut and not squeezed.
        QVERIFY(toggle->mapTo(content, QPoint(toggle->width(), 0)).x() > content->width());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestMyHome test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_my_home.moc"
