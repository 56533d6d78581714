// The benchmarks' loopback service: reads a request to its empty line, streams the reply, closes.
#include "LoopbackServer.h"

#include "http/HttpClient.h"

#include <QMutexLocker>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {

constexpr qint64 ChunkBytes = 64 * 1024;
const QByteArray Header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

} // namespace

// Lives in the server's thread, as do its QTcpServer and sockets.
class Responder : public QObject {
public:
    // Made in the caller's thread and moved afterwards, so sockets are created only in listen(),
    // once the object is in its own thread.
    Responder(qint64 bodyBytes, const std::optional<TlsIdentity>& tls)
        : m_bodyBytes(bodyBytes)
        , m_tls(tls) {}

    // Starts listening on a free port of `address` and returns it.
    quint16 listen(const QHostAddress& address) {
        QTcpServer* server = m_tls ? tlsServer(*m_tls) : new QTcpServer(this);
        // A TLS connection is ready to be taken once its handshake is done, not when it arrives.
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = server->nextPendingConnection())
                serve(socket);
        });
        // No port is given, so the system picks a free one and serverPort() reads it back.
        if (!server->listen(address))
            qFatal("the loopback server cannot listen on %s", qPrintable(address.toString()));
        return server->serverPort();
    }

    // This and the getters below run in the caller's thread while answer() writes in the server's,
    // so each copies its value under the lock. Two calls may straddle a request and describe
    // different ones.
    QByteArray lastRequest() const {
        const QMutexLocker lock(&m_mutex);
        return m_lastRequest;
    }

    std::chrono::steady_clock::time_point lastArrival() const {
        const QMutexLocker lock(&m_mutex);
        return m_lastArrival;
    }

    QHostAddress lastSource() const {
        const QMutexLocker lock(&m_mutex);
        return m_lastSource;
    }

    int requests() const {
        const QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    // The configuration is set before listen() runs, so it holds from the first connection.
    QSslServer* tlsServer(const TlsIdentity& identity) {
        auto* server = new QSslServer(this);
        server->setSslConfiguration(identity.serverConfiguration());
        return server;
    }

    // The received bytes are shared with the slot because a request may come in several pieces,
    // each raising readyRead.
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            if (received->endsWith("\r\n\r\n"))
                return;
            *received += socket->readAll();
            // Only a request without a body is recognised, since the bytes so far must end with
            // the empty line.
            if (received->endsWith("\r\n\r\n"))
                answer(socket, *received);
        });
    }

    // Writes the header and the body's first bytes, then a chunk each time the connection has taken the previous
    // one, and closes once all is written.
    void answer(QTcpSocket* socket, const QByteArray& request) {
        {
            // Noted before the reply is written, so a client that has its reply finds its request
            // already counted.
            const QMutexLocker lock(&m_mutex);
            m_lastArrival = std::chrono::steady_clock::now();
            m_lastRequest = request;
            m_lastSource = socket->peerAddress();
            ++m_requests;
        }
        const QByteArray code = QByteArray("10").left(m_bodyBytes);
        // For a body of 100000 bytes, 99998 are left after "10": one chunk of 65536, then one of
        // 34462. The count is shared because connect() copies the lambda.
        const auto left = std::make_shared<qint64>(m_bodyBytes - code.size());
        socket->write(Header + code);
        const auto writeMore = [socket, left] {
            // After disconnectFromHost() the socket is closing while its data drains, and the
            // state check makes later bytesWritten signals do nothing.
            if (socket->bytesToWrite() > ChunkBytes || socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (*left == 0) {
                socket->disconnectFromHost(); // once what is written has gone
                return;
            }
            static const QByteArray Zeros(ChunkBytes, '\0');
            const qint64 size = std::min(*left, ChunkBytes);
            socket->write(Zeros.constData(), size);
            *left -= size;
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, writeMore);
        // The first call starts the body, or closes at once when the code was all of it.
        writeMore();
    }

    qint64 m_bodyBytes;
    std::optional<TlsIdentity> m_tls;
    // Guards the four members below; the two above do not change after construction.
    mutable QMutex m_mutex;
    QByteArray m_lastRequest;
    std::chrono::steady_clock::time_point m_lastArrival;
    QHostAddress m_lastSource;
    int m_requests = 0;
};

LoopbackServer::LoopbackServer(qint64 bodyBytes, const std::optional<TlsIdentity>& tls)
    : LoopbackServer(bodyBytes, tls, QHostAddress(QHostAddress::LocalHost)) {
}

LoopbackServer::LoopbackServer(const QHostAddress& address)
    : LoopbackServer(2, std::nullopt, address) {
}

LoopbackServer::LoopbackServer(qint64 bodyBytes, const std::optional<TlsIdentity>& tls, const QHostAddress& address)
    : m_address(address)
    , m_responder(new Responder(bodyBytes, tls)) {
    // Must precede the blocking call below, which would deadlock if the responder still lived in
    // the calling thread.
    m_responder->moveToThread(&m_thread);
    // Deletes the responder in its own thread as that ends, and its server with it.
    QObject::connect(&m_thread, &QThread::finished, m_responder, &QObject::deleteLater);
    m_thread.start();
    // Blocks until the server listens, so m_port is set before the constructor returns.
    QMetaObject::invokeMethod(
        m_responder, [this] { m_port = m_responder->listen(m_address); }, Qt::BlockingQueuedConnection);
}

// The wait is needed because a QThread must not be destroyed while it runs.
LoopbackServer::~LoopbackServer() {
    m_thread.quit();
    m_thread.wait();
}

// Address and port are captured by value, so the resolver keeps no pointer to this object.
void LoopbackServer::attach(HttpClient& http) const {
    http.setResolver([address = m_address, port = m_port](const QString&, quint16, const HttpClient::LookupDone& done) {
        done({address}, port);
    });
}

QByteArray LoopbackServer::lastRequest() const {
    return m_responder->lastRequest();
}

std::chrono::steady_clock::time_point LoopbackServer::lastArrival() const {
    return m_responder->lastArrival();
}

QHostAddress LoopbackServer::lastSource() const {
    return m_responder->lastSource();
}

int LoopbackServer::requests() const {
    return m_responder->requests();
}
