/*
 * Supplies a transfer's readings from the steady clock, one single-shot timer and the platform's
 * socket figure. A single callback slot goes with the timer: wakeIn() fills it, and the timeout or
 * stopWaking() empties it, so at most one wake-up is pending.
 */
#include "transfer_senses.h"

#include "runtime/platform.h"

#include <QObject>
#include <QTimer>

namespace signup {

namespace {

class SystemSenses final : public TransferSenses
{
public:
    SystemSenses()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // Taken out first: woken may ask for the next wake-up.
            if (const std::function<void()> woken = std::exchange(m_woken, {}))
                woken();
        });
    }

    Clock::time_point now() const override { return Clock::now(); }

    void wakeIn(std::chrono::milliseconds wait, std::function<void()> woken) override
    {
        m_woken = std::move(woken);
        // Starting a running timer restarts it, so the earlier wait is dropped along with its
        // callback.
        m_timer.start(wait);
    }

    void stopWaking() override
    {
        m_timer.stop();
        m_woken = {};
    }

    std::optional<quint64> unsentBytes(qintptr socket) const override
    {
        return runtime::unsentBytes(socket);
    }

private:
    QTimer m_timer;
    std::function<void()> m_woken;
};

} // namespace

std::unique_ptr<TransferSenses> systemSenses()
{
    return std::make_unique<SystemSenses>();
}

} // namespace signup
