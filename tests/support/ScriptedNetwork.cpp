// Network states for tests.
#include "support/ScriptedNetwork.h"

NetworkInterface connectedInterface(const char* name, std::initializer_list<const char*> addresses) {
    // Up and running are true and loopback is false; loopbackInterface() turns the last one on
    // afterwards.
    NetworkInterface connected{QString::fromLatin1(name), true, true, false, {}};
    for (const char* address : addresses)
        connected.addresses << QHostAddress(QString::fromLatin1(address));
    return connected;
}

NetworkInterface loopbackInterface() {
    NetworkInterface lo = connectedInterface("lo", {"127.0.0.1"});
    lo.loopback = true;
    return lo;
}

// The default route stays on eth0 even for an empty list, so lanWith({}) is offline for want of an
// address, not of a route.
NetworkState lanWith(std::initializer_list<const char*> addresses) {
    return {{loopbackInterface(), connectedInterface("eth0", addresses)}, QStringLiteral("eth0")};
}

// Likewise, ipv6With({}) keeps eth0 as its interface and merely has no addresses.
Ipv6Network ipv6With(std::initializer_list<const char*> addresses) {
    Ipv6Network network{QStringLiteral("eth0"), true, {}};
    for (const char* address : addresses)
        network.addresses.append({QHostAddress(QString::fromLatin1(address)), QStringLiteral("eth0"), 0});
    return network;
}
