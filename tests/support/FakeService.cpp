// The scripted loopback service used by the tests.
#include "support/FakeService.h"

#include "service/ServiceDomain.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Takes connections, gathers each request up to its empty line, records it with its sender, and
// plays back the scripted reply that its number selects. HTTP and TLS share this whole path, since
// a QSslServer is a QTcpServer; they differ in the server object and in the port that the
// service's URLs mean. Clients are led here by a resolver that swaps that port for the one really
// listened on. Replies are written from timers and socket signals, so they move on only while the
// event loop runs.
std::unique_ptr<QSslServer> tlsServer(const TlsIdentity& identity) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(identity.serverConfiguration());
    return server;
}

} // namespace

QString FakeService::webHost() {
    return QStringLiteral("www.") + ServiceDomain;
}

// 80 is the port that URLs mean, used only by the resolver; the server listens on `port`, where 0
// lets the system choose.
FakeService::FakeService(const QHostAddress& address, quint16 port)
    : FakeService(std::make_unique<QTcpServer>(), 80, address, port) {
}

FakeService::FakeService(const TlsIdentity& identity, const QHostAddress& address)
    : FakeService(tlsServer(identity), 443, address, 0) {
}

FakeService::FakeService(std::unique_ptr<QTcpServer> server, quint16 servicePort, const QHostAddress& address,
                         quint16 port)
    : m_server(std::move(server))
    , m_servicePort(servicePort) {
    // Keeps the list filled from the start, as serve() needs at least one reply to fall back on.
    m_replies = {reply("10")};
    // Not newConnection: a TLS connection is ready to be taken only once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    // qFatal() ends the test program, so a service that has been constructed is listening and
    // port() is valid.
    if (!m_server->listen(address, port))
        qFatal("FakeService cannot listen on %s", qPrintable(address.toString()));
}

// The list must not be empty. Replies are picked by the number of requests since the service
// began, not since this call: after two requests, the next one gets the new list's third reply.
void FakeService::setReplies(QList<FakeReply> replies) {
    m_replies = std::move(replies);
}

// No Content-Length is sent, so the body ends where the connection closes, which FakeReply does by
// default.
FakeReply FakeService::reply(const QByteArray& body, const QByteArray& statusLine) {
    return FakeReply{{statusLine + "\r\nContent-Type: text/plain\r\n\r\n" + body}};
}

FakeReply FakeService::redirection(const QByteArray& location, std::chrono::milliseconds pause) {
    return FakeReply{{"HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n"}, pause};
}

QByteArray FakeService::request(const QByteArray& path, const QByteArray& host) {
    return "GET " + path + " HTTP/1.0\r\n" + "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n" +
           "User-Agent: Mozilla/3.0 (compatible)\r\n" + "Host: " + host + "\r\n\r\n";
}

QList<QByteArray> FakeService::requestLines() const {
    QList<QByteArray> lines;
    for (const QByteArray& request : m_requests)
        lines << request.left(request.indexOf("\r\n"));
    return lines;
}

HttpClient::Resolver FakeService::resolver(const QStringList& alsoHere) const {
    // Holds a pointer to this service, which must therefore outlive the client's lookups. A host
    // that is not here gets an empty address list.
    return [this, alsoHere](const QString& host, quint16 port, const HttpClient::LookupDone& done) {
        const bool here = host == webHost() || alsoHere.contains(host);
        const QList<QHostAddress> addresses =
            here ? QList<QHostAddress>{m_server->serverAddress()} : QList<QHostAddress>{};
        // Answer later, as a real lookup does.
        QTimer::singleShot(0, [done, addresses, port, own = this->port(), servicePort = m_servicePort] {
            // With an HTTP service listening on 40001, port 80 becomes 40001 while 8080 stays
            // 8080.
            done(addresses, port == servicePort ? own : port);
        });
    };
}

void FakeService::attach(HttpClient& http, const QStringList& alsoHere) const {
    http.setResolver(resolver(alsoHere));
}

void FakeService::attachWith(HttpClient& http, const FakeService& secure, const QStringList& alsoHere) const {
    // Both resolvers are made now and kept in the client, so both services must outlive its use of
    // them.
    http.setResolver([plain = resolver(alsoHere), secure = secure.resolver(alsoHere)](
                         const QString& host, quint16 port, const HttpClient::LookupDone& done) {
        (port == 443 ? secure : plain)(host, port, done);
    });
    http.addCaCertificates({TestCertificates::instance().authority()});
}

void FakeService::serve(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) { m_bytesSent += written; });
    // One buffer for each connection, shared with the handler so that it lasts from one readyRead
    // to the next; a request may arrive in several pieces.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
        if (received->endsWith("\r\n\r\n"))
            return; // the request is complete; anything more is not ours to read
        *received += socket->readAll();
        if (!received->endsWith("\r\n\r\n"))
            return;
        // Counted before the request is added, so the first is 0. With three replies, the fifth
        // request has index 4 and gets reply 2, the last.
        const int index = static_cast<int>(m_requests.size());
        m_requests << *received;
        m_sources << socket->peerAddress();
        // A copy: a slot of requestReceived may replace the list of replies.
        const FakeReply reply = m_replies[std::min<qsizetype>(index, m_replies.size() - 1)];
        // Emitted before play() sets its first timer, so a slot runs before any byte of the reply
        // is written. Replies set in that slot count from the next request on.
        Q_EMIT requestReceived(index);
        play(socket, reply, 0);
    });
}

void FakeService::play(QTcpSocket* socket, const FakeReply& reply, qsizetype chunk) {
    // A reply without chunks comes here at once: with the defaults the client sees the connection
    // close without a byte.
    if (chunk == reply.chunks.size()) {
        if (!reply.endless.isEmpty())
            stream(socket, reply.endless);
        else if (reply.close)
            socket->disconnectFromHost();
        return;
    }
    // Even a pause of 0 goes through the event loop, so chunks are written in separate turns;
    // three chunks with a pause of 50 ms go out at about 50, 100 and 150 ms. The socket is the
    // timer's context, so the rest is dropped when the client leaves and the socket is deleted.
    QTimer::singleShot(reply.pause, socket, [this, socket, reply, chunk] {
        socket->write(reply.chunks[chunk]);
        play(socket, reply, chunk + 1);
    });
}

// A new copy is queued only when less than one is waiting, so that the service's own memory stays small however long
// it streams; the stream ends with the connection.
void FakeService::stream(QTcpSocket* socket, const QByteArray& bytes) {
    // With 1000 bytes to repeat, a copy is added when at most 999 wait, so no more than 1999 are
    // ever queued here.
    const auto refill = [socket, bytes] {
        if (socket->bytesToWrite() < bytes.size())
            socket->write(bytes);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    // The first copy has to be written by hand, as bytesWritten comes only after something was
    // sent.
    refill();
}
