// ServerForwarding: the router forwards the server's port (80 for an HTTP server, 21 for an FTP server: the ports the
// public link leads visitors to) to this machine while the user asks for it and the server counts as linked, and at no
// other time; over IPv6, where nothing needs forwarding, the router's IPv6 firewall lets visitors through to that port
// instead; and what that comes to, in words.
#pragma once

#include "service/LinkController.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <chrono>

class AddressWatcher;
class FirewallPinhole;
class PortForwarding;
class RouterWatcher;

class ServerForwarding : public QObject {
    Q_OBJECT
public:
    // How long the end of the program waits at most for the router to remove the mapping: the close that waits for it
    // has a bound of its own.
    static constexpr std::chrono::milliseconds EndBound{3'000};

    // Off until setOn().
    ServerForwarding(PortForwarding& forwarding, FirewallPinhole& pinhole, const LinkController& link,
                     const AddressWatcher& addresses, const RouterWatcher& router, QObject* parent = nullptr);

    // The user's command. While it is on and the server counts as linked, the server type's port is forwarded to the
    // machine's own address, unless that address is public (there is no router) or the router has no public address;
    // over IPv6 it is opened on the router's IPv6 firewall to the address linked.
    void setOn(bool on);
    bool isOn() const { return m_on; }
    // The end of the program: the mapping and the pinhole are removed, and nothing is asked of the router from now on.
    void end();
    // Runs the thread's events until the router has been told to remove the mapping and the pinhole, or until
    // `deadline`; true when nothing is left to do.
    bool waitForEnd(const QDeadlineTimer& deadline);

    // The port for a server type's visitors.
    static quint16 portOf(ServerType type);
    // "port 80 forwarded", "port 80 not forwarded: " and why, "port 80 opened on the router's IPv6 firewall", ...;
    // empty while the command is off or the server is not linked.
    QString text() const;

Q_SIGNALS:
    // The text may have changed. A slot must not throw.
    void changed();

private:
    enum class Why { Hold, NotLinked, NoRouter, NoPublicAddress };
    Why why() const;
    void update();

    bool overIpv6() const;

    PortForwarding& m_forwarding;
    FirewallPinhole& m_pinhole;
    const LinkController& m_link;
    const AddressWatcher& m_addresses;
    const RouterWatcher& m_router;
    bool m_on = false;
    bool m_ended = false;
};
