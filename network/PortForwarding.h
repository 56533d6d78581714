// PortForwarding: asks the home router on the default route to forward TCP on one port of its public address to the
// same port of this machine's address, holds that mapping while asked to (renewed at half its lifetime, made again when
// the router has lost it) and removes it when told to. NAT-PMP first (RFC 6886), UPnP IGD where NAT-PMP gets no
// answer; nothing here waits for the router on the event loop's thread.
#pragma once

#include "network/BlockingCall.h"
#include "network/Clock.h"
#include "network/NatPmpEpoch.h"
#include "network/RouterWatcher.h"
#include "network/UpnpGateway.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class NatPmpQuery;
struct NatPmpAnswer;

class PortForwarding : public QObject {
    Q_OBJECT
public:
    enum class State {
        Off,      // nothing asked for, and nothing of this forwarding left on the router
        Asking,   // the router is being asked for the mapping
        Held,     // the router forwards the port
        Refused,  // the router did not (see refusal()); asked again when it comes back or restarts, or an hour later
        Removing, // nothing asked for; the router is being told to remove what it held
    };
    Q_ENUM(State)
    enum class Protocol { None, NatPmp, Upnp };
    Q_ENUM(Protocol)

    // What a UPnP exchange, on its own thread, came to.
    struct UpnpResult;

    // What is asked of the router; it grants what it likes, and the mapping is renewed at half of that.
    static constexpr std::chrono::seconds Lifetime{7200};

    // The clock times the renewals; the protocols' own time-outs are real time.
    explicit PortForwarding(Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Does not wait for the router: a mapping still held lapses at the end of its lifetime.
    ~PortForwarding() override;

    // The text a UPnP router lists the mapping under.
    void setDescription(const QString& description) { m_description = description; }

    // Asks for TCP on `port` of the router's public address to go to the same port of `localAddress`, which must be
    // this machine's own; a mapping held for another port or address is removed first.
    void hold(quint16 port, const QHostAddress& localAddress);
    // Removes whatever is held or asked for.
    void drop();
    // Runs the thread's events until the router has been told to remove the mapping (or has refused it), or `bound`
    // has passed; true when nothing is left to do.
    bool waitUntilDropped(std::chrono::milliseconds bound);
    bool isDropped() const;

    // The router may have lost the mapping (it came back, or restarted): asked again now, as a refusal is.
    void checkRouter();
    // An epoch that the router gave in another NAT-PMP answer; one that went back means that it lost the mapping.
    void routerEpoch(quint32 epoch);
    // Checks again as `router` hears the router restart or come back.
    void follow(const RouterWatcher& router);

    State state() const { return m_state; }
    // The port asked for; 0 when none is.
    quint16 port() const { return m_wanted ? m_wanted->port : 0; }
    // Over which protocol the mapping is held.
    Protocol protocol() const { return m_held ? m_held->protocol : Protocol::None; }
    // Why the router did not forward the port, in words.
    const QString& refusal() const { return m_refusal; }
    // "port 80 forwarded", "port 80 not forwarded: " and why, ...; empty while nothing is asked for.
    QString text() const;

Q_SIGNALS:
    // The state, or the refusal, changed. A slot must not throw.
    void stateChanged();

private:
    struct Mapping {
        quint16 port = 0;
        QHostAddress localAddress;
        bool operator==(const Mapping& other) const {
            return port == other.port && localAddress.isEqual(other.localAddress);
        }
    };
    // What the router may hold of this forwarding.
    struct Held {
        Mapping mapping;
        Protocol protocol = Protocol::None;
        quint16 publicPort = 0; // the port the router opened: unless it is the mapping's, the mapping is removed
    };
    enum class Step { Ensure, Remove };

    void reconcile();
    void startNatPmp(Step step, const Mapping& mapping);
    void startUpnp(Step step, const Mapping& mapping);
    void natPmpFinished(Step step, const Mapping& mapping, const NatPmpAnswer& answer);
    void upnpFinished(Step step, const Mapping& mapping, const UpnpResult& result);
    void abortNatPmpRequest();
    void holdUntilRenewal(const Held& held, std::chrono::seconds granted);
    void refuse(const QString& reason);
    void setState(State state);

    Clock& m_clock;
    std::unique_ptr<Alarm> m_renewal;
    QString m_description = QStringLiteral("port forwarding");
    std::optional<Mapping> m_wanted;
    std::optional<Held> m_held;
    bool m_refused = false;  // the router would not forward m_wanted
    bool m_checkDue = false; // ask the router again even though it holds the mapping or refused it
    QString m_refusal;
    QString m_toldRefusal; // as stateChanged() last told it
    NatPmpEpoch m_epoch;
    // The one exchange with the router under way, if any.
    NatPmpQuery* m_natPmp = nullptr;
    std::optional<std::pair<Step, Mapping>> m_natPmpStep;
    std::unique_ptr<BlockingCall<UpnpResult>> m_upnp;
    UpnpControl m_upnpControl;       // where a UPnP router answered last
    bool m_natPmpAnswered = false;   // a NAT-PMP router answered: one that goes silent has not stopped speaking it
    QSet<QString> m_formerAddresses; // this machine's addresses that the router forwarded to
    RouterWatcher::Status m_routerStatus = RouterWatcher::Status::Unknown;
    State m_state = State::Off;
};
