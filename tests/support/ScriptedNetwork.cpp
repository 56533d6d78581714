// Network states for tests.
#include "support/ScriptedNetwork.h"

NetworkInterface connectedInterface(const char* name, std::initializer_list<const char*> addresses) {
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

NetworkState lanWith(std::initializer_list<const char*> addresses) {
    return {{loopbackInterface(), connectedInterface("eth0", addresses)}, QStringLiteral("eth0")};
}
