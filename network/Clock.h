// Clock: the time that the program's waits are measured in (a retry's back-off, a refresh's interval), so that tests
// can move it on instead of sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A single-shot wake-up. Destroying it cancels it.
class Alarm {
public:
    Alarm() = default;
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;
    virtual ~Alarm() = default;

    // Rings once, `after` from now, from the event loop; setting it again replaces the earlier time.
    virtual void set(std::chrono::milliseconds after) = 0;
    virtual void cancel() = 0;
    virtual bool isSet() const = 0;
};

class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    // Monotonic time from an arbitrary start.
    virtual std::chrono::milliseconds now() const = 0;
    // An alarm, not yet set, that calls `ring` when it rings.
    virtual std::unique_ptr<Alarm> alarm(std::function<void()> ring) = 0;

    // The machine's monotonic clock, its alarms Qt timers of the calling thread.
    static Clock& system();
};
