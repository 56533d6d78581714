// FirewallPinhole: asks the home router, through the WANIPv6FirewallControl service of its UPnP IGD, to let TCP from
// anywhere through its IPv6 firewall to one port of this machine's IPv6 address; holds that pinhole while asked to
// (renewed at half its lease, opened again when the router has lost it) and removes it when told to. There is no NAT
// over IPv6: the pinhole is all that a visitor needs. Nothing here waits for the router on the event loop's thread.
#pragma once

#include "network/BlockingCall.h"
#include "network/Clock.h"
#include "network/PortForwarding.h"
#include "network/UpnpGateway.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class FirewallPinhole : public QObject {
    Q_OBJECT
public:
    // As the port forwarding's: Off, Asking, Held (the pinhole is open, or the firewall is off), Refused (see
    // refusal(); asked again an hour later), Removing.
    using State = PortForwarding::State;

    // What a UPnP exchange, on its own thread, came to.
    struct UpnpResult;

    // What is asked of the router; the pinhole is renewed at half of it.
    static constexpr std::chrono::seconds Lease{7200};

    // The clock times the renewals; UPnP's own time-outs are real time.
    explicit FirewallPinhole(Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Does not wait for the router: a pinhole still held lapses at the end of its lease.
    ~FirewallPinhole() override;

    // Asks for TCP from anywhere to reach `port` of `address`, which must be an IPv6 address of this machine; a
    // pinhole held for another port or address is removed first.
    void hold(quint16 port, const QHostAddress& address);
    // Removes whatever is held or asked for.
    void drop();
    // Runs the thread's events until the router has been told to remove the pinhole (or has refused it), or `bound`
    // has passed; true when nothing is left to do.
    bool waitUntilDropped(std::chrono::milliseconds bound);
    bool isDropped() const;

    State state() const { return m_state; }
    // The port asked for; 0 when none is.
    quint16 port() const { return m_wanted ? m_wanted->port : 0; }
    // Why the router did not open the port, in words.
    const QString& refusal() const { return m_refusal; }
    // "port 80 opened on the router's IPv6 firewall", "port 80 not opened on the router's IPv6 firewall: " and why,
    // ...; empty while nothing is asked for.
    QString text() const;

Q_SIGNALS:
    // The state, or the refusal, changed. A slot must not throw.
    void stateChanged();

private:
    struct Pinhole {
        quint16 port = 0;
        QHostAddress address;
        bool operator==(const Pinhole& other) const { return port == other.port && address.isEqual(other.address); }
    };
    // What the router may hold of this pinhole.
    struct Held {
        Pinhole pinhole;
        UpnpControl control; // where it was opened
        QByteArray id;       // the router's UniqueID for it; empty when its firewall is off and nothing was opened
    };

    void reconcile();
    void startOpening(const Pinhole& pinhole);
    void startRemoving(const Held& held);
    void opened(const Pinhole& pinhole, const UpnpResult& result);
    void refuse(const QString& reason);
    void setState(State state);

    std::unique_ptr<Alarm> m_renewal;
    std::optional<Pinhole> m_wanted;
    std::optional<Held> m_held;
    bool m_refused = false;  // the router would not open m_wanted
    bool m_checkDue = false; // ask the router again even though it holds the pinhole or refused it
    QString m_refusal;
    QString m_toldRefusal; // as stateChanged() last told it
    // The one exchange with the router under way, if any.
    std::unique_ptr<BlockingCall<UpnpResult>> m_upnp;
    UpnpControl m_control; // where the router's firewall control answered last
    State m_state = State::Off;
};
