// The NAT-PMP request: libnatpmp's non-blocking socket under a socket notifier, and a timer for its retries.
#include "network/NatPmpQuery.h"

#include "network/RouterLibraries.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <optional>
#include <unistd.h>

namespace {

// Until libnatpmp sends the pending request again (negative once that time has passed); none without a request.
std::optional<std::chrono::microseconds> untilRetry(natpmp_t& natpmp) {
    timeval remaining{};
    if (natPmpLibrary().call<decltype(getnatpmprequesttimeout)>("getnatpmprequesttimeout", NATPMP_ERR_INVALIDARGS,
                                                                &natpmp, &remaining) != 0)
        return std::nullopt;
    return std::chrono::seconds(remaining.tv_sec) + std::chrono::microseconds(remaining.tv_usec);
}

// The result code of a router's answer that libnatpmp turned into an error; none where the router did not answer.
std::optional<quint16> routerResult(int error, const natpmpresp_t& response) {
    switch (error) {
    case NATPMP_ERR_UNSUPPORTEDVERSION:
        return NatPmpAnswer::UnsupportedVersion;
    case NATPMP_ERR_UNSUPPORTEDOPCODE:
        return NatPmpAnswer::UnsupportedOpcode;
    case NATPMP_ERR_NOTAUTHORIZED:
    case NATPMP_ERR_NETWORKFAILURE:
    case NATPMP_ERR_OUTOFRESOURCES:
    case NATPMP_ERR_UNDEFINEDERROR:
        return response.resultcode;
    default:
        return std::nullopt;
    }
}

} // namespace

NatPmpQuery::NatPmpQuery(QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<NatPmpAnswer>();
    m_retry.setSingleShot(true);
    m_retry.setTimerType(Qt::PreciseTimer); // libnatpmp sends again only once the time has fully passed
    connect(&m_retry, &QTimer::timeout, this, &NatPmpQuery::retryDue);
}

NatPmpQuery::~NatPmpQuery() {
    m_notifier.reset(); // before its socket closes
    if (m_open)
        natPmpLibrary().call<decltype(closenatpmp)>("closenatpmp", NATPMP_ERR_CLOSEERR, &m_natpmp);
}

bool NatPmpQuery::open() {
    m_natpmp.s = -1;
    const int opened =
        natPmpLibrary().call<decltype(initnatpmp)>("initnatpmp", NATPMP_ERR_SOCKETERROR, &m_natpmp, 0, in_addr_t{0});
    if (opened < 0) {
        // libnatpmp leaves its socket open when it finds no default route or cannot connect to the router.
        if (m_natpmp.s >= 0)
            ::close(m_natpmp.s);
        finishLater();
        return false;
    }
    m_open = true;
    m_gateway = QHostAddress(ntohl(m_natpmp.gateway));
    return true;
}

// Reported from the event loop all the same, so that the caller need not expect it during a start.
void NatPmpQuery::finishLater() {
    QMetaObject::invokeMethod(
        this, [this] { finish({}); }, Qt::QueuedConnection);
}

void NatPmpQuery::start() {
    m_maximumSends = PublicAddressSends;
    if (!open())
        return;
    if (natPmpLibrary().call<decltype(sendpublicaddressrequest)>("sendpublicaddressrequest", NATPMP_ERR_SENDERR,
                                                                 &m_natpmp) < 0)
        return finishLater();
    m_notifier = std::make_unique<QSocketNotifier>(m_natpmp.s, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &NatPmpQuery::read);
    scheduleRetry();
}

// The public port asked for is the private one, or 0 to remove, as RFC 6886 section 3.4 has it.
void NatPmpQuery::startMapping(quint16 port, quint32 lifetime) {
    m_maximumSends = MappingSends;
    if (!open())
        return;
    if (natPmpLibrary().call<decltype(sendnewportmappingrequest)>("sendnewportmappingrequest", NATPMP_ERR_SENDERR,
                                                                  &m_natpmp, NATPMP_PROTOCOL_TCP, port,
                                                                  lifetime == 0 ? quint16(0) : port, lifetime) < 0)
        return finishLater();
    m_notifier = std::make_unique<QSocketNotifier>(m_natpmp.s, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &NatPmpQuery::read);
    scheduleRetry();
}

// An answer, or an error such as the router's "port unreachable", waits on the socket; on a retry's time, libnatpmp
// sends the request again.
void NatPmpQuery::read() {
    natpmpresp_t response{};
    const int result = natPmpLibrary().call<decltype(readnatpmpresponseorretry)>(
        "readnatpmpresponseorretry", NATPMP_ERR_RECVFROM, &m_natpmp, &response);
    if (result == NATPMP_TRYAGAIN)
        return scheduleRetry();
    NatPmpAnswer answer;
    if (result < 0) {
        const std::optional<quint16> code = routerResult(result, response);
        answer.answered = code.has_value();
        answer.result = code.value_or(NatPmpAnswer::Success);
        answer.epoch = code ? response.epoch : 0; // read with the result, before libnatpmp looked at it
        return finish(answer);
    }
    answer.answered = true;
    answer.epoch = response.epoch;
    if (response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
        answer.publicAddress = QHostAddress(ntohl(response.pnu.publicaddress.addr.s_addr));
    } else if (response.type == NATPMP_RESPTYPE_TCPPORTMAPPING) {
        answer.privatePort = response.pnu.newportmapping.privateport;
        answer.publicPort = response.pnu.newportmapping.mappedpublicport;
        answer.lifetime = response.pnu.newportmapping.lifetime;
    } else {
        answer.answered = false; // not an answer to what this query asked
    }
    finish(answer);
}

void NatPmpQuery::retryDue() {
    const std::optional<std::chrono::microseconds> remaining = untilRetry(m_natpmp);
    if (remaining && *remaining > std::chrono::microseconds(0))
        scheduleRetry(); // early, by the timer's rounding
    else if (m_natpmp.try_number >= m_maximumSends)
        finish({});
    else
        read();
}

void NatPmpQuery::scheduleRetry() {
    const std::optional<std::chrono::microseconds> remaining = untilRetry(m_natpmp);
    if (!remaining) {
        finish({});
        return;
    }
    using namespace std::chrono;
    m_retry.start(ceil<milliseconds>(std::max(*remaining, microseconds(0))));
}

void NatPmpQuery::finish(const NatPmpAnswer& answer) {
    m_retry.stop();
    if (m_notifier)
        m_notifier->setEnabled(false);
    Q_EMIT finished(answer);
}
