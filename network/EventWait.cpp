// The bounded turns of the thread's events.
#include "network/EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    QTimer wake; // so that a turn of the events ends at the deadline when nothing else happens
    wake.setSingleShot(true);
    wake.start(bound);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}
