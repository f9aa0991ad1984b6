#include "runtime/errors.h"
#include "support/deliveries.h"
#include "support/platform.h"
#include "toolkit/application.h"
#include "toolkit/state.h"
#include "toolkit/stream.h"
#include "toolkit/value_holder.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// What a listener saw, in order: the values, then "done" at the end of the stream.
struct Recorder
{
    QStringList events;
    // Both callbacks capture this, so the recorder must stay in place and outlive the
    // subscription. The caller has to keep the returned subscription, since destroying one cancels
    // the listening.
    toolkit::Subscription listen(const toolkit::Stream<int> &stream)
    {
        return stream.listen([this](int value) { events << QString::number(value); },
                             [this] { events << QStringLiteral("done"); });
    }
};

QStringList texts(const QList<int> &values)
{
    QStringList result;
    for (int value : values)
        result << QString::number(value);
    return result;
}

// Turns a thrown runtime::Error into its message, so that a test can compare the text. An action
// that throws nothing gives an empty string; unrelated exception types pass through to the caller.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const runtime::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

enum class Misuse { AddAfterClose, SecondListener, ListenAfterCancel, ListenAfterEnd, EmptyHandle };
enum class CancelBy { Call, Destruction, TheListener };

} // namespace

// QTest data columns need types known to Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Misuse)
Q_DECLARE_METATYPE(CancelBy)

class TestStream : public QObject
{
    Q_OBJECT

    int streamsBefore = 0;
    int listenersBefore = 0;

private Q_SLOTS:
    void init()
    {
        // QTest calls this before each data row, so every row gets its own baseline and is not
        // charged with what an earlier one left behind.
        streamsBefore = toolkit::liveStreamCount();
        listenersBefore = toolkit::attachedListenerCount();
    }

    void cleanup()
    {
        // The test function has returned and its local controllers and subscriptions are
        // destroyed, so a count above the baseline means that something still holds a stream or a
        // listener.
        QCOMPARE(toolkit::liveStreamCount(), streamsBefore);
        QCOMPARE(toolkit::attachedListenerCount(), listenersBefore);
    }

    // Values of the first column are added while nobody listens and must wait in the stream: the
    // row with 4 before and 5, 6 after has to give 4, 5, 6.
    void deliversInOrderAfterTheAdderReturns_data()
    {
        QTest::addColumn<QList<int>>("beforeListening");
        QTest::addColumn<QList<int>>("afterListening");
        QTest::addColumn<bool>("close");
        QTest::newRow("one value") << QList<int> {} << QList<int> { 7 } << false;
        QTest::newRow("several values") << QList<int> {} << QList<int> { 3, 1, 2, 1 } << false;
        QTest::newRow("values waiting for the listener")
            << QList<int> { 4, 5 } << QList<int> {} << false;
        QTest::newRow("waiting and new values") << QList<int> { 4 } << QList<int> { 5, 6 } << false;
        QTest::newRow("closed after values") << QList<int> { 1 } << QList<int> { 2 } << true;
        QTest::newRow("closed without values") << QList<int> {} << QList<int> {} << true;
        QTest::newRow("closed before listening") << QList<int> { 8 } << QList<int> {} << true;
    }

    void deliversInOrderAfterTheAdderReturns()
    {
        QFETCH(QList<int>, beforeListening);
        QFETCH(QList<int>, afterListening);
        QFETCH(bool, close);

        toolkit::StreamController<int> controller;
        for (int value : beforeListening)
            controller.add(value);
        // With nothing left to add, the close comes before the listen: the row with 8 must still
        // give 8, then done. The row with 1 and 2 closes last, because adding 2 to a closed
        // controller would be refused.
        const bool closeFirst = close && afterListening.isEmpty();
        if (closeFirst)
            controller.close();
        Recorder recorder;
        const toolkit::Subscription subscription = recorder.listen(controller.stream());
        QVERIFY(controller.hasListener());
        for (int value : afterListening)
            controller.add(value);
        if (close && !closeFirst)
            controller.close();
        QCOMPARE(recorder.events, QStringList {}); // nothing inside add, close or listen

        QStringList expected = texts(beforeListening + afterListening);
        if (close)
            expected << QStringLiteral("done");
        // QTRY_COMPARE stops at the first match, so a surplus event could still follow. The second
        // compare, after one more round of deliveries, would catch it.
        QTRY_COMPARE(recorder.events, expected);
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(recorder.events, expected);
        QCOMPARE(subscription.isActive(), !close);
        QCOMPARE(controller.hasListener(), !close);
    }

    void valuesAddedByTheListenerWaitForItToReturn_data()
    {
        QTest::addColumn<bool>("otherStreamWaiting");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("alone") << false
                               << QStringList { "got 1",  "added 2, 11", "got 2", "added 3, 12",
                                                "got 11", "got 3",       "got 12" };
        // What the listener adds comes after the value that another stream had waiting.
        QTest::newRow("behind another stream's waiting value")
            << true << QStringList { "got 1",       "added 2, 11", "other got 100", "got 2",
                                     "added 3, 12", "got 11",      "got 3",         "got 12" };
    }

    void valuesAddedByTheListenerWaitForItToReturn()
    {
        QFETCH(bool, otherStreamWaiting);
        QFETCH(QStringList, expected);

        toolkit::StreamController<int> controller;
        toolkit::StreamController<int> other;
        QStringList events;
        // Alone, 1 queues 2 and 11, then 2 queues 3 and 12 behind the waiting 11, so the order is
        // 1, 2, 11, 3, 12. Values from 3 up add nothing, which ends the chain. An "added" entry
        // directly after its "got" entry shows that add returned without calling the listener
        // again.
        const toolkit::Subscription subscription = controller.stream().listen([&](int value) {
            events << QStringLiteral("got %1").arg(value);
            if (value < 3) {
                controller.add(value + 1);
                controller.add(value + 10);
                events << QStringLiteral("added %1, %2").arg(value + 1).arg(value + 10);
            }
        });
        const toolkit::Subscription otherSubscription = other.stream().listen(
            [&](int value) { events << QStringLiteral("other got %1").arg(value); });
        controller.add(1);
        // 100 is already scheduled when the listener handles 1, so it comes before 2 and 11: the
        // order holds across streams, not just within one.
        if (otherStreamWaiting)
            other.add(100);
        // Each value arrives after the call that added it has returned, and in the order added.
        QTRY_COMPARE(events, expected);
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(events, expected);
    }

    void misuseIsRefused_data()
    {
        QTest::addColumn<Misuse>("misuse");
        QTest::addColumn<QString>("message");
        // What the first listener sees once the test has added 5 (where it still can) and closed.
        QTest::addColumn<QStringList>("firstSees");
        const QString secondListener = QStringLiteral("takes one listener only");
        const QStringList fiveAndEnd { "5", "done" };
        QTest::newRow("add after close")
            << Misuse::AddAfterClose << QStringLiteral("after its controller was closed")
            << QStringList { "done" };
        QTest::newRow("second listener") << Misuse::SecondListener << secondListener << fiveAndEnd;
        QTest::newRow("listen after the first cancelled")
            << Misuse::ListenAfterCancel << secondListener << QStringList {};
        QTest::newRow("listen after the end")
            << Misuse::ListenAfterEnd << secondListener << QStringList { "done" };
        QTest::newRow("listen to an empty handle")
            << Misuse::EmptyHandle << QStringLiteral("empty stream handle") << fiveAndEnd;
    }

    void misuseIsRefused()
    {
        QFETCH(Misuse, misuse);
        QFETCH(QString, message);
        QFETCH(QStringList, firstSees);

        toolkit::StreamController<int> controller;
        Recorder first;
        // Each case starts with a listener attached, so a further listen on this stream is refused
        // even after the first one cancelled or saw the end: its place is not given back.
        toolkit::Subscription subscription = first.listen(controller.stream());
        Recorder second;
        // Three cases keep this action and differ only in what happens before it runs; the other
        // two replace it.
        std::function<void()> action = [&] { second.listen(controller.stream()); };
        switch (misuse) {
        case Misuse::AddAfterClose:
            controller.close();
            action = [&] { controller.add(1); };
            break;
        case Misuse::SecondListener:
            break;
        case Misuse::ListenAfterCancel:
            subscription.cancel();
            break;
        case Misuse::ListenAfterEnd:
            controller.close();
            QTRY_COMPARE(first.events, QStringList { "done" });
            break;
        case Misuse::EmptyHandle:
            action = [&] { second.listen(toolkit::Stream<int>()); };
            break;
        }
        const QString error = errorOf(action);
        QVERIFY2(error.contains(message), qPrintable(error));

        // A refused call must leave the first listener as it was: after a refused second listen it
        // still gets 5 and done. After a cancel the 5 is dropped without an error, and a
        // controller that is already closed must accept the second close.
        if (!controller.isClosed())
            controller.add(5);
        controller.close();
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(first.events, firstSees);
        QCOMPARE(second.events, QStringList {});
    }

    void cancelDropsPendingValuesAndTheEnd_data()
    {
        QTest::addColumn<CancelBy>("cancelBy");
        QTest::addColumn<QList<int>>("added");
        QTest::addColumn<QList<int>>("received");
        QTest::newRow("cancel with values pending")
            << CancelBy::Call << QList<int> { 1, 2, 3 } << QList<int> {};
        QTest::newRow("cancel with nothing pending")
            << CancelBy::Call << QList<int> {} << QList<int> {};
        QTest::newRow("subscription destroyed")
            << CancelBy::Destruction << QList<int> { 1, 2 } << QList<int> {};
        QTest::newRow("listener cancels on the first value")
            << CancelBy::TheListener << QList<int> { 1, 2, 3 } << QList<int> { 1 };
    }

    void cancelDropsPendingValuesAndTheEnd()
    {
        QFETCH(CancelBy, cancelBy);
        QFETCH(QList<int>, added);
        QFETCH(QList<int>, received);

        toolkit::StreamController<int> controller;
        QList<int> values;
        bool done = false;
        // Held by pointer so that the listener can reach the subscription its own listen call
        // returns, and so that one case can destroy it early. Listen calls nothing back before it
        // returns, so the assignment is complete when the lambda runs.
        auto subscription = std::make_unique<toolkit::Subscription>();
        *subscription = controller.stream().listen(
            [&](int value) {
                values << value;
                if (cancelBy == CancelBy::TheListener)
                    subscription->cancel();
            },
            [&] { done = true; });
        for (int value : added)
            controller.add(value);
        if (cancelBy == CancelBy::Call)
            subscription->cancel();
        else if (cancelBy == CancelBy::Destruction)
            subscription.reset();
        // A listener that cancels does so only when its first value arrives, so this wait has to
        // turn the event loop. With 1, 2, 3 added it takes 1, cancels inside its own callback, and
        // 2 and 3 must be dropped.
        QTRY_VERIFY(!controller.hasListener());
        QCOMPARE(toolkit::attachedListenerCount(), listenersBefore);

        controller.add(9); // nobody listens: dropped
        controller.close();
        QVERIFY(controller.isClosed());
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(values, received);
        QVERIFY(!done);
    }

    // Equality goes by the controller behind a handle, not by the handle object; empty handles
    // equal each other. The holder tests below rely on this when they pass a fresh handle of the
    // same controller.
    void streamsOfOneControllerAreEqual()
    {
        toolkit::StreamController<int> one;
        toolkit::StreamController<int> other;
        const toolkit::Stream<int> stream = one.stream();
        const toolkit::Stream<int> copy = stream;
        QVERIFY(one.stream() == stream);
        QVERIFY(copy == stream);
        QVERIFY(!(other.stream() == stream));
        QVERIFY(toolkit::Stream<int>() == toolkit::Stream<int>());
        QVERIFY(!(toolkit::Stream<int>() == stream));
        QVERIFY(stream.isValid());
        QVERIFY(!toolkit::Stream<int>().isValid());
    }

    void nothingOutlivesItsOwners_data()
    {
        QTest::addColumn<bool>("keepSubscription");
        QTest::newRow("controller and subscription go with values pending") << false;
        QTest::newRow("subscription outlives the controller") << true;
    }

    void nothingOutlivesItsOwners()
    {
        QFETCH(bool, keepSubscription);
        QList<int> values;
        toolkit::Subscription kept;
        {
            // Locals are destroyed in reverse order: without the move the subscription goes first,
            // then the controller, with 1 still pending. With the move only the controller goes,
            // and that alone has to bring both counts back.
            toolkit::StreamController<int> controller;
            toolkit::Subscription subscription =
                controller.stream().listen([&](int v) { values << v; });
            controller.add(1);
            QCOMPARE(toolkit::liveStreamCount(), streamsBefore + 1);
            QCOMPARE(toolkit::attachedListenerCount(), listenersBefore + 1);
            if (keepSubscription)
                kept = std::move(subscription);
        }
        QCOMPARE(toolkit::liveStreamCount(), streamsBefore);
        QCOMPARE(toolkit::attachedListenerCount(), listenersBefore);
        QVERIFY(!kept.isActive());
        kept.cancel();
        QVERIFY(earlierDeliveriesRan()); // the delivery scheduled for the gone stream is harmless
        QCOMPARE(values, QList<int> {});
    }
};

namespace {

// A state that reads the held value with subscription, as a page's display does.
class Reader final : public toolkit::State
{
public:
    // Grows by one at each build, so a needless rebuild shows up as a repeated value.
    QList<int> seen;

protected:
    QWidget *createWidget() override { return new QLabel; }
    // The watch returns the current value and also registers this state, so that a change of the
    // value leads to another build. It is this read that makes the holder start listening to its
    // stream.
    void build() override { seen << toolkit::ValueHolder<int>::of(widget())->watch(this); }
};

} // namespace

class TestValueHolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<toolkit::StreamController<int>> controller;
    std::unique_ptr<Reader> reader;
    // Turns null when a test deletes the holder itself, so the delete in cleanup then does
    // nothing.
    QPointer<toolkit::ValueHolder<int>> holder;

    // Adds one value and waits until the holder took it, so that each value has a turn of its own.
    bool deliver(int value, toolkit::StreamController<int> *through = nullptr)
    {
        (through ? through : controller.get())->add(value);
        return earlierDeliveriesRan();
    }

    // The reader's first build, as the page above would run it.
    void attachReader()
    {
        // The widget has to sit under the holder before the build, since the build searches for
        // the holder upwards from the reader's widget.
        holder->setChild(reader->mount());
        reader->buildIfNeeded();
    }

private Q_SLOTS:
    void init()
    {
        controller = std::make_unique<toolkit::StreamController<int>>();
        reader = std::make_unique<Reader>();
        // The initial 1 is why the reader's expected lists begin with 1. The holder has no parent,
        // so cleanup has to delete it.
        holder = new toolkit::ValueHolder<int>(1);
        holder->setStream(controller->stream());
    }

    void cleanup()
    {
        delete holder.data();
        reader.reset();
        controller.reset();
    }

    void startsAtTheFirstReadTellingNobody()
    {
        // A child that reads nothing, a show and a second setStream must not start the listening;
        // only the reader's first build does.
        holder->setChild(new QLabel(QStringLiteral("no reader")));
        holder->show();
        holder->setStream(controller->stream()); // as a rebuild of the page would
        QVERIFY(earlierDeliveriesRan());
        QVERIFY(!controller->hasListener());

        attachReader();
        QCOMPARE(reader->seen, QList<int> { 1 });
        QVERIFY(controller->hasListener());
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(reader->seen, QList<int> { 1 }); // one build: taking the value told nobody
    }

    void valuesAddedBeforeTheStartFollowTheInitialValue()
    {
        // Nobody listens yet, so 0 waits in the stream and the holder keeps its 1. The first build
        // reads 1 and starts the listening; 0 then arrives in a later turn as a change.
        controller->add(0);
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(holder->value(), 1);
        attachReader();
        QTRY_COMPARE(reader->seen, (QList<int> { 1, 0 }));
    }

    // A value equal to the held one causes no build. For 0, 1, 1, 0 the second 1 is such a repeat,
    // so four deliveries add three builds to the first: 1, then 0, 1, 0.
    void readersRebuildOnlyOnAChange_data()
    {
        QTest::addColumn<QList<int>>("delivered");
        QTest::addColumn<QList<int>>("seen");
        QTest::newRow("the initial value again") << QList<int> { 1 } << QList<int> { 1 };
        QTest::newRow("a different value") << QList<int> { 0 } << QList<int> { 1, 0 };
        QTest::newRow("the same value repeated") << QList<int> { 0, 0, 0 } << QList<int> { 1, 0 };
        QTest::newRow("back and forth") << QList<int> { 0, 1, 1, 0 } << QList<int> { 1, 0, 1, 0 };
        QTest::newRow("negative") << QList<int> { -5 } << QList<int> { 1, -5 };
    }

    void readersRebuildOnlyOnAChange()
    {
        QFETCH(QList<int>, delivered);
        QFETCH(QList<int>, seen);
        attachReader();
        for (int value : delivered) {
            QVERIFY(deliver(value));
            QCOMPARE(holder->value(), value);
        }
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(reader->seen, seen); // one entry per build
    }

    void keepsOneSubscriptionAcrossEqualStreams_data()
    {
        QTest::addColumn<bool>("startedFirst");
        QTest::addColumn<bool>("sameController");
        QTest::newRow("a new handle of the same controller") << true << true;
        QTest::newRow("a new handle before the start") << false << true;
        QTest::newRow("another controller") << true << false;
        QTest::newRow("another controller before the start") << false << false;
    }

    void keepsOneSubscriptionAcrossEqualStreams()
    {
        QFETCH(bool, startedFirst);
        QFETCH(bool, sameController);
        if (startedFirst) {
            attachReader();
            QVERIFY(deliver(0));
        }
        toolkit::StreamController<int> other;
        // A reference, not a copy, to the controller the holder should end up on. When that is the
        // local one, it is destroyed at the end of this function while the holder still listens,
        // so the holder's subscription has to outlive it.
        toolkit::StreamController<int> &next = sameController ? *controller : other;
        // A second listen on a single-listener stream would throw here.
        holder->setStream(next.stream());
        holder->setStream(next.stream());
        // A holder that has started moves to the new stream at once and leaves the old one; one
        // that has not listens to neither. Both keep their value across the swap: 0 from the
        // delivery above, or the initial 1.
        QCOMPARE(next.hasListener(), startedFirst);
        QCOMPARE(controller->hasListener(), startedFirst && sameController);
        QCOMPARE(holder->value(), startedFirst ? 0 : 1);

        if (!startedFirst)
            attachReader();
        QVERIFY(next.hasListener());
        QVERIFY(deliver(7, &next));
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(reader->seen.last(), 7);
        // Counts listeners over the whole process: a switch must not leave the old subscription
        // behind.
        QCOMPARE(toolkit::attachedListenerCount(), 1);
    }

    void cancelsWhenItGoes()
    {
        attachReader();
        QVERIFY(controller->hasListener());
        controller->add(0); // pending when the holder goes
        // Watches the reader's widget, a child of the holder that has to die with it. The reader
        // state lives on until cleanup, so its list can still be checked.
        QPointer<QWidget> child = reader->widget();
        delete holder.data();
        QVERIFY(child.isNull());
        QVERIFY(!controller->hasListener());
        controller->add(2);
        controller->close();
        QVERIFY(earlierDeliveriesRan());
        QCOMPARE(reader->seen, QList<int> { 1 });
    }

    void readerFindsTheNearestHolderOfItsType_data()
    {
        QTest::addColumn<QString>("above");
        QTest::addColumn<bool>("found");
        QTest::newRow("no holder at all") << QString() << false;
        QTest::newRow("only a holder of another type") << QStringLiteral("text") << false;
        QTest::newRow("nested holders") << QStringLiteral("int") << true;
    }

    void readerFindsTheNearestHolderOfItsType()
    {
        QFETCH(QString, above);
        QFETCH(bool, found);
        std::unique_ptr<QWidget> top;
        if (above == QLatin1String("int"))
            top = std::make_unique<toolkit::ValueHolder<int>>(5);
        else if (above == QLatin1String("text"))
            top = std::make_unique<toolkit::ValueHolder<QString>>(QStringLiteral("x"));
        else
            top = std::make_unique<QWidget>();
        // The holder of 9 sits in a side branch under middle, while the orphan hangs directly
        // under top. A search upwards from the orphan must therefore never find the 9.
        auto *middle = new QWidget(top.get());
        auto *inner = new toolkit::ValueHolder<int>(9, middle);
        auto *orphan = new QLabel(top.get());
        orphan->setObjectName(QStringLiteral("orphanReader"));
        // In the nested row top holds an int as well, so this also shows that the search stops at
        // the nearer holder.
        QCOMPARE(toolkit::ValueHolder<int>::of(new QLabel(inner)), inner);

        const QString error = errorOf([&] { toolkit::ValueHolder<int>::of(orphan); });
        if (found) {
            QCOMPARE(error, QString());
            QCOMPARE(toolkit::ValueHolder<int>::of(orphan), top.get());
        } else {
            QVERIFY2(error.contains(QLatin1String("orphanReader"))
                         && error.contains(QLatin1String("no value holder")),
                     qPrintable(error));
        }
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestStream stream;
    TestValueHolder holder;
    int failures = QTest::qExec(&stream, argc, argv);
    failures += QTest::qExec(&holder, argc, argv);
    return testPlatform::testsEnded(failures);
}

#include "test_stream.moc"
