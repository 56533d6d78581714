// Choosing the address that stands for the machine from its interfaces and its default route.
#include "network/NetworkState.h"

namespace {

bool counts(const NetworkInterface& interface) {
    return interface.up && interface.running && !interface.loopback;
}

// A loopback address never leaves the machine; a link-local one is what an interface gives itself when no network
// answers it.
bool counts(const QHostAddress& address) {
    return !address.isLoopback() && !address.isLinkLocal();
}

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
