// The NAT-PMP request: libnatpmp's non-blocking socket under a socket notifier, and a timer for its retries.
#include "network/NatPmpQuery.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <optional>
#include <unistd.h>

namespace {

// libnatpmp sends again after 250 ms, 500 ms, 1 s, 2 s, ... up to 9 times, over two minutes. A router that speaks
// NAT-PMP answers the first or second; after four sends (3.75 s) UPnP is asked instead. A router that does not speak
// it at all mostly says so at once (an ICMP port unreachable), which ends the query sooner.
constexpr int MaximumSends = 4;

// Until libnatpmp sends the pending request again (negative once that time has passed); none without a request.
std::optional<std::chrono::microseconds> untilRetry(natpmp_t& natpmp) {
    timeval remaining{};
    if (getnatpmprequesttimeout(&natpmp, &remaining) != 0)
        return std::nullopt;
    return std::chrono::seconds(remaining.tv_sec) + std::chrono::microseconds(remaining.tv_usec);
}

} // namespace

NatPmpQuery::NatPmpQuery(QObject* parent)
    : QObject(parent) {
    m_retry.setSingleShot(true);
    m_retry.setTimerType(Qt::PreciseTimer); // libnatpmp sends again only once the time has fully passed
    connect(&m_retry, &QTimer::timeout, this, &NatPmpQuery::retryDue);
}

NatPmpQuery::~NatPmpQuery() {
    m_notifier.reset(); // before its socket closes
    if (m_open)
        closenatpmp(&m_natpmp);
}

void NatPmpQuery::start() {
    m_natpmp.s = -1;
    if (initnatpmp(&m_natpmp, 0, 0) < 0) {
        // libnatpmp leaves its socket open when it finds no default route or cannot connect to the router.
        if (m_natpmp.s >= 0)
            ::close(m_natpmp.s);
        // Reported from the event loop all the same, so that the caller need not expect it during start().
        QMetaObject::invokeMethod(
            this, [this] { finish({}); }, Qt::QueuedConnection);
        return;
    }
    m_open = true;
    m_gateway = QHostAddress(ntohl(m_natpmp.gateway));
    if (sendpublicaddressrequest(&m_natpmp) < 0) {
        QMetaObject::invokeMethod(
            this, [this] { finish({}); }, Qt::QueuedConnection);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_natpmp.s, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &NatPmpQuery::read);
    scheduleRetry();
}

// An answer, or an error such as the router's "port unreachable", waits on the socket; on a retry's time, libnatpmp
// sends the request again.
void NatPmpQuery::read() {
    natpmpresp_t response{};
    const int result = readnatpmpresponseorretry(&m_natpmp, &response);
    if (result == NATPMP_TRYAGAIN) {
        scheduleRetry();
    } else if (result < 0 || response.type != NATPMP_RESPTYPE_PUBLICADDRESS) {
        finish({});
    } else {
        const QHostAddress address(ntohl(response.pnu.publicaddress.addr.s_addr));
        finish(address.toIPv4Address() != 0 ? address : QHostAddress()); // 0.0.0.0: the router has none
    }
}

void NatPmpQuery::retryDue() {
    const std::optional<std::chrono::microseconds> remaining = untilRetry(m_natpmp);
    if (remaining && *remaining > std::chrono::microseconds(0))
        scheduleRetry(); // early, by the timer's rounding
    else if (m_natpmp.try_number >= MaximumSends)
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

void NatPmpQuery::finish(const QHostAddress& publicAddress) {
    m_retry.stop();
    if (m_notifier)
        m_notifier->setEnabled(false);
    Q_EMIT finished(publicAddress);
}
