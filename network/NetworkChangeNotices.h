// NetworkChangeNotices: the kernel's notices that an interface, an IPv4 address or an IPv4 route changed, and on
// request an IPv6 address or the IPv6 default route.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class NetworkChangeNotices : public QObject {
    Q_OBJECT
public:
    // Listens from now on, to IPv4 and the interfaces only. Where the kernel's notices cannot be had, says why once on
    // the log and never signals.
    explicit NetworkChangeNotices(QObject* parent = nullptr);
    ~NetworkChangeNotices() override;

    // While disabled, notices wait in the socket; the first arrival after enabling reports them all.
    void setEnabled(bool enabled);
    // Listens to IPv6 addresses and routes too, or no longer. A machine that links over IPv4 is not woken by the IPv6
    // network's own chatter (every router advertisement renews the addresses' lifetimes).
    void setIpv6(bool listen);

Q_SIGNALS:
    // One or more notices arrived that can change the machine's address; they have all been read.
    void arrived();

private:
    void readAll();

    int m_socket = -1;
    bool m_ipv6 = false;
    std::unique_ptr<QSocketNotifier> m_notifier; // goes before the socket closes
};
