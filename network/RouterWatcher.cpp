// The router watcher's questions (NAT-PMP first, then UPnP), what it makes of their answers, and when it asks again.
#include "network/RouterWatcher.h"

#include "network/AddressWatcher.h"
#include "network/NatPmpQuery.h"
#include "network/PrivateAddress.h"

#include <algorithm>
#include <utility>

namespace {

using namespace std::chrono_literals;

// A router that answers only UPnP announces nothing, so it is asked this often; and so is one whose announcements
// cannot be heard here.
constexpr std::chrono::milliseconds ReaskInterval = 30s;
// While no router answers: the program's refresh, and the questions that find the router when it comes back, the
// first after 30 s, each wait twice the last, up to 5 minutes.
constexpr std::chrono::milliseconds RefreshInterval = 30min;
constexpr std::chrono::milliseconds FirstRetry = 30s;
constexpr std::chrono::milliseconds LongestRetry = 5min;

std::chrono::milliseconds retryAfter(int unanswered) {
    std::chrono::milliseconds wait = FirstRetry;
    for (int i = 1; i < unanswered && wait < LongestRetry; ++i)
        wait *= 2;
    return std::min(wait, LongestRetry);
}

} // namespace

RouterWatcher::RouterWatcher(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_askAlarm(clock.alarm([this] { askRouter(); }))
    , m_refreshAlarm(clock.alarm([this] {
        m_refreshAlarm->set(RefreshInterval);
        Q_EMIT refreshDue();
    })) {
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, &RouterWatcher::askRouter);
    connect(&m_announcements, &RouterAnnouncements::heard, this, &RouterWatcher::announcementHeard);
}

RouterWatcher::~RouterWatcher() {
    stopAsking();
}

void RouterWatcher::start() {
    if (m_started)
        return;
    m_started = true;
    restart();
}

void RouterWatcher::follow(const AddressWatcher& addresses) {
    connect(&addresses, &AddressWatcher::statusChanged, this,
            [this, &addresses] { setLocalAddress(addresses.ipv4Address()); });
    connect(&addresses, &AddressWatcher::networkChanged, this, &RouterWatcher::networkChanged);
    setLocalAddress(addresses.ipv4Address());
}

void RouterWatcher::setLocalAddress(const QString& address) {
    if (address == m_localAddress)
        return;
    m_localAddress = address;
    if (m_started)
        restart();
}

bool RouterWatcher::isBehindRouter() const {
    return m_started && isPrivateAddress(QHostAddress(m_localAddress));
}

// What was learnt behind another local address no longer holds.
void RouterWatcher::restart() {
    stopAsking();
    m_announcements.stop();
    m_unanswered = 0;
    m_noneSince.reset();
    m_gateway.clear();
    m_upnpControl = {};
    m_lastKnown.clear();
    const bool notPrivate = !m_localAddress.isEmpty() && !isPrivateAddress(QHostAddress(m_localAddress));
    setState(notPrivate ? Status::NotPrivate : Status::Unknown, {});
    if (!isBehindRouter())
        return;
    listen();
    askRouter();
}

void RouterWatcher::stopAsking() {
    m_askAlarm->cancel();
    m_refreshAlarm->cancel();
    m_soon.stop();
    m_askAgain = false;
    delete m_natPmp; // never from one of its signals: those hand it to deleteLater() first
    m_natPmp = nullptr;
    dropUpnp();
}

// Deleted, not left to deleteLater(): an answer it has already posted is dropped with it, and none can come later.
void RouterWatcher::dropUpnp() {
    delete m_upnp;
    m_upnp = nullptr;
    m_upnpOutdated = false;
}

void RouterWatcher::networkChanged() {
    if (!isBehindRouter())
        return;
    listen(); // the local address may have moved to another interface
    askSoon();
}

void RouterWatcher::askSoon() {
    if (!m_soon.isActive())
        m_soon.start();
}

// NAT-PMP is asked at once, beside a UPnP question under way: a router that announces its changes answers NAT-PMP
// within milliseconds, where UPnP's discovery takes seconds. The UPnP question runs on, so that a router that speaks
// only UPnP is found however often the network changes.
void RouterWatcher::askRouter() {
    if (!isBehindRouter())
        return;
    if (m_upnp)
        m_upnpOutdated = true;
    if (m_natPmp) {
        m_askAgain = true; // its answer may be older than the reason to ask
        return;
    }
    m_askAlarm->cancel();
    m_soon.stop();
    m_natPmp = new NatPmpQuery(this);
    connect(m_natPmp, &NatPmpQuery::finished, this, &RouterWatcher::natPmpFinished);
    m_natPmp->start();
    m_gateway = m_natPmp->gateway();
}

void RouterWatcher::natPmpFinished(const NatPmpAnswer& answer) {
    m_natPmp->deleteLater();
    m_natPmp = nullptr;
    if (answer.answered)
        Q_EMIT routerEpoch(answer.epoch);
    const bool askAgain = std::exchange(m_askAgain, false);
    const bool hasAddress = answer.answered && answer.result == NatPmpAnswer::Success;
    // Result 3 (network failure) is what a router says when it has no public address of its own.
    const bool hasNone = answer.answered && (answer.result == NatPmpAnswer::NetworkFailure ||
                                             (hasAddress && !isPublicRouterAddress(answer.publicAddress)));
    if (hasNone || (hasAddress && isPublicRouterAddress(answer.publicAddress))) {
        dropUpnp(); // the router answered: UPnP has nothing to add
        if (hasNone)
            answeredNoPublicAddress();
        else
            answered(answer.publicAddress, Status::NatPmp);
        if (askAgain)
            askSoon();
        return;
    }
    // A router between two addresses answers none; one announced meanwhile is asked for now, not after UPnP.
    if (askAgain)
        askRouter();
    if (!m_upnp) {
        m_upnp = new UpnpQuery(this);
        connect(m_upnp, &UpnpQuery::finished, this, &RouterWatcher::upnpFinished);
        m_upnp->start(m_localAddress, m_upnpControl);
    }
}

void RouterWatcher::upnpFinished(const UpnpAnswer& answer) {
    m_upnp->deleteLater();
    m_upnp = nullptr;
    m_upnpControl = answer.control;
    const bool outdated = std::exchange(m_upnpOutdated, false);
    if (answer.control.isEmpty())
        unanswered();
    else if (isPublicRouterAddress(answer.publicAddress))
        answered(answer.publicAddress, Status::Upnp);
    else
        answeredNoPublicAddress();
    // Asked for while it was under way: asked again, unless a NAT-PMP question under way will ask UPnP anew should it
    // get no answer.
    if (outdated && !m_natPmp)
        askSoon();
}

void RouterWatcher::answered(const QHostAddress& publicAddress, Status via) {
    const QString address = publicAddress.toString();
    const bool changed = !m_lastKnown.isEmpty() && address != m_lastKnown;
    m_lastKnown = address;
    m_unanswered = 0;
    m_noneSince.reset();
    m_refreshAlarm->cancel();
    if (via == Status::Upnp || !m_announcements.isListening())
        m_askAlarm->set(ReaskInterval);
    else
        m_askAlarm->cancel(); // one set by a UPnP answer that came first
    setState(via, address);
    if (changed)
        Q_EMIT publicAddressChanged();
}

// The first such answer is asked again after ConfirmWait, and counts only once it still holds then: the status stays
// as it was meanwhile. Once it counts, the router is asked again as one that does not answer is.
void RouterWatcher::answeredNoPublicAddress() {
    const std::chrono::milliseconds now = m_clock.now();
    if (!m_noneSince)
        m_noneSince = now;
    if (now - *m_noneSince < ConfirmWait) {
        m_askAlarm->set(ConfirmWait - (now - *m_noneSince));
        return;
    }
    ++m_unanswered;
    if (!m_refreshAlarm->isSet())
        m_refreshAlarm->set(RefreshInterval);
    m_askAlarm->set(retryAfter(m_unanswered));
    // An address that comes later is a change: the one the service saw was the provider's, or the other router's.
    m_lastKnown = QStringLiteral("0.0.0.0");
    setState(Status::NoPublicAddress, {});
}

void RouterWatcher::unanswered() {
    ++m_unanswered;
    m_noneSince.reset();
    if (!m_refreshAlarm->isSet())
        m_refreshAlarm->set(RefreshInterval);
    m_askAlarm->set(retryAfter(m_unanswered));
    setState(Status::NoRouter, {});
}

// Only the gateway's announcements count, so that another machine on the network cannot make this one ask its router
// over and over.
void RouterWatcher::announcementHeard(const QHostAddress& sender) {
    if (!m_gateway.isNull() && sender.isEqual(m_gateway))
        askRouter();
}

void RouterWatcher::listen() {
    const QString failure = m_announcements.listen(QHostAddress(m_localAddress));
    if (!failure.isEmpty() && !m_listenFailureLogged) {
        qWarning("The router's announcements cannot be heard, so it is asked every 30 seconds: %s",
                 qUtf8Printable(failure));
        m_listenFailureLogged = true;
    }
}

void RouterWatcher::setState(Status status, const QString& publicAddress) {
    if (status == m_status && publicAddress == m_publicAddress)
        return;
    m_status = status;
    m_publicAddress = publicAddress;
    Q_EMIT statusChanged();
}

bool isPublicRouterAddress(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv4Protocol || isPrivateAddress(address) || address.isLoopback() ||
        address.isLinkLocal() || address.isMulticast() || address.isBroadcast())
        return false;
    const quint32 first = address.toIPv4Address() >> 24;
    return first != 0 && first < 240; // "this network" and the reserved addresses are no one's
}

QString noPublicAddressReason() {
    return QStringLiteral("the router has none of its own: a provider's shared address, or a second router before it, "
                          "so visitors cannot reach this server over IPv4");
}

QString publicAddressText(RouterWatcher::Status status, const QString& publicAddress, const QString& localAddress) {
    switch (status) {
    case RouterWatcher::Status::NatPmp:
    case RouterWatcher::Status::Upnp:
        return publicAddress;
    case RouterWatcher::Status::NotPrivate:
        return localAddress;
    case RouterWatcher::Status::NoRouter:
        return QStringLiteral("the router does not tell it");
    case RouterWatcher::Status::NoPublicAddress:
        return QStringLiteral("no public address: ") + noPublicAddressReason();
    case RouterWatcher::Status::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}
