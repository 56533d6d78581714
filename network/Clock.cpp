// The system clock: the monotonic clock, and alarms that are Qt timers.
#include "network/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

class TimerAlarm : public Alarm {
public:
    explicit TimerAlarm(std::function<void()> ring) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(ring));
    }

    void set(std::chrono::milliseconds after) override { m_timer.start(after); }
    void cancel() override { m_timer.stop(); }
    bool isSet() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock : public Clock {
public:
    SystemClock() { m_started.start(); }

    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(m_started.elapsed()); }
    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override {
        return std::make_unique<TimerAlarm>(std::move(ring));
    }

private:
    QElapsedTimer m_started;
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
