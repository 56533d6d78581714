// RouterAnnouncements: listens for the announcements that routers multicast when their public address may have
// changed, on the interface of the machine's address.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>
#include <memory>

class RouterAnnouncements : public QObject {
    Q_OBJECT
public:
    // Not listening until listen().
    explicit RouterAnnouncements(QObject* parent = nullptr);
    ~RouterAnnouncements() override;

    // Listens on the interface that holds `localAddress`, sharing the port with other programs; when it already
    // listens there it changes nothing. Empty text when it listens, else why it cannot.
    QString listen(const QHostAddress& localAddress);
    // Not from a slot of heard(): that would destroy the socket that is being read.
    void stop();
    bool isListening() const { return m_socket != nullptr; }

Q_SIGNALS:
    // One or more announcements from `sender` arrived; everything waiting has been read.
    void heard(const QHostAddress& sender);

private:
    void readAll();

    std::unique_ptr<QUdpSocket> m_socket;
    int m_interfaceIndex = 0;
};
