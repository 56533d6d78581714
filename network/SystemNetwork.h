// SystemNetwork: the machine's network as the kernel reports it now, its interfaces and its default route.
#pragma once

#include "network/NetworkState.h"

#include <QByteArray>
#include <QHostAddress>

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
