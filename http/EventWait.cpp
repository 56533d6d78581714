// Waiting on the thread's events with one loop and one timer.
#include "http/EventWait.h"

#include <chrono>

EventWait::EventWait() {
    m_timeUp.setSingleShot(true);
    QObject::connect(&m_timeUp, &QTimer::timeout, &m_loop, &QEventLoop::quit);
}

bool EventWait::until(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Started again only for another deadline, or should it end before its deadline has passed.
        if (!m_timeUp.isActive() || deadline != m_timeUpFor) {
            m_timeUp.start(std::chrono::milliseconds(deadline.remainingTime()));
            m_timeUpFor = deadline;
        }
        m_loop.exec();
    }
    return true;
}
