// The endpoint's read deadline (tools/read_deadline.h) on an io_context of the test's own: when
// it passes, and that nothing of it runs once it is stopped or gone.

#include "tools/read_deadline.h"

#include <QTest>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 300ms;

// Runs io until done() holds or it has no more work, for 10 s at most.
template<class Done> void runUntil(net::io_context &io, Done done)
{
    const Clock::time_point end = Clock::now() + 10s;
    while (!done() && io.run_one_until(end) > 0) { }
}

qint64 msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

constexpr qint64 kLimitMs = kLimit.count();

} // namespace

class TestReadDeadline : public QObject
{
    Q_OBJECT

    std::optional<Clock::time_point> passedAt;

    // Each test's io_context comes first among its locals: it goes last, with whatever handlers
    // a failed check left waiting, unrun.
    std::unique_ptr<tools::ReadDeadline> deadline(net::io_context &io)
    {
        return std::make_unique<tools::ReadDeadline>(io.get_executor(), kLimit,
                                                     [this] { passedAt = Clock::now(); });
    }

private Q_SLOTS:
    void init() { passedAt.reset(); }

    // The rule on a clock the test moves, limit 300 ms, started at 0: "m<t>" moves it on at t
    // ms, "w<t>=<passed|waits>" is its timer waking at t.
    void ruleToTheTick_data()
    {
        QTest::addColumn<QString>("script");

        QTest::newRow("due at the limit") << "w299=waits w300=passed";
        QTest::newRow("a wake is no move") << "w150=waits w299=waits w300=passed";
        QTest::newRow("moved on: due the limit after") << "m200 w300=waits w499=waits w500=passed";
        QTest::newRow("the last move counts") << "m100 m250 w549=waits w550=passed";
        QTest::newRow("long after") << "w5000=passed";
    }

    void ruleToTheTick()
    {
        QFETCH(QString, script);

        const Clock::time_point start;
        tools::DeadlineRule rule(kLimit);
        rule.moveOn(start);
        for (const QString &step : script.split(u' ')) {
            const Clock::time_point at =
                start + std::chrono::milliseconds(step.sliced(1).section(u'=', 0, 0).toInt());
            if (step.startsWith(u'm')) {
                rule.moveOn(at);
                continue;
            }
            QCOMPARE(rule.passed(at) ? QStringLiteral("passed") : QStringLiteral("waits"),
                     step.section(u'=', 1));
            QVERIFY(rule.passed(at) || rule.due() > at);
        }
    }

    void passesAtItsLimit()
    {
        net::io_context io;
        const auto late = deadline(io);
        const Clock::time_point start = Clock::now();
        late->start();
        runUntil(io, [&] { return passedAt.has_value(); });
        QVERIFY(passedAt);
        QCOMPARE_GE(msBetween(start, *passedAt), kLimitMs);
        QVERIFY(late->stop());
    }

    // Moved on more often than its limit, it holds past it, then passes a limit after the last
    // move.
    void movedOnItHoldsAsLongAsMoreComes()
    {
        net::io_context io;
        const auto late = deadline(io);
        net::steady_timer part(io);
        int parts = 8;
        Clock::time_point lastPart = Clock::now();
        std::function<void()> next = [&] {
            part.expires_after(kLimit / 3);
            part.async_wait([&](boost::system::error_code ec) {
                if (ec || passedAt)
                    return;
                late->moveOn();
                lastPart = Clock::now();
                if (--parts > 0)
                    next();
            });
        };
        const Clock::time_point start = Clock::now();
        late->start();
        next();
        runUntil(io, [&] { return passedAt.has_value(); });
        QCOMPARE(parts, 0);
        QVERIFY(passedAt);
        QCOMPARE_GE(msBetween(lastPart, *passedAt), kLimitMs);
        QCOMPARE_GE(msBetween(start, lastPart), 8 * (kLimitMs / 3));
    }

    // Stopped, then started again before the first wait ended: that wait does not end the new
    // deadline early.
    void aNewStartHoldsItsWholeLimit()
    {
        net::io_context io;
        const auto late = deadline(io);
        late->start();
        net::steady_timer gap(io);
        gap.expires_after(kLimit * 2 / 3);
        Clock::time_point restart;
        gap.async_wait([&](boost::system::error_code ec) {
            if (ec)
                return;
            QVERIFY(!late->stop());
            restart = Clock::now();
            late->start();
        });
        runUntil(io, [&] { return passedAt.has_value(); });
        QVERIFY(passedAt);
        QCOMPARE_GE(msBetween(restart, *passedAt), kLimitMs);
    }

    void stoppedItDoesNotPass()
    {
        net::io_context io;
        const auto late = deadline(io);
        late->start();
        QVERIFY(!late->stop());
        runUntil(io, [] { return false; }); // the wait under way ends by itself
        QVERIFY(!passedAt);
    }

    // Gone with a wait under way (a session that ends mid-head): the wait ends without reading
    // what went with it (the sanitizer run sees any such read).
    void goneItDoesNotPass()
    {
        net::io_context io;
        auto late = deadline(io);
        late->start();
        late.reset();
        runUntil(io, [] { return false; });
        QVERIFY(!passedAt);
    }
};

QTEST_GUILESS_MAIN(TestReadDeadline)

#include "test_read_deadline.moc"
