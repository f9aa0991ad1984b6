#include "support/log_recorder.h"
#include "toolkit/errors.h"
#include "toolkit/fire_and_forget.h"
#include "toolkit/state.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTest>
#include <QtConcurrent>

using namespace std::chrono_literals;

namespace {

class Thrower : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw toolkit::Error(QStringLiteral("handler failed\nsecond line"));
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
    QTimer timer;
    timer.start(1ms);
    co_await timer;
    throw toolkit::Error(QStringLiteral("late failure"));
}

QCoro::Task<> failInWorker()
{
    co_await QtConcurrent::run([] { throw std::runtime_error("worker failure"); });
}

} // namespace

class TestToolkit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exceptionFromEventHandlerIsLoggedAndAppGoesOn()
    {
        LogRecorder log;
        Thrower thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(log.entries(), QStringList { QStringLiteral("handler failed\nsecond line") });
        QCOMPARE(log.text(), QStringLiteral("handler failed\nsecond line\n"));

        // The loop still runs.
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        QTRY_VERIFY(ran);
    }

    void fireAndForgetReportsErrors_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("thrown after a suspension") << 0 << QStringLiteral("late failure");
        QTest::newRow("thrown on a worker thread, unwrapped")
            << 1 << QStringLiteral("worker failure");
    }

    void fireAndForgetReportsErrors()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        LogRecorder log;
        toolkit::fireAndForget(which == 0 ? failAfterSuspending() : failInWorker());
        QVERIFY(log.entries().isEmpty()); // it has not finished yet
        QTRY_COMPARE(log.entries(), QStringList { expected });
    }

    void changesInOneTurnMakeOneBuildAfterTheHandler()
    {
        CountingState state;
        state.widget();
        state.buildIfNeeded();
        QCOMPARE(state.seen, QList<int> { 0 });

        state.setState([&] { state.value = 1; });
        state.setState([&] { state.value = 2; });
        QCOMPARE(state.seen, QList<int> { 0 }); // not during the handler
        QTRY_COMPARE(state.seen, (QList<int> { 0, 2 }));
        QCoreApplication::processEvents();
        QCOMPARE(state.buildCount(), 2);
    }

    void disposedStateNeverBuilds()
    {
        CountingState state;
        state.widget();
        state.buildIfNeeded();
        state.setState([&] { state.value = 5; });
        state.dispose();
        QCoreApplication::processEvents();
        QCOMPARE(state.seen, QList<int> { 0 });
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv);
    TestToolkit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_toolkit.moc"
