// EventWait: runs the thread's events until a condition holds or a deadline passes, with one event loop and one timer
// for every wait of an exchange, so that the program stays live while a request waits.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

class EventWait {
public:
    EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    // Whatever can make a condition true must call this. Nothing to wake while no wait runs: a wake then would only
    // cost the next wait a turn of the loop.
    void wake() {
        if (m_loop.isRunning())
            m_loop.quit();
    }
    // Returns false when `deadline` passed before `done` held.
    bool until(const std::function<bool()>& done, const QDeadlineTimer& deadline);

private:
    QEventLoop m_loop;
    QTimer m_timeUp;
    QDeadlineTimer m_timeUpFor; // the deadline the timer runs to
};
