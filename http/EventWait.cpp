// Waiting on the thread's events with one timer.
#include "http/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>

bool EventWait::until(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
    while (!done()) {
        const QDeadlineTimer nearest = std::min(deadline, m_limit);
        if (nearest.hasExpired())
            return false;
        // Started again only for another deadline, or should it end before its deadline has passed.
        if (!m_timeUp.isActive() || nearest != m_timeUpFor) {
            m_timeUp.start(std::chrono::milliseconds(nearest.remainingTime()));
            m_timeUpFor = nearest;
        }
        // One turn: a nested event loop would have to be told to quit, at the cost of a wake-up of its own.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
