// ScriptedNetwork: network states, IPv4 and IPv6, in a few words, for tests to give the address watcher instead of the
// kernel's.
#pragma once

#include "network/NetworkState.h"

#include <QMetaType>
#include <initializer_list>

Q_DECLARE_METATYPE(NetworkState)
Q_DECLARE_METATYPE(Ipv6Network)

// An interface that is up and running (connected) and not a loopback one, with these IPv4 addresses.
NetworkInterface connectedInterface(const char* name, std::initializer_list<const char*> addresses);
// lo, up and running, with 127.0.0.1.
NetworkInterface loopbackInterface();
// The usual machine on one network: lo, and eth0 with these addresses and the default route. No address: offline.
NetworkState lanWith(std::initializer_list<const char*> addresses);
// eth0 with the IPv6 default route and these stable addresses, as the usual machine of lanWith() has them. No address:
// none stable.
Ipv6Network ipv6With(std::initializer_list<const char*> addresses);
