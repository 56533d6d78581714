// The address watcher: its timer, the kernel's notices and the look that compares the chosen address with the last.
#include "network/AddressWatcher.h"

#include "network/SystemNetwork.h"

namespace {

constexpr int DefaultInterval = 1000;

} // namespace

AddressWatcher::AddressWatcher(QObject* parent)
    : QObject(parent)
    , m_networkSource(readSystemNetworkState) {
    m_timer.setInterval(DefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &AddressWatcher::look);
    m_timer.start();
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, [this] {
        const QString before = m_address;
        look();
        if (m_address == before) // a new address has been told already
            Q_EMIT networkChanged();
    });
    connect(&m_notices, &NetworkChangeNotices::arrived, this, &AddressWatcher::lookSoon);
}

void AddressWatcher::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    m_notices.setEnabled(enabled);
    if (enabled) {
        m_timer.start();
    } else {
        m_timer.stop();
        m_soon.stop();
    }
}

void AddressWatcher::setInterval(int milliseconds) {
    if (milliseconds == m_timer.interval())
        return;
    m_timer.setInterval(milliseconds); // restarts the timer when it is running
}

void AddressWatcher::lookSoon() {
    if (m_enabled && !m_soon.isActive())
        m_soon.start();
}

void AddressWatcher::look() {
    QString found;
    try {
        found = chosenAddress(m_networkSource());
    } catch (...) {
        // A network that cannot be read abandons this look only, without a message; the next one tries again.
        return;
    }
    if (found == m_address)
        return;
    m_address = found;
    Q_EMIT statusChanged();
}
