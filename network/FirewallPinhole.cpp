// The pinhole: GetFirewallStatus, AddPinhole, UpdatePinhole and DeletePinhole on a thread of their own, one exchange
// with the router at a time, in the order they were needed.
#include "network/FirewallPinhole.h"

#include "network/EventWait.h"
#include "network/RouterLibraries.h"
#include "network/SystemNetwork.h"

#include <miniupnpc/upnpcommands.h>

// What a UPnP exchange came to.
struct FirewallPinhole::UpnpResult {
    UpnpControl control;          // the router's firewall control; empty when none answered
    bool gatewayAnswered = false; // a gateway device answered, one without firewall control when `control` is empty
    int code = -1;                // 0 done; a UPnP error code of the router's; negative when no answer came
    bool firewallOff = false;     // nothing needs opening
    bool inboundAllowed = true;
    QByteArray id; // the pinhole's UniqueID, when one is open
};

namespace {

// The service names protocols by their IANA numbers; a pinhole is for TCP alone.
constexpr char Tcp[] = "6";
// From any host and any port of it.
constexpr char AnyHost[] = "";
constexpr char AnyPort[] = "0";

void askStatus(FirewallPinhole::UpnpResult& result) {
    int enabled = 1;
    int inboundAllowed = 1;
    result.code = miniUpnpLibrary().call<decltype(UPNP_GetFirewallStatus)>(
        "UPNP_GetFirewallStatus", UPNPCOMMAND_UNKNOWN_ERROR, result.control.url.constData(),
        result.control.serviceType.constData(), &enabled, &inboundAllowed);
    result.firewallOff = result.code == UPNPCOMMAND_SUCCESS && enabled == 0;
    result.inboundAllowed = result.code != UPNPCOMMAND_SUCCESS || inboundAllowed != 0;
}

// The firewall control known from the last time, or else the one that a discovery on the address's own link finds, and
// what its firewall lets in. The IPv6 default route's gateway is a link-local address, which the router's URLs do not
// name: unlike the port forwarding, no check against it can be made.
FirewallPinhole::UpnpResult firewallStatus(const QByteArray& address, const UpnpControl& known) {
    FirewallPinhole::UpnpResult result;
    result.control = known;
    if (!known.isEmpty())
        askStatus(result);
    if (known.isEmpty() || result.code < 0) {
        const UpnpGatewayServices found = discoverGatewayServices(address);
        result.gatewayAnswered = !found.connection.isEmpty();
        result.control = found.ipv6Firewall;
        result.code = -1;
        if (!result.control.isEmpty())
            askStatus(result);
    }
    return result;
}

FirewallPinhole::UpnpResult openOverUpnp(const QByteArray& address, const UpnpControl& known, quint16 port,
                                         const QByteArray& heldId) {
    FirewallPinhole::UpnpResult result = firewallStatus(address, known);
    if (result.control.isEmpty() || result.code != UPNPCOMMAND_SUCCESS || result.firewallOff || !result.inboundAllowed)
        return result;
    const char* url = result.control.url.constData();
    const char* serviceType = result.control.serviceType.constData();
    const QByteArray lease = QByteArray::number(qint64(FirewallPinhole::Lease.count()));
    // Renewed while the router still has it; one that it lost is opened again.
    if (!heldId.isEmpty() && miniUpnpLibrary().call<decltype(UPNP_UpdatePinhole)>(
                                 "UPNP_UpdatePinhole", UPNPCOMMAND_UNKNOWN_ERROR, url, serviceType, heldId.constData(),
                                 lease.constData()) == UPNPCOMMAND_SUCCESS) {
        result.id = heldId;
        return result;
    }
    char id[16] = {}; // a 16-bit number in words; the library writes at most 8 bytes
    result.code = miniUpnpLibrary().call<decltype(UPNP_AddPinhole)>(
        "UPNP_AddPinhole", UPNPCOMMAND_UNKNOWN_ERROR, url, serviceType, AnyHost, AnyPort, address.constData(),
        QByteArray::number(port).constData(), Tcp, lease.constData(), id);
    if (result.code == UPNPCOMMAND_SUCCESS)
        result.id = QByteArray(id);
    return result;
}

QString refusalOf(const FirewallPinhole::UpnpResult& result) {
    if (result.control.isEmpty() && result.gatewayAnswered)
        return QStringLiteral("the router offers no IPv6 firewall control");
    if (result.control.isEmpty())
        return QStringLiteral("no UPnP router answers over IPv6");
    if (result.code < 0)
        return QStringLiteral("the router did not answer in time");
    if (result.code != UPNPCOMMAND_SUCCESS)
        return QStringLiteral("the router refused it: ") + upnpErrorText(result.code);
    if (!result.inboundAllowed)
        return QStringLiteral("the router allows no inbound pinholes");
    return QStringLiteral("the router gave the pinhole no name to renew or remove it by");
}

} // namespace

FirewallPinhole::FirewallPinhole(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_renewal(clock.alarm([this] {
        m_checkDue = m_wanted.has_value();
        reconcile();
    })) {
}

FirewallPinhole::~FirewallPinhole() = default;

void FirewallPinhole::hold(quint16 port, const QHostAddress& address) {
    const Pinhole wanted{port, address};
    if (m_wanted == wanted)
        return;
    m_wanted = wanted;
    m_refused = false;
    m_checkDue = false;
    m_refusal.clear();
    m_renewal->cancel();
    reconcile();
}

void FirewallPinhole::drop() {
    if (!m_wanted)
        return;
    m_wanted.reset();
    m_refused = false;
    m_checkDue = false;
    m_refusal.clear();
    m_renewal->cancel();
    reconcile();
}

bool FirewallPinhole::isDropped() const {
    return !m_wanted && !m_held && !m_upnp;
}

bool FirewallPinhole::waitUntilDropped(std::chrono::milliseconds bound) {
    return runEventsUntil([this] { return isDropped(); }, bound);
}

// One step at a time, each once the one before has ended: a pinhole held but no longer wanted is removed first, then
// the one wanted is opened (or renewed). A UPnP request under way cannot be called back: it is waited for.
void FirewallPinhole::reconcile() {
    if (m_upnp) {
        if (!m_wanted)
            setState(State::Removing);
        else if ((!m_held || !(m_held->pinhole == *m_wanted)) && !m_refused)
            setState(State::Asking);
        return;
    }
    if (m_held && (!m_wanted || !(m_held->pinhole == *m_wanted))) {
        if (m_held->id.isEmpty()) { // the firewall was off: nothing was opened
            m_held.reset();
            return reconcile();
        }
        setState(m_wanted ? State::Asking : State::Removing);
        return startRemoving(*m_held);
    }
    if (!m_wanted)
        return setState(State::Off);
    if (!m_checkDue && m_held)
        return setState(State::Held);
    if (!m_checkDue && m_refused)
        return setState(State::Refused);
    m_checkDue = false;
    // A refusal asked again stays as it is told until the router answers otherwise.
    if (!m_held && !m_refused)
        setState(State::Asking);
    startOpening(*m_wanted);
}

void FirewallPinhole::startOpening(const Pinhole& pinhole) {
    // The router lets visitors through to whichever address it is told: only to this machine's own.
    if (pinhole.address.protocol() != QAbstractSocket::IPv6Protocol || !interfaceHolding(pinhole.address).isValid()) {
        refuse(QStringLiteral("%1 is not an IPv6 address of this machine").arg(pinhole.address.toString()));
        // One held for the address while it was the machine's leads to nobody now: removed, not renewed.
        if (m_held && !m_held->id.isEmpty())
            return startRemoving(*m_held);
        m_held.reset();
        return reconcile();
    }
    m_upnp = std::make_unique<BlockingCall<UpnpResult>>(
        this, [this, pinhole](const UpnpResult& result) { opened(pinhole, result); });
    const QByteArray heldId = m_held ? m_held->id : QByteArray();
    m_upnp->start([address = pinhole.address.toString().toLatin1(), known = m_control, port = pinhole.port, heldId] {
        return openOverUpnp(address, known, port, heldId);
    });
}

// Removed, or as far as can be: a router that does not answer lets the pinhole lapse with its lease.
void FirewallPinhole::startRemoving(const Held& held) {
    m_upnp = std::make_unique<BlockingCall<UpnpResult>>(this, [this](const UpnpResult&) {
        m_upnp.reset();
        m_held.reset();
        reconcile();
    });
    m_upnp->start([control = held.control, id = held.id] {
        UpnpResult result;
        result.code = miniUpnpLibrary().call<decltype(UPNP_DeletePinhole)>(
            "UPNP_DeletePinhole", UPNPCOMMAND_UNKNOWN_ERROR, control.url.constData(), control.serviceType.constData(),
            id.constData());
        return result;
    });
}

void FirewallPinhole::opened(const Pinhole& pinhole, const UpnpResult& result) {
    m_upnp.reset(); // its answer has come: nothing else can
    if (!result.control.isEmpty())
        m_control = result.control;
    const bool open =
        result.code == UPNPCOMMAND_SUCCESS && result.inboundAllowed && (result.firewallOff || !result.id.isEmpty());
    // The answer may be for a pinhole no longer wanted: then what it opened is removed, and a refusal is not told.
    const bool wanted = m_wanted && pinhole == *m_wanted;
    if (!open) {
        m_held.reset();
        if (wanted)
            refuse(refusalOf(result));
        return reconcile();
    }
    m_held = Held{pinhole, result.control, result.id};
    if (wanted) {
        m_refused = false;
        m_refusal.clear();
        // Renewed at half the lease; with the firewall off, asked again as often, in case it is turned on.
        m_renewal->set(Lease / 2);
    }
    reconcile();
}

// Asked again at the time a renewal would come: the router's firewall, or its rules, may have changed by then.
void FirewallPinhole::refuse(const QString& reason) {
    m_refused = true;
    m_refusal = reason;
    if (m_wanted)
        m_renewal->set(Lease / 2);
}

void FirewallPinhole::setState(State state) {
    if (state == m_state && m_refusal == m_toldRefusal)
        return;
    m_state = state;
    m_toldRefusal = m_refusal;
    Q_EMIT stateChanged();
}

QString FirewallPinhole::text() const {
    const quint16 asked = port();
    switch (m_state) {
    case State::Asking:
        return QStringLiteral("port %1: asking the router to open it on its IPv6 firewall").arg(asked);
    case State::Held:
        return m_held && m_held->id.isEmpty()
                   ? QStringLiteral("port %1 open: the router's IPv6 firewall is off").arg(asked)
                   : QStringLiteral("port %1 opened on the router's IPv6 firewall").arg(asked);
    case State::Refused:
        return QStringLiteral("port %1 not opened on the router's IPv6 firewall: %2").arg(asked).arg(m_refusal);
    case State::Off:
    case State::Removing:
        break;
    }
    return {};
}
