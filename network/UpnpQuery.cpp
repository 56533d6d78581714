// The UPnP query's thread: discovery, the choice of a gateway device and its GetExternalIPAddress, and the answer
// posted back to the query while it still exists.
#include "network/UpnpQuery.h"

#include <QMetaObject>
#include <atomic>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How long discovery waits for routers to answer, for each of the searched types in turn while none has answered.
// Routers answer within a random part of the second that the search allows them (its MX), so the wait is twice that.
constexpr int DiscoveryWait = 2000;
// The gateway device, and its WANIPConnection service for routers that answer only a search for the service.
constexpr const char* SearchedTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                         "urn:schemas-upnp-org:service:WANIPConnection:1", nullptr};
// Stay on the local network (the standard's recommended TTL of SSDP searches).
constexpr unsigned char SearchTtl = 2;

std::atomic<int> running{0};

struct Answer {
    QHostAddress address;
    UpnpControl control;
};

QHostAddress externalAddress(const UpnpControl& control) {
    char text[64] = {}; // the library writes at most 16 bytes
    if (UPNP_GetExternalIPAddress(control.url.constData(), control.serviceType.constData(), text) !=
        UPNPCOMMAND_SUCCESS)
        return {};
    const QHostAddress address(QString::fromLatin1(text));
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toIPv4Address() != 0 ? address
                                                                                               : QHostAddress();
}

Answer discoverAndAsk(const QByteArray& localAddress) {
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(SearchedTypes, DiscoveryWait, localAddress.constData(), nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, SearchTtl, &error, 0);
    if (!devices)
        return {};
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    // 1: a gateway device that is connected, 2: one that says it is not (it may still know its address).
    const int found = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
    freeUPNPDevlist(devices);
    Answer answer;
    if (found == 1 || found == 2) {
        answer.control = {QByteArray(urls.controlURL), QByteArray(data.first.servicetype)};
        answer.address = externalAddress(answer.control);
    }
    if (found != 0)
        FreeUPNPUrls(&urls);
    return answer;
}

Answer ask(const QByteArray& localAddress, const UpnpControl& known) {
    if (!known.isEmpty()) {
        const QHostAddress address = externalAddress(known);
        if (!address.isNull())
            return {address, known};
    }
    Answer answer = discoverAndAsk(localAddress);
    if (answer.address.isNull())
        answer.control = {};
    return answer;
}

} // namespace

// What the thread and the query share: the query while it exists, cleared by its destructor.
struct UpnpQuery::Mailbox {
    std::mutex mutex;
    UpnpQuery* query = nullptr;

    void deliver(const Answer& answer) {
        const std::lock_guard lock(mutex);
        if (!query)
            return;
        // Runs on the query's thread; dropped unrun when the query is destroyed before.
        QMetaObject::invokeMethod(
            query, [query = query, answer] { Q_EMIT query->finished(answer.address, answer.control); },
            Qt::QueuedConnection);
    }
};

UpnpQuery::UpnpQuery(QObject* parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>()) {
    m_mailbox->query = this;
}

UpnpQuery::~UpnpQuery() {
    const std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->query = nullptr;
}

void UpnpQuery::start(const QString& localAddress, const UpnpControl& known) {
    ++running;
    try {
        std::thread([mailbox = m_mailbox, localAddress = localAddress.toLatin1(), known] {
            mailbox->deliver(ask(localAddress, known));
            --running;
        }).detach();
    } catch (const std::system_error&) {
        --running;
        m_mailbox->deliver({}); // no thread to be had: as if no router answered
    }
}

int UpnpQuery::runningThreads() {
    return running.load();
}
