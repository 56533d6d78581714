// UpnpGateway: the UPnP IGD calls (through libminiupnpc) that the router watcher and the port forwarding make. Each
// one blocks for its whole exchange with the router: call them on a thread of their own (see BlockingCall).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// Where a router found by discovery answers, so that the next call can ask it without discovering it again.
struct UpnpControl {
    QByteArray url;         // the control URL of one of its services
    QByteArray serviceType; // that service's type, with its version

    bool isEmpty() const { return url.isEmpty(); }
    // The address the control URL names, where the router listens.
    QHostAddress host() const;
};

// The services of a gateway device that a discovery found.
struct UpnpGatewayServices {
    UpnpControl connection;   // its WANIPConnection; empty when no gateway device answered
    UpnpControl ipv6Firewall; // its WANIPv6FirewallControl; empty when it has none
};

// The gateway device that a discovery from `localAddress` finds first, connected to its WAN or not; empty when none.
// From an IPv6 address the search goes out over IPv6 on the interface that holds it, and the router answers there.
UpnpGatewayServices discoverGatewayServices(const QByteArray& localAddress);
// Its WANIPConnection.
UpnpControl discoverGateway(const QByteArray& localAddress);

// The router's answer to GetExternalIPAddress.
struct UpnpExternalAddress {
    bool answered = false; // the router answered, with an address or an error of its own
    QHostAddress address;  // an IPv4 address, when it gave one (maybe a private one, or 0.0.0.0)
};
UpnpExternalAddress externalAddress(const UpnpControl& control);

// A UPnP error code (402, 718, ...) or one of the library's (negative) in words, as the library has them.
QString upnpErrorText(int code);
