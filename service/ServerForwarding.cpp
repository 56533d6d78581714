// Following the link with the router's port mapping.
#include "service/ServerForwarding.h"

#include "network/AddressWatcher.h"
#include "network/FirewallPinhole.h"
#include "network/PortForwarding.h"
#include "network/PrivateAddress.h"
#include "network/RouterWatcher.h"

// Keeps the router's state in step with the link: a change of link, address, router or user
// command leads to update(), which works out afresh what to hold or drop, and text() puts the
// result in words. The referenced objects must outlive this one.
ServerForwarding::ServerForwarding(PortForwarding& forwarding, FirewallPinhole& pinhole, const LinkController& link,
                                   const AddressWatcher& addresses, const RouterWatcher& router, QObject* parent)
    : QObject(parent)
    , m_forwarding(forwarding)
    , m_pinhole(pinhole)
    , m_link(link)
    , m_addresses(addresses)
    , m_router(router) {
    connect(&m_link, &LinkController::stateChanged, this, &ServerForwarding::update);
    connect(&m_addresses, &AddressWatcher::statusChanged, this, &ServerForwarding::update);
    connect(&m_router, &RouterWatcher::statusChanged, this, &ServerForwarding::update);
    // The two holders are only listened to for their news: routed to update(), which itself calls
    // hold() and drop(), they could re-enter it.
    connect(&m_forwarding, &PortForwarding::stateChanged, this, &ServerForwarding::changed);
    connect(&m_pinhole, &FirewallPinhole::stateChanged, this, &ServerForwarding::changed);
}

void ServerForwarding::setOn(bool on) {
    // The new value is stored before update() reads it; repeating the same command does nothing.
    if (std::exchange(m_on, on) != on)
        update();
}

void ServerForwarding::end() {
    // Never reset, so a later signal or setOn(true) still ends in a drop. Call this before
    // waitForEnd(), which only waits.
    m_ended = true;
    update();
}

bool ServerForwarding::waitForEnd(const QDeadlineTimer& deadline) {
    const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)); };
    // Both waits share one deadline: if this one uses 1200 of 3000 ms, the next gets 1800. Keeping
    // the result lets the second wait run even when this one fails.
    const bool forwardingDropped = m_forwarding.waitUntilDropped(left());
    return m_pinhole.waitUntilDropped(left()) && forwardingDropped;
}

quint16 ServerForwarding::portOf(ServerType type) {
    return type == ServerType::Http ? 80 : 21;
}

// The first reason that applies wins, so over IPv6 the IPv4 address and the router's status are
// never consulted.
ServerForwarding::Why ServerForwarding::why() const {
    if (!m_link.countsAsLinked())
        return Why::NotLinked;
    if (overIpv6()) // the machine's own address, through the router's firewall: nothing to forward
        return Why::Hold;
    if (m_addresses.isOnline() && !isPrivateAddress(QHostAddress(m_addresses.ipv4Address())))
        return Why::NoRouter;
    if (m_router.status() == RouterWatcher::Status::NoPublicAddress)
        return Why::NoPublicAddress;
    return Why::Hold;
}

// A request under way changes nothing (a re-link is still linked, a refused unlink too); offline, the router cannot be
// told anything, and the mapping waits for the address that comes back.
bool ServerForwarding::overIpv6() const {
    return m_addresses.family() == AddressFamily::Ipv6;
}

// Only the family linked over holds anything: the mapping over IPv4, the pinhole over IPv6.
void ServerForwarding::update() {
    const LinkState state = m_link.state();
    const bool unsettled = state == LinkState::Linking || state == LinkState::Unlinking || !m_addresses.isOnline();
    // While unsettled, why() is not asked and the current family's holder is left as it is;
    // switching off or ending still drops it at once.
    const bool dropped = m_ended || !m_on || (!unsettled && why() != Why::Hold);
    if (dropped || overIpv6())
        m_forwarding.drop();
    if (dropped || !overIpv6())
        m_pinhole.drop();
    if (!dropped && !unsettled) {
        const quint16 port = portOf(m_link.serverTypeSent());
        if (overIpv6())
            m_pinhole.hold(port, QHostAddress(m_addresses.address()));
        else
            m_forwarding.hold(port, QHostAddress(m_addresses.ipv4Address()));
    }
    // Emitted on every pass, even if nothing was held or dropped, since m_on alone can alter
    // text().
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
    // No words of their own here: the current family's holder describes its state.
    case Why::NotLinked:
    case Why::Hold:
        break;
    }
    return overIpv6() ? m_pinhole.text() : m_forwarding.text();
}
