/*
 * Checks how nested two-member layouts share a given width: four widgets in three nested pairs go
 * from one line, through rows of three and two, to a single column. Each case builds a fresh
 * group, sets the outer layout's geometry directly without showing the host, and compares the
 * widgets' rectangles and the height the layout asks for. The text's size depends on the font, so
 * expected positions are worked out from its size hint.
 */
#include "toolkit/color_box.h"
#include "toolkit/pair_layout.h"

#include <QLabel>
#include <QTest>

namespace {

// The square group as the account page builds it: ((red, teal), red), text.
struct Group
{
    // Declared first because the members below take its address as their parent; as their parent
    // it also deletes them.
    QWidget host;
    toolkit::ColorBox *a = new toolkit::ColorBox(Qt::red, { 200, 200 }, &host);
    toolkit::ColorBox *b = new toolkit::ColorBox(Qt::cyan, { 200, 200 }, &host);
    toolkit::ColorBox *c = new toolkit::ColorBox(Qt::red, { 200, 200 }, &host);
    QLabel *d = new QLabel(QStringLiteral("VORTELAN"), &host);
    toolkit::PairLayout *outer = new toolkit::PairLayout(&host);

    Group()
    {
        // The inner pairs start without a parent and join the tree through setMembers(), innermost
        // first, so the outer layout sees just two members: the three squares as one, and the
        // text.
        auto *first = new toolkit::PairLayout;
        first->setMembers(a, b);
        auto *second = new toolkit::PairLayout;
        second->setMembers(first, new QWidgetItem(c));
        outer->setMembers(second, new QWidgetItem(d));
    }

    int textWidth() const { return d->sizeHint().width(); }
    int textHeight() const { return d->sizeHint().height(); }

    // The height comes from the layout's own answer for that width, so a wrong heightForWidth()
    // also shows in the positions.
    void layOut(int width) { outer->setGeometry(QRect(0, 0, width, outer->heightForWidth(width))); }
};

} // namespace

class TestPairLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void arrangementByWidth_data()
    {
        QTest::addColumn<int>("extra"); // added to the base width
        QTest::addColumn<int>("base"); // 0: 600 + T, else a plain width
        QTest::addColumn<QString>("arrangement");
        QTest::newRow("wide: one line") << 200 << 0 << "line";
        QTest::newRow("exactly 600 + T: one line") << 0 << 0 << "line";
        QTest::newRow("600 + T - 1") << -1 << 0 << "three";
        QTest::newRow("exactly 600: three squares") << 0 << 600 << "three";
        QTest::newRow("599") << -1 << 600 << "two";
        QTest::newRow("exactly 400: two squares") << 0 << 400 << "two";
        QTest::newRow("399") << -1 << 400 << "column";
        QTest::newRow("200") << 0 << 200 << "column";
    }

    void arrangementByWidth()
    {
        QFETCH(int, extra);
        QFETCH(int, base);
        QFETCH(QString, arrangement);
        Group g;
        const int T = g.textWidth();
        // T is known only once a group exists, so base 0 stands for 600 + T; base 400 with extra
        // -1 gives 399.
        const int W = (base == 0 ? 600 + T : base) + extra;
        g.layOut(W);
        const QSize sq(200, 200);

        if (arrangement == u"line") {
            // Spare width is halved: with extra 200 the squares start at 100, 300 and 500 and the
            // text at 700.
            const int left = (W - 600 - T) / 2;
            QCOMPARE(g.a->geometry(), QRect(QPoint(left, 0), sq));
            QCOMPARE(g.b->geometry(), QRect(QPoint(left + 200, 0), sq));
            QCOMPARE(g.c->geometry(), QRect(QPoint(left + 400, 0), sq));
            // Centred vertically beside the third square.
            QCOMPARE(g.d->geometry(),
                     QRect(QPoint(left + 600, (200 - g.textHeight()) / 2), g.d->sizeHint()));
            QCOMPARE(g.outer->heightForWidth(W), 200);
        } else if (arrangement == u"three") {
            // Once the text has moved below, spare width no longer centres the squares: at 600 + T
            // - 1 they still start at 0.
            QCOMPARE(g.a->geometry(), QRect(QPoint(0, 0), sq));
            QCOMPARE(g.b->geometry(), QRect(QPoint(200, 0), sq));
            QCOMPARE(g.c->geometry(), QRect(QPoint(400, 0), sq));
            QCOMPARE(g.d->geometry().topLeft(), QPoint(0, 200));
            QCOMPARE(g.outer->heightForWidth(W), 200 + g.textHeight());
        } else if (arrangement == u"two") {
            QCOMPARE(g.a->geometry(), QRect(QPoint(0, 0), sq));
            QCOMPARE(g.b->geometry(), QRect(QPoint(200, 0), sq));
            QCOMPARE(g.c->geometry(), QRect(QPoint(0, 200), sq));
            QCOMPARE(g.d->geometry().topLeft(), QPoint(0, 400));
            QCOMPARE(g.outer->heightForWidth(W), 400 + g.textHeight());
        } else {
            QCOMPARE(g.a->geometry(), QRect(QPoint(0, 0), sq));
            QCOMPARE(g.b->geometry(), QRect(QPoint(0, 200), sq));
            QCOMPARE(g.c->geometry(), QRect(QPoint(0, 400), sq));
            QCOMPARE(g.d->geometry().topLeft(), QPoint(0, 600));
            QCOMPARE(g.outer->heightForWidth(W), 600 + g.textHeight());
        }
    }

    // A pair holds two members: a third is dropped, with a word that says so.
    void aThirdMemberIsDropped()
    {
        Group g;
        // Has to be announced before the call that warns; the test also fails if the warning never
        // comes.
        QTest::ignoreMessage(QtWarningMsg,
                             "PairLayout holds two members; the extra one is dropped");
        g.outer->addWidget(new QLabel(QStringLiteral("third"), &g.host));
        QCOMPARE(g.outer->count(), 2);
        QCOMPARE(g.outer->itemAt(1)->widget(), g.d);
    }

    void narrowColumnNarrowsSquaresAndKeepsTheirHeight()
    {
        // At 150 a square gives up width but not height, so rows still start at 0, 200, 400 and
        // 600.
        Group g;
        g.layOut(150);
        for (QWidget *square : { static_cast<QWidget *>(g.a), static_cast<QWidget *>(g.b),
                                 static_cast<QWidget *>(g.c) })
            QCOMPARE(square->size(), QSize(150, 200));
        QCOMPARE(g.b->y(), 200);
        QCOMPARE(g.c->y(), 400);
        QCOMPARE(g.d->geometry().topLeft(), QPoint(0, 600));
        QVERIFY(g.d->width() <= 150);
    }
};

QTEST_MAIN(TestPairLayout)
#include "test_pair_layout.moc"
