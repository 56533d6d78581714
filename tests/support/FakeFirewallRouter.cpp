// The fake gateway device's search answers, description and SOAP replies.
#include "support/FakeFirewallRouter.h"

#include "network/SystemNetwork.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

// Plays a UPnP gateway as a control point meets it: a multicast search is answered with a URL, a
// GET on that URL fetches the description, and a POST to a control path from the description asks
// for an action. The HTTP server must listen before a search is answered, because the answer
// carries the port it was given. Each HTTP connection serves one request and is then closed. The
// status flags are read when a reply is built, so setStatus() counts from the next request on. All
// of it is driven by signals and needs a running event loop.
constexpr quint16 SsdpPort = 1900;
// A link-local group, which means something only together with an interface; listen() therefore
// joins it on the interface that holds the address.
constexpr char SsdpGroup[] = "ff02::c";
constexpr char DeviceType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
// Used in the description and again as the namespace of the status response, so that a client
// finds the same type in both.
constexpr char FirewallService[] = "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";

// The last part of the service's ID also makes its paths: "IP6FCtl" gives the control path
// /ctl/IP6FCtl, which reply() looks for by that text. Change the two together.
QByteArray service(const QByteArray& type, const QByteArray& control) {
    return "<service><serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:" + control +
           "</serviceId><controlURL>/ctl/" + control + "</controlURL><eventSubURL>/evt/" + control +
           "</eventSubURL><SCPDURL>/" + control + ".xml</SCPDURL></service>";
}

// A gateway device is known by its WANCommonInterfaceConfig; its WANIPConnection answers nothing, as one without an
// IPv4 connection would.
const QByteArray Description =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><deviceType>" +
    QByteArray(DeviceType) + "</deviceType><serviceList>" +
    service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", "CmnIfCfg") +
    service("urn:schemas-upnp-org:service:WANIPConnection:1", "IPConn") + service(FirewallService, "IP6FCtl") +
    "</serviceList></device></root>";

// The length is counted in bytes of the body alone, after the empty line.
QByteArray httpReply(const QByteArray& status, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray envelope(const QByteArray& body) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

} // namespace

FakeFirewallRouter::FakeFirewallRouter(const QHostAddress& address)
    : m_address(address) {
    connect(&m_ssdp, &QUdpSocket::readyRead, this, &FakeFirewallRouter::answerSearches);
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    connect(&m_http, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_http.nextPendingConnection())
            serve(socket);
    });
}

QString FakeFirewallRouter::listen() {
    const QNetworkInterface interface = interfaceHolding(m_address);
    if (!interface.isValid())
        return QStringLiteral("no interface holds %1").arg(m_address.toString());
    // No port is given, so the system picks a free one; answerSearches() reads it back with
    // serverPort().
    if (!m_http.listen(m_address))
        return m_http.errorString();
    // The socket must be bound before it can join a group. Sharing the port lets another UPnP
    // program on this machine hold 1900 at the same time.
    if (!m_ssdp.bind(QHostAddress::AnyIPv6, SsdpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) ||
        !m_ssdp.joinMulticastGroup(QHostAddress(QLatin1String(SsdpGroup)), interface))
        return m_ssdp.errorString();
    return {};
}

void FakeFirewallRouter::setStatus(bool firewallEnabled, bool inboundPinholeAllowed) {
    m_firewallEnabled = firewallEnabled;
    m_inboundPinholeAllowed = inboundPinholeAllowed;
}

void FakeFirewallRouter::answerSearches() {
    // Read until nothing is left: readyRead does not come again for later datagrams while one
    // stays unread.
    while (m_ssdp.hasPendingDatagrams()) {
        const QNetworkDatagram search = m_ssdp.receiveDatagram();
        // Other traffic, such as the NOTIFY announcements of real devices, reaches this port too
        // and gets no answer. What a search asks for is not looked at: each one is told of the
        // gateway device.
        if (!search.data().startsWith("M-SEARCH"))
            continue;
        const QByteArray location =
            "http://[" + m_address.toString().toLatin1() + "]:" + QByteArray::number(m_http.serverPort()) + "/root.xml";
        // makeReply() addresses the answer to the searcher's own address and port, not to the
        // group.
        m_ssdp.writeDatagram(search.makeReply(
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + QByteArray(DeviceType) + "\r\nUSN: uuid:fake::" +
            DeviceType + "\r\nEXT:\r\nSERVER: fake UPnP/1.1\r\nLOCATION: " + location + "\r\n\r\n"));
    }
}

// Reads the head and its body (as long as Content-Length says), answers, and closes.
void FakeFirewallRouter::serve(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // Peeking leaves the bytes in the socket, so each readyRead sees the request from its
        // start and no buffer of our own is needed.
        const QByteArray received = socket->peek(socket->bytesAvailable());
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        static const QRegularExpression length(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
        const QByteArray head = received.left(end);
        const QRegularExpressionMatch found = length.match(QString::fromLatin1(head));
        // A head of 150 bytes with "Content-Length: 300" is whole at 150 + 4 + 300 = 454 bytes,
        // the 4 being the empty line's. Without that header the body counts as 0 bytes, as for a
        // GET.
        if (received.size() < end + 4 + (found.hasMatch() ? found.captured(1).toInt() : 0))
            return;
        socket->readAll();
        socket->write(reply(head));
        // Closes only after the reply waiting in the socket has been written.
        socket->disconnectFromHost();
    });
}

QByteArray FakeFirewallRouter::reply(const QByteArray& head) {
    // The path is not looked at: any GET gets the description.
    if (head.startsWith("GET "))
        return httpReply("200 OK", Description);
    // Takes the word after the '#':
    // "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1#GetFirewallStatus" gives
    // GetFirewallStatus. Without a match the action is empty, and the request is refused below.
    static const QRegularExpression soapAction(QStringLiteral("(?i)soapaction:\\s*\"?[^#\"]*#(\\w+)"));
    const QString action = soapAction.match(QString::fromLatin1(head)).captured(1);
    // number() turns the flags into "1" or "0", both valid UPnP booleans.
    if (action == QLatin1String("GetFirewallStatus"))
        return httpReply("200 OK", envelope("<u:GetFirewallStatusResponse xmlns:u=\"" + QByteArray(FirewallService) +
                                            "\"><FirewallEnabled>" + QByteArray::number(m_firewallEnabled) +
                                            "</FirewallEnabled><InboundPinholeAllowed>" +
                                            QByteArray::number(m_inboundPinholeAllowed) +
                                            "</InboundPinholeAllowed></u:GetFirewallStatusResponse>"));
    // Only requests to the firewall's control path are recorded; those to the other two services
    // get the same refusal but leave no trace in firewallActions().
    if (head.startsWith("POST /ctl/IP6FCtl "))
        m_firewallActions << action.toLatin1();
    return httpReply("500 Internal Server Error",
                     envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                              "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>401</errorCode>"
                              "<errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault>"));
}
