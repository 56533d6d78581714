// UpnpQuery: the router's public address through UPnP IGD (GetExternalIPAddress of its WANIPConnection service),
// asked on a thread of its own because the library blocks for its whole discovery and each request.
#pragma once

#include "network/BlockingCall.h"
#include "network/UpnpGateway.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

// What a query learnt.
struct UpnpAnswer {
    QHostAddress publicAddress; // an IPv4 address, when the router gave one (maybe a private one, or 0.0.0.0)
    UpnpControl control;        // where the router answered; empty when none did
};
Q_DECLARE_METATYPE(UpnpAnswer)

class UpnpQuery : public QObject {
    Q_OBJECT
public:
    explicit UpnpQuery(QObject* parent = nullptr);
    // Does not wait for the thread: one still asking finishes on its own, and its answer goes nowhere.
    ~UpnpQuery() override;

    // Asks once, on a thread of its own: at `known` first when it is given, and when that gives no answer, the
    // routers that a discovery from `localAddress` finds. finished() follows from the event loop.
    void start(const QString& localAddress, const UpnpControl& known);

    // How many UPnP calls' threads are still running, of destroyed queries too; for tests.
    static int runningThreads() { return blockingcall::running(); }

Q_SIGNALS:
    // The router's answer, where it answered. The last thing the query does: a slot may delete it (with deleteLater()).
    void finished(const UpnpAnswer& answer);

private:
    BlockingCall<UpnpAnswer> m_call;
};
