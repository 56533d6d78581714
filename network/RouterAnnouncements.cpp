// The announcements' socket: bound to their port with address reuse, joined to their group on one interface.
#include "network/RouterAnnouncements.h"

#include "network/RouterAnnouncement.h"
#include "network/SystemNetwork.h"

#include <QNetworkDatagram>

RouterAnnouncements::RouterAnnouncements(QObject* parent)
    : QObject(parent) {
}

RouterAnnouncements::~RouterAnnouncements() = default;

QString RouterAnnouncements::listen(const QHostAddress& localAddress) {
    const QNetworkInterface interface = interfaceHolding(localAddress);
    if (m_socket && interface.isValid() && interface.index() == m_interfaceIndex)
        return {};
    stop();
    if (!interface.isValid())
        return QStringLiteral("no interface holds %1").arg(localAddress.toString());
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, RouterAnnouncementPort,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) ||
        !socket->joinMulticastGroup(QHostAddress(QLatin1String(RouterAnnouncementGroup)), interface))
        return socket->errorString();
    m_socket = std::move(socket);
    m_interfaceIndex = interface.index();
    connect(m_socket.get(), &QUdpSocket::readyRead, this, &RouterAnnouncements::readAll);
    return {};
}

void RouterAnnouncements::stop() {
    m_socket.reset();
    m_interfaceIndex = 0;
}

// A burst of announcements (a router sends NAT-PMP's and PCP's together, and repeats them) makes one signal a sender.
void RouterAnnouncements::readAll() {
    QList<QHostAddress> senders;
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (isRouterAnnouncement(datagram.data()) && !senders.contains(datagram.senderAddress()))
            senders.append(datagram.senderAddress());
    }
    for (const QHostAddress& sender : senders)
        Q_EMIT heard(sender);
}
