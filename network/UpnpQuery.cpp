// The UPnP query's thread: the router known from the last time, or a discovery, and its GetExternalIPAddress.
#include "network/UpnpQuery.h"

namespace {

UpnpAnswer ask(const QByteArray& localAddress, const UpnpControl& known) {
    if (!known.isEmpty()) {
        // An error code from the router, such as 501, also counts as answered: it returns a null
        // address with `known` and skips the discovery. Only a negative library error goes on.
        if (const UpnpExternalAddress answer = externalAddress(known); answer.answered)
            return {answer.address, known};
    }
    const UpnpControl found = discoverGateway(localAddress);
    if (found.isEmpty())
        return {};
    const UpnpExternalAddress answer = externalAddress(found);
    // Without an answer the found control is dropped too, so a non-empty control means its router
    // answered.
    return answer.answered ? UpnpAnswer{answer.address, found} : UpnpAnswer{};
}

} // namespace

UpnpQuery::UpnpQuery(QObject* parent)
    : QObject(parent)
    , m_call(this, [this](const UpnpAnswer& answer) { Q_EMIT finished(answer); }) {
    qRegisterMetaType<UpnpAnswer>();
}

UpnpQuery::~UpnpQuery() = default;

void UpnpQuery::start(const QString& localAddress, const UpnpControl& known) {
    // The lambda holds copies and no `this`, since the thread may outlive both the query and the
    // caller's arguments.
    m_call.start([localAddress = localAddress.toLatin1(), known] { return ask(localAddress, known); });
}
