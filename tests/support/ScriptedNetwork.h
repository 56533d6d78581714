// ScriptedNetwork: network states, in a few words, for tests to give the address watcher instead of the kernel's.
#pragma once

#include "network/NetworkState.h"

#include <QMetaType>
#include <initializer_list>

Q_DECLARE_METATYPE(NetworkState)

// An interface that is up and running (connected) and not a loopback one, with these IPv4 addresses.
NetworkInterface connectedInterface(const char* name, std::initializer_list<const char*> addresses);
// lo, up and running, with 127.0.0.1.
NetworkInterface loopbackInterface();
// The usual machine on one network: lo, and eth0 with these addresses and the default route. No address: offline.
NetworkState lanWith(std::initializer_list<const char*> addresses);
