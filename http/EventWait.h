// EventWait: runs the thread's events until a condition holds or a deadline passes, with one timer for every wait of
// an exchange, so that the program stays live while a request waits.
#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

class EventWait {
public:
    // `limit` bounds every wait besides its own deadline, and may come nearer while one waits (a close that may wait
    // no longer).
    explicit EventWait(const QDeadlineTimer& limit)
        : m_limit(limit) {
        m_timeUp.setSingleShot(true);
    }
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    // Returns false when `deadline`, or the limit, passed before `done` held. `done` is asked again after every turn of
    // the thread's events, so that whatever can make it true need not say so.
    bool until(const std::function<bool()>& done, const QDeadlineTimer& deadline);
    // Whether `deadline` or the limit has passed.
    bool expired(const QDeadlineTimer& deadline) const { return deadline.hasExpired() || m_limit.hasExpired(); }

private:
    const QDeadlineTimer& m_limit;
    QTimer m_timeUp;            // wakes the thread at the deadline when nothing else does
    QDeadlineTimer m_timeUpFor; // the deadline the timer runs to
};
