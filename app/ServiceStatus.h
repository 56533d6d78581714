// ServiceStatus: the service's status line, which systemd shows in `systemctl status zabrell`: whether the server is
// linked, why the last link failed and when it is tried again, the addresses it is linked from and seen at, and the
// router's forwarding of the server's port.
#pragma once

#include "service/LinkController.h"

#include <QDateTime>
#include <QString>

// What the service knows of its link at one moment.
struct ServiceStatus {
    enum class Failure {
        None,    // the last link went through, or none was made
        Failed,  // the request failed (the network, the service's host)
        Refused, // the service refused it
    };

    LinkState link = LinkState::Unlinked;
    // Why the last link did not go through, while that stands: until a link or an unlink goes through.
    Failure failure = Failure::None;
    QString why;
    // When a kept link is tried again, by the wall clock; null when no try is set.
    QDateTime nextTry;
    bool online = false;
    QString localAddress;
    QString publicAddress; // as publicAddressText() tells it
    QString forwarding; // what comes of the router's forwarding, as ServerForwarding::text() tells it; empty when off
};

// One line, its parts apart by "; ": "linked; local IP 192.0.2.10; public IP 203.0.113.7", "link failed: Service
// Unavailable; trying again at 14:03:12; …", "link refused: The password you entered is incorrect; not trying again
// until the next command or start; …", and "offline" in place of the addresses; then the forwarding, where asked for.
QString serviceStatusLine(const ServiceStatus& status);
