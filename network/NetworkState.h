// NetworkState: the machine's network interfaces and default route at one moment, and the address chosen from them to
// stand for the machine; the same for its IPv6 addresses and IPv6 default route.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// One network interface as the system reports it.
struct NetworkInterface {
    QString name;
    bool up = false;      // switched on
    bool running = false; // and connected: a cable plugged in, a wireless network joined
    bool loopback = false;
    QList<QHostAddress> addresses; // its IPv4 addresses, in the system's order
};

struct NetworkState {
    QList<NetworkInterface> interfaces; // in the system's order
    QString defaultRouteInterface;      // the interface that the IPv4 default route leaves by; empty when there is none
};

// The address that stands for the machine, or empty text when the machine is offline. An address counts when its
// interface is up, running and not a loopback one, and the address is neither loopback (127/8) nor link-local
// (169.254/16). Of the counted addresses: the first on the interface of the default route, so that a container bridge
// or a VPN does not stand for the machine; without one there, the last in the interfaces' order.
QString chosenAddress(const NetworkState& state);

// One IPv6 address as the kernel lists it, with its flags (IFA_F_TEMPORARY, IFA_F_DEPRECATED, ... of linux/if_addr.h).
struct Ipv6Address {
    QHostAddress address;
    QString interface;
    unsigned flags = 0;
};

struct Ipv6Network {
    QString defaultRouteInterface; // the interface that the IPv6 default route leaves by; empty when there is none
    bool connected = false;        // that interface is up, running and not a loopback one
    QList<Ipv6Address> addresses;  // in the kernel's order
};

// The machine's stable IPv6 address, or empty text when it has none: the first global unicast address (2000::/3) on
// the interface of the IPv6 default route, when that interface is connected, that is neither temporary (the privacy
// addresses that change every day), deprecated (a prefix on its way out), tentative nor refused by duplicate address
// detection. None without an IPv6 default route.
QString chosenIpv6Address(const Ipv6Network& network);
