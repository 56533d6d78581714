// FakeClock: a clock that stands still until a test moves it on; its alarms ring as the time they wait for passes.
#pragma once

#include "network/Clock.h"

#include <vector>

class FakeClock : public Clock {
public:
    std::chrono::milliseconds now() const override { return m_now; }
    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override;

    // Moves the time on by `duration`, ringing each alarm that falls due on the way, at its own time and in order; a
    // ring may move it on in turn.
    void advance(std::chrono::milliseconds duration);
    // How long until the earliest set alarm rings; -1 ms when none is set.
    std::chrono::milliseconds untilNextAlarm() const;

private:
    class FakeAlarm;
    std::chrono::milliseconds m_now{0};
    std::vector<FakeAlarm*> m_alarms; // each removes itself when destroyed
};
