// UpnpQuery: the router's public address through UPnP IGD (GetExternalIPAddress of its WANIPConnection service, with
// libminiupnpc), asked on a thread of its own because the library blocks for its whole discovery and each request.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

// Where a router found by discovery answers, so that the next query can ask it without discovering it again.
struct UpnpControl {
    QByteArray url;         // the control URL of its WANIPConnection service
    QByteArray serviceType; // that service's type, with its version

    bool isEmpty() const { return url.isEmpty(); }
};

class UpnpQuery : public QObject {
    Q_OBJECT
public:
    explicit UpnpQuery(QObject* parent = nullptr);
    // Does not wait for the thread: one still asking finishes on its own, and its answer goes nowhere.
    ~UpnpQuery() override;

    // Asks once, on a thread of its own: at `known` first when it is given, and when that gives no answer, the
    // routers that a discovery from `localAddress` finds. finished() follows from the event loop.
    void start(const QString& localAddress, const UpnpControl& known);

    // How many queries' threads are still running, of destroyed queries too; for tests.
    static int runningThreads();

Q_SIGNALS:
    // The router's public address and where the router answers; null and empty when no router answered. The last
    // thing the query does: a slot may delete it (with deleteLater()).
    void finished(const QHostAddress& publicAddress, const UpnpControl& control);

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> m_mailbox;
};
