// Choosing the address that stands for the machine from its interfaces and its default route, and its stable IPv6
// address from its IPv6 addresses and IPv6 default route.
#include "network/NetworkState.h"

#include <linux/if_addr.h>

namespace {

bool counts(const NetworkInterface& interface) {
    return interface.up && interface.running && !interface.loopback;
}

// A loopback address never leaves the machine; a link-local one is what an interface gives itself when no network
// answers it.
bool counts(const QHostAddress& address) {
    return !address.isLoopback() && !address.isLinkLocal();
}

// Global unicast addresses are all in 2000::/3 so far, which leaves out the link-local, unique-local, loopback,
// multicast and IPv4-mapped ones.
bool isGlobalUnicast(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol && (address.toIPv6Address()[0] & 0xe0) == 0x20;
}

// A temporary address changes every day and a deprecated one is about to go: neither may stand for the machine.
// A tentative one is not usable yet, and one that failed duplicate address detection never will be.
constexpr unsigned NotStable = IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED;

} // namespace

QString chosenAddress(const NetworkState& state) {
    const QHostAddress* last = nullptr;
    for (const NetworkInterface& interface : state.interfaces) {
        if (!counts(interface))
            continue;
        for (const QHostAddress& address : interface.addresses) {
            if (!counts(address))
                continue;
            // The first is the interface's primary address, the one the machine sends from by that route.
            if (interface.name == state.defaultRouteInterface)
                return address.toString();
            last = &address;
        }
    }
    return last ? last->toString() : QString();
}

QString chosenIpv6Address(const Ipv6Network& network) {
    if (network.defaultRouteInterface.isEmpty() || !network.connected)
        return {};
    for (const Ipv6Address& address : network.addresses) {
        if (address.interface == network.defaultRouteInterface && (address.flags & NotStable) == 0 &&
            isGlobalUnicast(address.address))
            return address.address.toString();
    }
    return {};
}
