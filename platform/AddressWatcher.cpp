// The address watcher: the poll timer, the lookup of the machine's own name and the online/offline decision.
#include "platform/AddressWatcher.h"

#include <QHostAddress>
#include <QPointer>

namespace {

constexpr int DefaultInterval = 1000;
constexpr qsizetype MaxHostNameBytes = 64;

// The machine's host name, cut to the 64 bytes a host name buffer of the system holds.
QString machineHostName() {
    QString name = QHostInfo::localHostName();
    while (name.toUtf8().size() > MaxHostNameBytes)
        name.chop(1);
    return name;
}

// The last IPv4 address that is not a loopback one, else the last IPv4 address, else empty text.
QString chosenAddress(const QHostInfo& info) {
    if (info.error() != QHostInfo::NoError)
        return {};
    QString lastLoopback;
    const QList<QHostAddress> addresses = info.addresses();
    for (auto it = addresses.crbegin(); it != addresses.crend(); ++it) {
        if (it->protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (!it->isLoopback())
            return it->toString();
        if (lastLoopback.isEmpty())
            lastLoopback = it->toString();
    }
    return lastLoopback;
}

bool isOnlineAddress(const QString& address) {
    return !address.isEmpty() && !QHostAddress(address).isLoopback();
}

} // namespace

AddressWatcher::AddressWatcher(QObject* parent)
    : QObject(parent)
    , m_addressSource([this](const QString& hostName, LookupDone done) {
        // The context object drops the answer of a lookup that outlives the watcher.
        QHostInfo::lookupHost(hostName, this, std::move(done));
    }) {
    m_timer.setInterval(DefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &AddressWatcher::poll);
    m_timer.start();
}

void AddressWatcher::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_timer.start();
    else
        m_timer.stop();
}

void AddressWatcher::setInterval(int milliseconds) {
    if (milliseconds == m_timer.interval())
        return;
    m_timer.setInterval(milliseconds); // restarts the timer when it is running
}

void AddressWatcher::poll() {
    if (m_lookupPending)
        return;
    m_lookupPending = true;
    try {
        // A source may answer after the watcher is gone; then the answer has nobody to go to.
        m_addressSource(machineHostName(), [self = QPointer(this)](const QHostInfo& info) {
            if (self)
                self->finishPoll(info);
        });
    } catch (...) {
        // A failing lookup abandons this poll only, without a message; the next tick tries again.
        m_lookupPending = false;
    }
}

void AddressWatcher::finishPoll(const QHostInfo& info) {
    if (!m_lookupPending) // a second answer to the same lookup
        return;
    m_lookupPending = false;
    const bool wasOnline = m_isOnline;
    m_address = chosenAddress(info);
    m_isOnline = isOnlineAddress(m_address);
    if (m_isOnline != wasOnline)
        Q_EMIT onlineChanged();
}
