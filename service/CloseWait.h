// CloseWait: how long a close may wait for the service, all together: the request under way when it begins and the
// unlink at close share one bound, so that the program ends within the time a session's end gives it however silent
// the service is. Time spent otherwise (a box the user reads) does not count.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <chrono>

class ServiceClient;

class CloseWait : public QObject {
    Q_OBJECT
public:
    CloseWait(ServiceClient& service, std::chrono::milliseconds bound, QObject* parent = nullptr);

    // The close has begun: the request under way, and each one after it, may wait what is left of the bound, and
    // fails as timed out when it is used up.
    void begin();
    // The close did not happen (the settings could not be saved): requests wait as long as they may again.
    void cancel();

private:
    void requestWaiting(bool waiting);

    ServiceClient& m_service;
    const std::chrono::milliseconds m_bound;
    std::chrono::milliseconds m_left;
    QElapsedTimer m_waitingFor; // valid while a request of the close waits
    bool m_begun = false;
};
