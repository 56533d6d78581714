// AddressWatcher: watches the machine's IPv4 address, from its network interfaces and default route, and reports when
// the machine goes online or offline or its address changes. It looks again as soon as the kernel reports a change
// of an interface, an address or a route, and on a timer besides.
#pragma once

#include "network/NetworkChangeNotices.h"
#include "network/NetworkState.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class AddressWatcher : public QObject {
    Q_OBJECT
public:
    // The machine's network as it is now; may throw.
    using NetworkSource = std::function<NetworkState()>;

    // Enabled, looking every 1000 ms, offline until its first look finds an address: it does not look before
    // its first tick or the kernel's first notice.
    explicit AddressWatcher(QObject* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    // Disabled, it neither looks on the timer nor on the kernel's notices.
    void setEnabled(bool enabled);
    int interval() const { return m_timer.interval(); }
    // Another interval restarts the timer; the same one changes nothing.
    void setInterval(int milliseconds);

    bool isOnline() const { return !m_address.isEmpty(); }
    // The address chosen by the latest look (see chosenAddress()); empty while offline.
    const QString& address() const { return m_address; }

    // Looks at the network now, as a timer tick does; statusChanged() when the answer differs from the last one.
    void look();
    // Looks once the events queued now have been handled, as a kernel notice does: a burst of calls makes one look.
    void lookSoon();
    // Where the network is read from; by default the kernel.
    void setNetworkSource(NetworkSource source) { m_networkSource = std::move(source); }

Q_SIGNALS:
    // After a look that found the machine going online or offline, or another address. A slot must not throw:
    // nothing here would catch it.
    void statusChanged();
    // After a look that a kernel notice caused and that found the same address as before: an interface, an address
    // or a route changed all the same (a default route that comes after the address, a cable plugged in). A slot
    // must not throw.
    void networkChanged();

private:
    QTimer m_timer{this};
    QTimer m_soon{this};
    NetworkChangeNotices m_notices{this};
    NetworkSource m_networkSource;
    QString m_address;
    bool m_enabled = true;
};
