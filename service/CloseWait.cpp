// The close's one bound on waiting for the service.
#include "service/CloseWait.h"

#include "service/ServiceClient.h"

#include <utility>

CloseWait::CloseWait(ServiceClient& service, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_bound(bound)
    , m_left(bound) {
    connect(&m_service, &ServiceClient::waitingChanged, this, &CloseWait::requestWaiting);
}

void CloseWait::begin() {
    if (std::exchange(m_begun, true))
        return;
    if (m_service.isWaiting())
        requestWaiting(true);
}

void CloseWait::cancel() {
    requestWaiting(false);
    m_begun = false;
    m_left = m_bound;
}

// Only the time a request waits is spent; a request that starts with nothing left fails at once.
void CloseWait::requestWaiting(bool waiting) {
    if (!m_begun)
        return;
    if (waiting) {
        m_waitingFor.start();
        m_service.setDeadline(QDeadlineTimer(m_left));
    } else if (m_waitingFor.isValid()) {
        m_left -= std::chrono::milliseconds(m_waitingFor.elapsed());
        m_waitingFor.invalidate();
        m_service.setDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
    }
}
