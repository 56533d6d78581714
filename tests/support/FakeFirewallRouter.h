// FakeFirewallRouter: a gateway device on this machine's IPv6 address that answers UPnP searches over IPv6 and tells
// of its WANIPv6FirewallControl service whatever a test sets, for the answers that miniupnpd never gives (a firewall
// that is off, inbound pinholes not allowed). It opens no pinhole: it refuses every other action.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUdpSocket>

class FakeFirewallRouter : public QObject {
    Q_OBJECT
public:
    // Listens at `address` (for its URLs and its description) and for searches on the interface that holds it.
    explicit FakeFirewallRouter(const QHostAddress& address);

    // Empty text when it listens, else why it cannot.
    QString listen();
    // What GetFirewallStatus answers.
    void setStatus(bool firewallEnabled, bool inboundPinholeAllowed);
    // The actions asked of its firewall control other than GetFirewallStatus, in order.
    const QList<QByteArray>& firewallActions() const { return m_firewallActions; }

private:
    void answerSearches();
    void serve(QTcpSocket* socket);
    QByteArray reply(const QByteArray& head);

    QHostAddress m_address;
    QUdpSocket m_ssdp;
    QTcpServer m_http;
    bool m_firewallEnabled = true;
    bool m_inboundPinholeAllowed = true;
    QList<QByteArray> m_firewallActions;
};
