// The address watcher: its timer, the kernel's notices, and the look that chooses the family and compares the address
// with the last.
#include "network/AddressWatcher.h"

#include "network/SystemNetwork.h"

namespace {

constexpr int DefaultInterval = 1000;

} // namespace

AddressWatcher::AddressWatcher(QObject* parent)
    : QObject(parent)
    , m_networkSource(readSystemNetworkState)
    , m_ipv6Source(readSystemIpv6Network) {
    m_timer.setInterval(DefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &AddressWatcher::look);
    m_timer.start();
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, [this] {
        if (!lookAndTell()) // a new address has been told already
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

void AddressWatcher::setLinkOver(LinkOver choice) {
    if (choice == m_linkOver)
        return;
    m_linkOver = choice;
    lookAgainAtOnce();
}

void AddressWatcher::setRouterLacksPublicAddress(bool lacks) {
    if (lacks == m_routerLacksPublicAddress)
        return;
    m_routerLacksPublicAddress = lacks;
    if (m_linkOver == LinkOver::Automatic)
        lookAgainAtOnce();
}

// A switch is told at once, so that the link follows it without waiting for a tick. Before the first look there is no
// answer yet to change, but the IPv6 notices must already be heard, since one of them may be the first to come.
void AddressWatcher::lookAgainAtOnce() {
    if (!m_looked)
        m_notices.setIpv6(m_linkOver != LinkOver::Ipv4);
    else if (m_enabled)
        look();
}

void AddressWatcher::lookSoon() {
    if (m_enabled && !m_soon.isActive())
        m_soon.start();
}

void AddressWatcher::look() {
    lookAndTell();
}

bool AddressWatcher::mayLinkOverIpv6(const NetworkState& network) const {
    switch (m_linkOver) {
    case LinkOver::Ipv4:
        return false;
    case LinkOver::Ipv6:
        return true;
    case LinkOver::Automatic:
        return m_routerLacksPublicAddress || network.defaultRouteInterface.isEmpty();
    }
    return false;
}

bool AddressWatcher::lookAndTell() {
    QString ipv4;
    QString ipv6;
    try {
        const NetworkState network = m_networkSource();
        ipv4 = chosenAddress(network);
        const bool mayUseIpv6 = mayLinkOverIpv6(network);
        m_notices.setIpv6(mayUseIpv6); // before the IPv6 tables are read, so that a change after the read is noticed
        if (mayUseIpv6)
            ipv6 = chosenIpv6Address(m_ipv6Source());
    } catch (...) {
        // A network that cannot be read abandons this look only, without a message; the next one tries again.
        return false;
    }
    m_looked = true;
    const AddressFamily family =
        m_linkOver == LinkOver::Ipv6 || !ipv6.isEmpty() ? AddressFamily::Ipv6 : AddressFamily::Ipv4;
    // Another IPv4 address matters while linking over IPv6 too: the router's side follows it.
    const bool changed =
        family != m_family || ipv4 != m_ipv4Address || (family == AddressFamily::Ipv6 && ipv6 != m_ipv6Address);
    m_family = family;
    m_ipv4Address = ipv4;
    m_ipv6Address = ipv6;
    if (changed)
        Q_EMIT statusChanged();
    return changed;
}
