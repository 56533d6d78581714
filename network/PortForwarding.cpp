// The port mapping: NAT-PMP's map requests on the event loop, UPnP's AddPortMapping, GetSpecificPortMappingEntry and
// DeletePortMapping on a thread of their own, one exchange with the router at a time, in the order they were needed.
#include "network/PortForwarding.h"

#include "network/EventWait.h"
#include "network/NatPmpQuery.h"
#include "network/RouterLibraries.h"
#include "network/SystemNetwork.h"

#include <algorithm>
#include <miniupnpc/upnpcommands.h>

namespace {

using namespace std::chrono_literals;

constexpr int ConflictInMappingEntry = 718; // UPnP: another client holds the port
constexpr int OnlyPermanentLeasesSupported = 725;
// A router that takes only permanent leases is still checked this often.
constexpr std::chrono::seconds PermanentCheck = PortForwarding::Lifetime / 2;

QString natPmpRefusal(quint16 result) {
    switch (result) {
    case NatPmpAnswer::Refused:
        return QStringLiteral("the router refused it; another machine may hold the port");
    case NatPmpAnswer::NetworkFailure:
        return QStringLiteral("the router has no public address");
    case NatPmpAnswer::OutOfResources:
        return QStringLiteral("another machine holds the port, and the router has no other");
    default:
        return QStringLiteral("the router refused it (NAT-PMP result %1)").arg(result);
    }
}

} // namespace

// What a UPnP exchange came to.
struct PortForwarding::UpnpResult {
    UpnpControl control;       // where the router answered; empty when none did
    bool otherGateway = false; // one answered, but it is not the default route's gateway
    int code = -1;             // 0 done; a UPnP error code of the router's; negative when no answer came
    QString otherClient;       // the machine that holds the port, when another does
    bool permanent = false;    // the router took only a permanent lease
};

namespace {

struct Entry {
    int code = -1; // as GetSpecificPortMappingEntry answered
    QString client;
    quint16 port = 0;
};

Entry mappingEntry(const UpnpControl& control, const QByteArray& port) {
    char client[64] = {}, internalPort[16] = {}, description[128] = {}, enabled[16] = {}, lease[32] = {};
    Entry entry;
    entry.code = miniUpnpLibrary().call<decltype(UPNP_GetSpecificPortMappingEntry)>(
        "UPNP_GetSpecificPortMappingEntry", UPNPCOMMAND_UNKNOWN_ERROR, control.url.constData(),
        control.serviceType.constData(), port.constData(), "TCP", nullptr, client, internalPort, description, enabled,
        lease);
    entry.client = QString::fromLatin1(client);
    entry.port = QByteArray(internalPort).toUShort();
    return entry;
}

// The router known from the last time, or else the one a discovery finds, if it is the default route's gateway: only
// that router may be asked to forward to this machine.
PortForwarding::UpnpResult findRouter(const QByteArray& localAddress, const UpnpControl& known,
                                      const QHostAddress& gateway, const QByteArray& port, Entry& entry) {
    PortForwarding::UpnpResult result;
    result.control = known;
    if (!known.isEmpty())
        entry = mappingEntry(known, port);
    if (known.isEmpty() || entry.code < 0) {
        result.control = discoverGateway(localAddress);
        if (result.control.isEmpty())
            return result;
        if (gateway.isNull() || !result.control.host().isEqual(gateway)) {
            result.otherGateway = true;
            return result;
        }
        entry = mappingEntry(result.control, port);
    }
    result.code = entry.code < 0 ? entry.code : 0;
    return result;
}

PortForwarding::UpnpResult ensureOverUpnp(const QByteArray& localAddress, const UpnpControl& known,
                                          const QHostAddress& gateway, quint16 port, const QByteArray& description) {
    const QByteArray portText = QByteArray::number(port);
    Entry entry;
    PortForwarding::UpnpResult result = findRouter(localAddress, known, gateway, portText, entry);
    if (result.control.isEmpty() || result.otherGateway || result.code < 0)
        return result;
    if (entry.code == 0 && (entry.client != QLatin1String(localAddress) || entry.port != port)) {
        result.code = ConflictInMappingEntry;
        result.otherClient = entry.client;
        return result;
    }
    // New, or ours already, which a new lease renews.
    const auto add = [&](const char* lease) {
        return miniUpnpLibrary().call<decltype(UPNP_AddPortMapping)>(
            "UPNP_AddPortMapping", UPNPCOMMAND_UNKNOWN_ERROR, result.control.url.constData(),
            result.control.serviceType.constData(), portText.constData(), portText.constData(),
            localAddress.constData(), description.constData(), "TCP", nullptr, lease);
    };
    const QByteArray lease = QByteArray::number(qint64(PortForwarding::Lifetime.count()));
    result.code = add(lease.constData());
    if (result.code == OnlyPermanentLeasesSupported) {
        result.permanent = true;
        result.code = add("0");
    }
    return result;
}

// Only a mapping that is this machine's: another machine's that took the port meanwhile stays.
PortForwarding::UpnpResult removeOverUpnp(const QByteArray& localAddress, const UpnpControl& known,
                                          const QHostAddress& gateway, quint16 port) {
    const QByteArray portText = QByteArray::number(port);
    Entry entry;
    PortForwarding::UpnpResult result = findRouter(localAddress, known, gateway, portText, entry);
    if (result.control.isEmpty() || result.otherGateway || result.code < 0)
        return result;
    if (entry.code == 0 && entry.client == QLatin1String(localAddress) && entry.port == port)
        result.code = miniUpnpLibrary().call<decltype(UPNP_DeletePortMapping)>(
            "UPNP_DeletePortMapping", UPNPCOMMAND_UNKNOWN_ERROR, result.control.url.constData(),
            result.control.serviceType.constData(), portText.constData(), "TCP", nullptr);
    return result;
}

} // namespace

PortForwarding::PortForwarding(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_renewal(clock.alarm([this] { checkRouter(); })) {
}

PortForwarding::~PortForwarding() {
    delete m_natPmp;
}

void PortForwarding::hold(quint16 port, const QHostAddress& localAddress) {
    const Mapping wanted{port, localAddress};
    if (m_wanted == wanted)
        return;
    m_wanted = wanted;
    m_refused = false;
    m_checkDue = false;
    m_refusal.clear();
    m_renewal->cancel();
    abortNatPmpRequest();
    reconcile();
}

void PortForwarding::drop() {
    if (!m_wanted)
        return;
    m_wanted.reset();
    m_refused = false;
    m_checkDue = false;
    m_refusal.clear();
    m_renewal->cancel();
    abortNatPmpRequest();
    reconcile();
}

// A NAT-PMP request for a mapping that is no longer wanted need not be waited for: the router may have made it, so it
// counts as held, and its removal goes out at once.
void PortForwarding::abortNatPmpRequest() {
    if (!m_natPmp || m_natPmpStep->first != Step::Ensure)
        return;
    const Mapping asked = m_natPmpStep->second;
    delete m_natPmp;
    m_natPmp = nullptr;
    m_natPmpStep.reset();
    if (!m_held)
        m_held = Held{asked, Protocol::NatPmp, asked.port};
}

bool PortForwarding::isDropped() const {
    return !m_wanted && !m_held && !m_natPmp && !m_upnp;
}

bool PortForwarding::waitUntilDropped(std::chrono::milliseconds bound) {
    return runEventsUntil([this] { return isDropped(); }, bound);
}

void PortForwarding::checkRouter() {
    if (!m_wanted)
        return;
    m_checkDue = true;
    reconcile();
}

void PortForwarding::routerEpoch(quint32 epoch) {
    if (m_epoch.lostState(epoch, m_clock.now()) && m_held && m_held->protocol == Protocol::NatPmp)
        checkRouter();
}

void PortForwarding::follow(const RouterWatcher& router) {
    connect(&router, &RouterWatcher::routerEpoch, this, &PortForwarding::routerEpoch);
    // A router that comes back may have lost what it held while it was away.
    connect(&router, &RouterWatcher::statusChanged, this, [this, &router] {
        const RouterWatcher::Status before = std::exchange(m_routerStatus, router.status());
        const bool answers =
            m_routerStatus == RouterWatcher::Status::NatPmp || m_routerStatus == RouterWatcher::Status::Upnp;
        const bool answered = before == RouterWatcher::Status::NatPmp || before == RouterWatcher::Status::Upnp;
        if (answers && !answered)
            checkRouter();
        if (!answers)
            m_epoch.forget();
    });
    m_routerStatus = router.status();
}

// One step at a time, each once the one before has ended: what is held but no longer wanted goes first, then what is
// wanted is asked for (or renewed).
void PortForwarding::reconcile() {
    if (m_natPmp || m_upnp) {
        if (!m_wanted)
            setState(State::Removing);
        else if ((!m_held || !(m_held->mapping == *m_wanted)) && !m_refused)
            setState(State::Asking);
        return;
    }
    if (m_held && (!m_wanted || !(m_held->mapping == *m_wanted) || m_held->publicPort != m_held->mapping.port)) {
        // A refusal already told stays while what came of asking again is removed; a new one is told once it is.
        const bool toldAlready = m_state == State::Refused && m_refused && m_refusal == m_toldRefusal;
        if (!toldAlready)
            setState(m_wanted ? State::Asking : State::Removing);
        // NAT-PMP removes only what was asked for from the address the request comes from: one to the machine's
        // former address is asked of UPnP, which a router that does not insist on that takes from any address.
        const bool moved = m_wanted && !m_held->mapping.localAddress.isEqual(m_wanted->localAddress);
        if (m_held->protocol == Protocol::Upnp || moved)
            startUpnp(Step::Remove, m_held->mapping);
        else
            startNatPmp(Step::Remove, m_held->mapping);
        return;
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
    if (m_held && m_held->protocol == Protocol::Upnp)
        startUpnp(Step::Ensure, *m_wanted);
    else
        startNatPmp(Step::Ensure, *m_wanted);
}

void PortForwarding::startNatPmp(Step step, const Mapping& mapping) {
    m_natPmp = new NatPmpQuery(this);
    m_natPmpStep = {step, mapping};
    connect(m_natPmp, &NatPmpQuery::finished, this,
            [this, step, mapping](const NatPmpAnswer& answer) { natPmpFinished(step, mapping, answer); });
    m_natPmp->startMapping(mapping.port, step == Step::Ensure ? quint32(Lifetime.count()) : 0);
}

void PortForwarding::startUpnp(Step step, const Mapping& mapping) {
    m_upnp = std::make_unique<BlockingCall<UpnpResult>>(
        this, [this, step, mapping](const UpnpResult& result) { upnpFinished(step, mapping, result); });
    // Read here, not on the thread: the default route as it is when the step is asked for.
    const QHostAddress gateway = readDefaultGateway();
    const QByteArray localAddress = mapping.localAddress.toString().toLatin1();
    m_upnp->start([step, localAddress, known = m_upnpControl, gateway, port = mapping.port,
                   description = m_description.toUtf8()] {
        return step == Step::Ensure ? ensureOverUpnp(localAddress, known, gateway, port, description)
                                    : removeOverUpnp(localAddress, known, gateway, port);
    });
}

void PortForwarding::natPmpFinished(Step step, const Mapping& mapping, const NatPmpAnswer& answer) {
    m_natPmp->deleteLater();
    m_natPmp = nullptr;
    m_natPmpStep.reset();
    if (answer.answered)
        m_epoch.lostState(answer.epoch, m_clock.now()); // this answer comes after anything it could show was lost
    if (step == Step::Remove) {
        m_held.reset(); // removed, or as far as can be: unanswered, it lapses with its lifetime
        return reconcile();
    }
    const bool speaksNatPmp = answer.answered && answer.result != NatPmpAnswer::UnsupportedVersion &&
                              answer.result != NatPmpAnswer::UnsupportedOpcode;
    if (!speaksNatPmp)
        return startUpnp(Step::Ensure, mapping);
    m_natPmpAnswered = true;
    if (answer.result != NatPmpAnswer::Success || answer.lifetime == 0) {
        m_held.reset();
        refuse(natPmpRefusal(answer.result));
        return reconcile();
    }
    const Held held{mapping, Protocol::NatPmp, answer.publicPort};
    if (answer.publicPort != mapping.port) {
        m_held = held; // removed at once: it leads no visitor to the server
        refuse(QStringLiteral("the router offered port %1 instead, which visitors do not use").arg(answer.publicPort));
        return reconcile();
    }
    holdUntilRenewal(held, std::chrono::seconds(answer.lifetime));
}

void PortForwarding::upnpFinished(Step step, const Mapping& mapping, const UpnpResult& result) {
    m_upnp.reset(); // its answer has come: nothing else can
    if (!result.control.isEmpty() && !result.otherGateway)
        m_upnpControl = result.control;
    if (step == Step::Remove) {
        m_held.reset();
        return reconcile();
    }
    if (result.code == 0)
        return holdUntilRenewal(Held{mapping, Protocol::Upnp, mapping.port},
                                result.permanent ? PermanentCheck : Lifetime);
    m_held.reset();
    if (result.otherGateway)
        refuse(QStringLiteral("the UPnP router that answered is not the default route's gateway"));
    else if ((result.control.isEmpty() || result.code < 0) && m_natPmpAnswered)
        refuse(QStringLiteral("the router did not answer in time"));
    else if (result.control.isEmpty() || result.code < 0)
        refuse(QStringLiteral("the router answers neither NAT-PMP nor UPnP"));
    else if (result.code == ConflictInMappingEntry && m_formerAddresses.contains(result.otherClient))
        refuse(QStringLiteral("the router still forwards it to this machine's former address (%1), until that lapses")
                   .arg(result.otherClient));
    else if (result.code == ConflictInMappingEntry)
        refuse(result.otherClient.isEmpty()
                   ? QStringLiteral("another machine holds the port")
                   : QStringLiteral("another machine (%1) holds the port").arg(result.otherClient));
    else
        refuse(QStringLiteral("the router refused it: ") + upnpErrorText(result.code));
    reconcile();
}

void PortForwarding::holdUntilRenewal(const Held& held, std::chrono::seconds granted) {
    m_held = held;
    m_formerAddresses.insert(held.mapping.localAddress.toString());
    m_refused = false;
    m_refusal.clear();
    if (m_wanted && held.mapping == *m_wanted)
        m_renewal->set(std::max<std::chrono::milliseconds>(granted / 2, 1s));
    reconcile();
}

// Asked again at the time a renewal would come: what stood in the way (another machine's mapping, a former one of
// this machine's) may have lapsed by then.
void PortForwarding::refuse(const QString& reason) {
    m_refused = true;
    m_refusal = reason;
    if (m_wanted)
        m_renewal->set(Lifetime / 2);
}

void PortForwarding::setState(State state) {
    if (state == m_state && m_refusal == m_toldRefusal)
        return;
    m_state = state;
    m_toldRefusal = m_refusal;
    Q_EMIT stateChanged();
}

QString PortForwarding::text() const {
    const quint16 asked = port();
    switch (m_state) {
    case State::Asking:
        return QStringLiteral("port %1: asking the router to forward it").arg(asked);
    case State::Held:
        return QStringLiteral("port %1 forwarded").arg(asked);
    case State::Refused:
        return QStringLiteral("port %1 not forwarded: %2").arg(asked).arg(m_refusal);
    case State::Off:
    case State::Removing:
        break;
    }
    return {};
}
