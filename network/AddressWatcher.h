// AddressWatcher: watches the machine's address, from its network interfaces and default routes, and reports when
// the machine goes online or offline or its address changes: its IPv4 address, or its stable IPv6 address where the
// user links over IPv6 or IPv4 cannot reach the machine. It looks again as soon as the kernel reports a change of an
// interface, an address or a route, and on a timer besides.
#pragma once

#include "network/NetworkChangeNotices.h"
#include "network/NetworkState.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// The family the user links over. Automatic takes IPv4 while it can reach the machine: see AddressWatcher::family().
enum class LinkOver { Automatic, Ipv4, Ipv6 };
enum class AddressFamily { Ipv4, Ipv6 };

class AddressWatcher : public QObject {
    Q_OBJECT
public:
    // The machine's network as it is now; may throw.
    using NetworkSource = std::function<NetworkState()>;
    // The machine's IPv6 network as it is now; may throw.
    using Ipv6Source = std::function<Ipv6Network()>;

    // Enabled, looking every 1000 ms, over IPv4, offline until its first look finds an address: it does not look
    // before its first tick or the kernel's first notice.
    explicit AddressWatcher(QObject* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    // Disabled, it neither looks on the timer nor on the kernel's notices.
    void setEnabled(bool enabled);
    int interval() const { return m_timer.interval(); }
    // Another interval restarts the timer; the same one changes nothing.
    void setInterval(int milliseconds);

    LinkOver linkOver() const { return m_linkOver; }
    // Another choice looks again at once, once the watcher has looked at all and while it is enabled; before its first
    // look, it only listens to the IPv6 notices unless the choice is Ipv4.
    void setLinkOver(LinkOver choice);
    // Told by the router's owner: while the router has no public address of its own, IPv4 does not reach the machine
    // from outside, and Automatic takes the IPv6 address where there is one. Looks again at once as setLinkOver() does
    // when it matters.
    void setRouterLacksPublicAddress(bool lacks);

    bool isOnline() const { return !address().isEmpty(); }
    // The address to link from, as the latest look found it: the IPv6 one when family() is Ipv6, else the IPv4 one;
    // empty while offline.
    const QString& address() const { return m_family == AddressFamily::Ipv6 ? m_ipv6Address : m_ipv4Address; }
    // Ipv4 when linking over IPv4; Ipv6 when linking over IPv6, and with Automatic when IPv4 does not reach the
    // machine (the router lacks a public address, or there is no IPv4 default route) and a stable IPv6 address exists.
    AddressFamily family() const { return m_family; }
    // The machine's IPv4 address (see chosenAddress()), whatever the family: the one the router's side needs.
    const QString& ipv4Address() const { return m_ipv4Address; }
    // The stable IPv6 address (see chosenIpv6Address()); empty when there is none, and while IPv4 suffices, since the
    // IPv6 tables are then not read.
    const QString& ipv6Address() const { return m_ipv6Address; }

    // Looks at the network now, as a timer tick does; statusChanged() when the answer differs from the last one.
    void look();
    // Looks once the events queued now have been handled, as a kernel notice does: a burst of calls makes one look.
    void lookSoon();
    // Where the network is read from; by default the kernel.
    void setNetworkSource(NetworkSource source) { m_networkSource = std::move(source); }
    // Where the IPv6 network is read from, only when the address can be an IPv6 one; by default the kernel.
    void setIpv6Source(Ipv6Source source) { m_ipv6Source = std::move(source); }

Q_SIGNALS:
    // After a look or a setter that found the machine going online or offline, another address or another family; and
    // after a look that found another IPv4 address while linking over IPv6. A slot must not throw: nothing here would
    // catch it.
    void statusChanged();
    // After a look that a kernel notice caused and that found the same as before: an interface, an address or a route
    // changed all the same (a default route that comes after the address, a cable plugged in). A slot must not throw.
    void networkChanged();

private:
    // Looks, and tells statusChanged() when the answer differs; false when it does not, or the network was unreadable.
    bool lookAndTell();
    // Whether the address may be an IPv6 one: always with Ipv6, and with Automatic when IPv4 may not reach the machine.
    // Only then are the IPv6 tables read and their notices heard.
    bool mayLinkOverIpv6(const NetworkState& network) const;
    void lookAgainAtOnce();

    QTimer m_timer{this};
    QTimer m_soon{this};
    NetworkChangeNotices m_notices{this};
    NetworkSource m_networkSource;
    Ipv6Source m_ipv6Source;
    LinkOver m_linkOver = LinkOver::Ipv4;
    bool m_routerLacksPublicAddress = false;
    AddressFamily m_family = AddressFamily::Ipv4;
    QString m_ipv4Address;
    QString m_ipv6Address;
    bool m_enabled = true;
    bool m_looked = false;
};
