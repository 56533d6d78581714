// Following the link with the router's port mapping.
#include "service/ServerForwarding.h"

#include "network/AddressWatcher.h"
#include "network/PortForwarding.h"
#include "network/PrivateAddress.h"
#include "network/RouterWatcher.h"

ServerForwarding::ServerForwarding(PortForwarding& forwarding, const LinkController& link,
                                   const AddressWatcher& addresses, const RouterWatcher& router, QObject* parent)
    : QObject(parent)
    , m_forwarding(forwarding)
    , m_link(link)
    , m_addresses(addresses)
    , m_router(router) {
    connect(&m_link, &LinkController::stateChanged, this, &ServerForwarding::update);
    connect(&m_addresses, &AddressWatcher::statusChanged, this, &ServerForwarding::update);
    connect(&m_router, &RouterWatcher::statusChanged, this, &ServerForwarding::update);
    connect(&m_forwarding, &PortForwarding::stateChanged, this, &ServerForwarding::changed);
}

void ServerForwarding::setOn(bool on) {
    if (std::exchange(m_on, on) != on)
        update();
}

void ServerForwarding::end() {
    m_ended = true;
    update();
}

bool ServerForwarding::waitForEnd(const QDeadlineTimer& deadline) {
    return m_forwarding.waitUntilDropped(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
}

quint16 ServerForwarding::portOf(ServerType type) {
    return type == ServerType::Http ? 80 : 21;
}

ServerForwarding::Why ServerForwarding::why() const {
    if (!m_link.countsAsLinked())
        return Why::NotLinked;
    // The router forwards IPv4 alone: a link over IPv6 is reached through its firewall instead.
    if (m_addresses.family() == AddressFamily::Ipv6)
        return Why::OverIpv6;
    if (m_addresses.isOnline() && !isPrivateAddress(QHostAddress(m_addresses.ipv4Address())))
        return Why::NoRouter;
    if (m_router.status() == RouterWatcher::Status::NoPublicAddress)
        return Why::NoPublicAddress;
    return Why::Hold;
}

// A request under way changes nothing (a re-link is still linked, a refused unlink too); offline, the router cannot be
// told anything, and the mapping waits for the address that comes back.
void ServerForwarding::update() {
    const LinkState state = m_link.state();
    const bool unsettled = state == LinkState::Linking || state == LinkState::Unlinking || !m_addresses.isOnline();
    if (m_ended || !m_on || (!unsettled && why() != Why::Hold))
        m_forwarding.drop();
    else if (!unsettled)
        m_forwarding.hold(portOf(m_link.serverTypeSent()), QHostAddress(m_addresses.ipv4Address()));
    Q_EMIT changed();
}

QString ServerForwarding::text() const {
    if (!m_on || m_ended)
        return {};
    const quint16 port = portOf(m_link.serverTypeSent());
    switch (why()) {
    case Why::NoRouter:
        return QStringLiteral("port %1 needs no forwarding: this machine's own address is public").arg(port);
    case Why::NoPublicAddress:
        return QStringLiteral("port %1 not forwarded: the router has no public address").arg(port);
    case Why::OverIpv6:
        return QStringLiteral("port %1 not opened on the router's IPv6 firewall: Zabrell forwards IPv4 alone; "
                              "allow it on the router's own pages")
            .arg(port);
    case Why::NotLinked:
    case Why::Hold:
        break;
    }
    return m_forwarding.text();
}
