// SystemNetwork: the machine's network as the kernel reports it now, its interfaces and its default route, and its IPv6
// addresses and IPv6 default route.
#pragma once

#include "network/NetworkState.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>

// The interfaces with their IPv4 addresses (getifaddrs) and the default route's interface (/proc/net/route). Throws
// std::system_error when the interfaces cannot be read.
NetworkState readSystemNetworkState();

// The interface of the IPv4 default route with the lowest metric in a routing table as /proc/net/route shows it;
// empty when the table has none. A route that rejects its packets (unreachable, prohibit) leads nowhere.
QString defaultRouteInterface(const QByteArray& routeTable);

// The gateway of that same route (the router on the default route); null when there is none, or it has no gateway.
QHostAddress defaultRouteGateway(const QByteArray& routeTable);
// The machine's default gateway now, from /proc/net/route.
QHostAddress readDefaultGateway();

// The interface that holds `address`; invalid when none does.
QNetworkInterface interfaceHolding(const QHostAddress& address);

// The IPv6 default route (/proc/net/ipv6_route), whether its interface is connected, and the IPv6 addresses with their
// flags (/proc/net/if_inet6); without such a route, neither of the others is read. Throws std::system_error when the
// interface's state cannot be asked.
Ipv6Network readSystemIpv6Network();

// The interface of the IPv6 default route (::/0) with the lowest metric in a routing table as /proc/net/ipv6_route
// shows it; empty when the table has none. A route that rejects its packets (unreachable, prohibit) leads nowhere.
QString ipv6DefaultRouteInterface(const QByteArray& routeTable);

// The IPv6 addresses in a table as /proc/net/if_inet6 shows it, in its order; a line that cannot be read is passed
// over.
QList<Ipv6Address> ipv6Addresses(const QByteArray& addressTable);
