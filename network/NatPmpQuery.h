// NatPmpQuery: one NAT-PMP request for the router's public address (through libnatpmp), its answer and its retries
// read on the event loop, so that nothing waits for the router.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <natpmp.h>

class NatPmpQuery : public QObject {
    Q_OBJECT
public:
    explicit NatPmpQuery(QObject* parent = nullptr);
    ~NatPmpQuery() override;

    // Sends the request to the gateway of the default route, once; finished() follows from the event loop.
    void start();
    // Where the request went; null before start() and when there is no gateway.
    const QHostAddress& gateway() const { return m_gateway; }

Q_SIGNALS:
    // The router's public address; null when the request could not be sent, the router answered with an error or
    // not at all. The last thing the query does: a slot may delete it (with deleteLater()).
    void finished(const QHostAddress& publicAddress);

private:
    void read();
    void retryDue();
    void scheduleRetry();
    void finish(const QHostAddress& publicAddress);

    natpmp_t m_natpmp{};
    bool m_open = false;
    QHostAddress m_gateway;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
};
