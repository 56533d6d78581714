// NetworkState: the machine's network interfaces and default route at one moment, and the address chosen from them to
// stand for the machine.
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
