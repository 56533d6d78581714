// NatPmpQuery: one NAT-PMP request to the router on the default route (through libnatpmp), the router's public address
// or a mapping of a TCP port, its answer and its retries read on the event loop, so that nothing waits for the router.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <natpmp.h>

// What the router said, if it said anything.
struct NatPmpAnswer {
    // NAT-PMP's result codes (RFC 6886, section 3.5).
    enum Result : quint16 {
        Success = 0,
        UnsupportedVersion = 1,
        Refused = 2,
        NetworkFailure = 3, // for the public address: the router has none
        OutOfResources = 4,
        UnsupportedOpcode = 5,
    };

    bool answered = false; // false when the request could not be sent, or no answer came
    quint16 result = Success;
    quint32 epoch = 0;          // the router's seconds since its mappings began
    QHostAddress publicAddress; // a public address request's: 0.0.0.0 when the router gave none
    quint16 privatePort = 0;    // a mapping's
    quint16 publicPort = 0;
    quint32 lifetime = 0; // seconds; 0 for a removed mapping
};
Q_DECLARE_METATYPE(NatPmpAnswer)

class NatPmpQuery : public QObject {
    Q_OBJECT
public:
    // libnatpmp sends again after 250 ms, 500 ms, 1 s, 2 s, ...: a public address request goes at most 4 times
    // (3.75 s before it counts as unanswered), a mapping at most 6 (15.75 s), as a router that speaks NAT-PMP may
    // take seconds to find a port for it.
    static constexpr int PublicAddressSends = 4;
    static constexpr int MappingSends = 6;

    explicit NatPmpQuery(QObject* parent = nullptr);
    ~NatPmpQuery() override;

    // Sends the request to the gateway of the default route; finished() follows from the event loop. One request a
    // query.
    void start();
    // Asks the router to forward TCP on `port` of its public address to the same port of the address this request comes
    // from, for `lifetime` seconds; a lifetime of 0 removes that mapping.
    void startMapping(quint16 port, quint32 lifetime);
    // Where the request went; null before a start and when there is no gateway.
    const QHostAddress& gateway() const { return m_gateway; }

Q_SIGNALS:
    // The last thing the query does: a slot may delete it (with deleteLater()).
    void finished(const NatPmpAnswer& answer);

private:
    bool open();
    void finishLater();
    void read();
    void retryDue();
    void scheduleRetry();
    void finish(const NatPmpAnswer& answer);

    natpmp_t m_natpmp{};
    bool m_open = false;
    int m_maximumSends = PublicAddressSends;
    QHostAddress m_gateway;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
};
