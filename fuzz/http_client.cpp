// Fuzzing the HTTP client across redirections, against a loopback server that plays the input's replies.
#include "FuzzSupport.h"
#include "http/HttpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A loopback server that answers the n-th request with the n-th reply, or with nothing past the last, and closes.
class ScriptedServer {
public:
    ScriptedServer() {
        require(m_server.listen(QHostAddress::LocalHost), "the server can listen on loopback");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    void play(QList<QByteArray> replies) {
        m_replies = std::move(replies);
        m_requests.clear();
    }
    // Each request as received, up to and including its empty line.
    const QList<QByteArray>& requests() const { return m_requests; }
    // The reply the n-th request was given.
    QByteArray reply(qsizetype index) const { return m_replies.value(index); }
    void dropConnections() { m_connections.clear(); }

private:
    struct Connection {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray received;
    };

    void serve(QTcpSocket* socket) {
        Connection& connection = m_connections.emplace_back(Connection{std::unique_ptr<QTcpSocket>(socket), {}});
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, &connection] { receive(connection); });
    }

    void receive(Connection& connection) {
        const bool answered = connection.received.endsWith("\r\n\r\n");
        connection.received += connection.socket->readAll();
        // A redirection to https starts a TLS handshake, which this server cannot answer: ending it at once spares
        // the client its wait until the time bound.
        if (!connection.received.startsWith('G')) {
            connection.socket->abort();
            return;
        }
        if (answered || !connection.received.endsWith("\r\n\r\n"))
            return;
        connection.socket->write(reply(m_requests.size()));
        m_requests << connection.received;
        connection.socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QByteArray> m_replies;
    QList<QByteArray> m_requests;
    std::list<Connection> m_connections; // a list, so that the lambdas' references stay valid
};

ScriptedServer* server = nullptr;

// The request as HttpClient writes it, with a path and a host that cannot end their lines early.
void requireWellFormed(const QByteArray& request) {
    const QList<QByteArray> lines = request.split('\n');
    require(lines.size() == 6 && lines[4] == "\r" && lines[5].isEmpty(), "a request has four lines and an empty one");
    for (qsizetype i = 0; i < 4; ++i)
        require(lines[i].endsWith('\r') && lines[i].count('\r') == 1, "a request line ends in CR LF alone");
    const QByteArray requestLine = lines[0].chopped(1);
    require(requestLine.startsWith("GET /") && requestLine.endsWith(" HTTP/1.0") &&
                fitsRequestLine(requestLine.sliced(4, requestLine.size() - 13)),
            "the request line is GET, a path that fits, and HTTP/1.0");
    require(lines[3].startsWith("Host: ") && fitsRequestLine(lines[3].sliced(6).chopped(1)),
            "the Host line holds a host that fits");
}

// The client fails exactly when the last reply, read in one piece, fails or redirects; else it gives that body.
void requireOutcome(const ReplyOutcome& last, const std::optional<QByteArray>& body) {
    const bool fails = !last.error.isEmpty() || (last.status && *last.status >= 400) || last.location;
    require(fails == !body, "the client fails exactly when the last reply does or leads on");
    require(!body || *body == last.body, "the client gives the body read in one piece");
}

// The body the client gives for the request, or nothing when it fails.
std::optional<QByteArray> get() {
    HttpClient http;
    // Every host is the loopback server, whatever port a location names.
    http.setResolver([](const QString&, quint16, const HttpClient::LookupDone& done) {
        done({QHostAddress(QHostAddress::LocalHost)}, server->port());
    });
    http.setConnectTimeout(5s);
    http.setRequestTimeout(10s);
    QBuffer received;
    received.open(QIODevice::WriteOnly);
    try {
        http.get(QStringLiteral("http://www.zabrell.example/cgi-bin/zabrell/post.cgi?user=a&password=b"), received);
    } catch (const HttpError&) {
        return std::nullopt;
    }
    return received.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    static ScriptedServer scriptedServer;
    server = &scriptedServer;
    return 0;
}

// The input is the replies, one per connection, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    server->play(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\0'));
    const std::optional<QByteArray> body = get();
    const QList<QByteArray>& requests = server->requests();
    require(!requests.isEmpty(), "the client reaches the loopback server");
    require(requests.size() <= HttpClient::MaxRedirections + 1, "redirections are bounded");
    for (const QByteArray& request : requests)
        requireWellFormed(request);
    requireOutcome(outcomeOf(server->reply(requests.size() - 1)), body);
    server->dropConnections();
    return 0;
}
