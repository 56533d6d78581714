// NetworkChangeNotices: the kernel's notices that an interface, an IPv4 address or an IPv4 route changed.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class NetworkChangeNotices : public QObject {
    Q_OBJECT
public:
    // Listens from now on. Where the kernel's notices cannot be had, says why once on the log and never signals.
    explicit NetworkChangeNotices(QObject* parent = nullptr);
    ~NetworkChangeNotices() override;

    // While disabled, notices wait in the socket; the first arrival after enabling reports them all.
    void setEnabled(bool enabled);

Q_SIGNALS:
    // One or more notices arrived; they have all been read.
    void arrived();

private:
    void readAll();

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier; // goes before the socket closes
};
