// The fake clock and its alarms.
#include "support/FakeClock.h"

#include <algorithm>
#include <optional>

class FakeClock::FakeAlarm : public Alarm {
public:
    FakeAlarm(FakeClock& clock, std::function<void()> ring)
        : m_clock(clock)
        , m_ring(std::move(ring)) {
        m_clock.m_alarms.push_back(this);
    }
    ~FakeAlarm() override { std::erase(m_clock.m_alarms, this); }

    void set(std::chrono::milliseconds after) override { m_due = m_clock.m_now + after; }
    void cancel() override { m_due.reset(); }
    bool isSet() const override { return m_due.has_value(); }

    const std::optional<std::chrono::milliseconds>& due() const { return m_due; }
    void ring() {
        m_due.reset();
        m_ring();
    }

private:
    FakeClock& m_clock;
    std::function<void()> m_ring;
    std::optional<std::chrono::milliseconds> m_due;
};

std::unique_ptr<Alarm> FakeClock::alarm(std::function<void()> ring) {
    return std::make_unique<FakeAlarm>(*this, std::move(ring));
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    const std::chrono::milliseconds end = m_now + duration;
    for (;;) {
        // The earliest alarm due by the end; a ring may set, cancel or destroy alarms, so look afresh each time.
        FakeAlarm* next = nullptr;
        for (FakeAlarm* alarm : m_alarms) {
            if (alarm->due() && *alarm->due() <= end && (!next || *alarm->due() < *next->due()))
                next = alarm;
        }
        if (!next)
            break;
        m_now = std::max(m_now, *next->due());
        next->ring();
    }
    // A ring may have moved the time on further itself (a request that waits out its time), and time never goes back.
    m_now = std::max(m_now, end);
}

std::chrono::milliseconds FakeClock::untilNextAlarm() const {
    std::optional<std::chrono::milliseconds> earliest;
    for (const FakeAlarm* alarm : m_alarms) {
        if (alarm->due() && (!earliest || *alarm->due() < *earliest))
            earliest = alarm->due();
    }
    return earliest ? *earliest - m_now : std::chrono::milliseconds(-1);
}
