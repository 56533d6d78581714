// The HTTP/1.0 client: lookup, connection (over TLS for https), one request in one write, and the reply read until
// the server closes.
#include "http/HttpClient.h"

#include "http/EventWait.h"
#include "http/HttpReplyReader.h"
#include "http/HttpTarget.h"
#include "http/MaskedUrl.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QHostInfo>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

const QString TimedOut = QStringLiteral("Request timed out");

// The socket error in the form "description (Error #number)". The four errors a user meets most often carry the
// same numbers on every platform, so that a message reads the same everywhere.
QString describe(const QAbstractSocket& socket) {
    QString description = socket.errorString();
    int number = static_cast<int>(socket.error());
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        description = QStringLiteral("Connection refused");
        number = 10061;
        break;
    case QAbstractSocket::SocketTimeoutError:
        description = QStringLiteral("Connection timed out");
        number = 10060;
        break;
    case QAbstractSocket::NetworkError:
        if (socket.errorString() == QLatin1String("Network unreachable")) {
            description = QStringLiteral("Network is unreachable");
            number = 10051;
        } else if (socket.errorString() == QLatin1String("Host unreachable")) {
            description = QStringLiteral("No route to host");
            number = 10065;
        }
        break;
    default:
        break;
    }
    return QStringLiteral("%1 (Error #%2)").arg(description).arg(number);
}

// The reason phrase is the server's own text; one with nothing to read in it tells the user less than the number.
QString statusFailure(int status, const QString& reason) {
    const bool readable =
        std::any_of(reason.begin(), reason.end(), [](QChar c) { return c.isPrint() && !c.isSpace(); });
    return readable ? reason : QStringLiteral("HTTP status %1").arg(status);
}

// Where `location` leads from `current`. A request that has gone over TLS never goes on in clear text: its query holds
// the account's password.
HttpTarget followed(const HttpTarget& current, const QByteArray& location) {
    const auto next = redirectTarget(current, location);
    if (!next)
        throw HttpError(QStringLiteral("Unsupported redirection: ") + maskedUrl(location), HttpError::Cure::None);
    if (current.scheme == HttpScheme::Https && next->scheme != HttpScheme::Https)
        throw HttpError(QStringLiteral("Refused insecure redirection"), HttpError::Cure::None);
    return *next;
}

QString familyName(QAbstractSocket::NetworkLayerProtocol family) {
    return family == QAbstractSocket::IPv6Protocol ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

void systemLookup(QObject* context, const QString& host, quint16 port, const HttpClient::LookupDone& done) {
    QHostInfo::lookupHost(host, context, [done, port](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{}, port);
    });
}

// The fixed text of the request lines, beside the path, the headers' values and the host.
constexpr qsizetype RequestLinesRoom = 64;

} // namespace

HttpClient::HttpClient(QObject* parent)
    : QObject(parent)
    , m_resolver([this](const QString& host, quint16 port, LookupDone done) { systemLookup(this, host, port, done); }) {
}

void HttpClient::get(const QString& url, QIODevice& body) {
    if (m_busy)
        throw HttpError(QStringLiteral("HTTP component is busy"));
    m_busy = true;
    Q_EMIT busyChanged(true);
    const auto idle = qScopeGuard([this] {
        m_busy = false;
        Q_EMIT busyChanged(false);
    });
    // A close that may wait no longer sends nothing more.
    if (m_deadline.hasExpired())
        throw HttpError(TimedOut);
    const QDeadlineTimer deadline(m_requestTimeout);

    HttpTarget target = parseUrlText(url);
    for (int redirections = 0;; ++redirections) {
        const HttpReplyReader reply = exchange(target, deadline);
        if (!reply.location()) {
            body.write(reply.body());
            return;
        }
        if (redirections == MaxRedirections)
            throw HttpError(QStringLiteral("Too many redirections"), HttpError::Cure::None);
        target = followed(target, *reply.location());
    }
}

void HttpClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
    // Qt reads the system's certificates from disk at each call, and a list set on a connection replaces them.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (m_caCertificates.isEmpty())
        m_caCertificates = system;
    m_caCertificates += certificates;
}

// One connection: lookup, connect, send the request, read the reply until the server closes or it is decided.
HttpReplyReader HttpClient::exchange(const HttpTarget& target, const QDeadlineTimer& deadline) {
    quint16 port = target.port;
    EventWait wait(m_deadline);
    const QHostAddress address = lookup(target, wait, deadline, port);

    const std::unique_ptr<QTcpSocket> connection = socketFor(target);
    QTcpSocket& socket = *connection;
    // The reader keeps little of a reply; the socket need not hold more of it than that between two reads.
    socket.setReadBufferSize(HttpReplyReader::MaxBodyBytes);
    SocketNews news;
    HttpReplyReader reply;
    // The reader takes every piece of the reply as it comes.
    connect(&socket, &QAbstractSocket::stateChanged, &socket, [&](QAbstractSocket::SocketState state) {
        news.attempted = news.attempted || state == QAbstractSocket::ConnectingState;
    });
    connect(&socket, &QAbstractSocket::errorOccurred, &socket,
            [&](QAbstractSocket::SocketError error) { news.error = error; });
    connect(&socket, &QIODevice::readyRead, &socket, [&] { reply.feed(socket.readAll()); });

    connectTo(socket, wait, news, address, port, deadline);
    if (target.scheme == HttpScheme::Https)
        encrypt(static_cast<QSslSocket&>(socket), wait, news, target.host, deadline);
    socket.write(requestBytes(target));

    const auto ended = [&] {
        reply.feed(socket.readAll());
        return reply.decided() || news.error || socket.state() == QAbstractSocket::UnconnectedState;
    };
    const bool inTime = wait.until(ended, deadline);
    socket.abort();

    if (!reply.error().isEmpty())
        throw HttpError(reply.error());
    if (reply.status() && *reply.status() >= 400)
        throw HttpError(statusFailure(*reply.status(), reply.reason()),
                        *reply.status() >= 500 ? HttpError::Cure::Waiting : HttpError::Cure::None);
    if (!inTime)
        throw HttpError(TimedOut);
    if (news.error && *news.error != QAbstractSocket::RemoteHostClosedError)
        throw HttpError(describe(socket));
    return reply;
}

// The first address of the host in the source's family; `port` may be changed by the resolver.
QHostAddress HttpClient::lookup(const HttpTarget& target, EventWait& wait, const QDeadlineTimer& deadline,
                                quint16& port) {
    // An address written in the URL or a redirection, not a name, gains no address of another family by waiting.
    const QHostAddress literal(target.host);
    if (!literal.isNull() && literal.protocol() != family())
        throw HttpError(
            QStringLiteral("the service's address %1 is not an %2 address").arg(target.host, familyName(family())),
            HttpError::Cure::None);
    std::optional<QList<QHostAddress>> addresses;
    // The resolver may answer after this request has been given up; then nobody is listening any more.
    const auto listening = std::make_shared<bool>(true);
    const auto stopListening = qScopeGuard([&] { *listening = false; });
    m_resolver(target.host, target.port, [&, listening](const QList<QHostAddress>& found, quint16 foundPort) {
        if (!*listening)
            return;
        addresses = found;
        port = foundPort;
    });
    if (!wait.until([&] { return addresses.has_value(); }, deadline))
        throw HttpError(TimedOut);
    for (const QHostAddress& address : *addresses) {
        if (address.protocol() == family())
            return address;
    }
    // The service may gain an address of this family, or the network one that resolves.
    if (m_source.isNull() || addresses->isEmpty())
        throw HttpError(QStringLiteral("can't resolve hostname to IP address"));
    throw HttpError(QStringLiteral("the service has no %1 address").arg(familyName(family())));
}

QAbstractSocket::NetworkLayerProtocol HttpClient::family() const {
    return m_source.isNull() ? QAbstractSocket::IPv4Protocol : m_source.protocol();
}

std::unique_ptr<QTcpSocket> HttpClient::socketFor(const HttpTarget& target) const {
    if (target.scheme == HttpScheme::Http)
        return std::make_unique<QTcpSocket>();
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_caCertificates.isEmpty())
        configuration.setCaCertificates(m_caCertificates);
    socket->setSslConfiguration(configuration);
    return socket;
}

void HttpClient::connectTo(QAbstractSocket& socket, EventWait& wait, const SocketNews& news,
                           const QHostAddress& address, quint16 port, const QDeadlineTimer& deadline) {
    // The service records the address a request comes from: without a bound source, the system would choose it.
    if (!m_source.isNull() && !socket.bind(m_source))
        throw HttpError(QStringLiteral("can't send from %1: ").arg(m_source.toString()) + describe(socket));
    socket.connectToHost(address, port);
    const QDeadlineTimer attemptDeadline = std::min(deadline, QDeadlineTimer(m_connectTimeout));
    const auto settled = [&] { return news.error || socket.state() == QAbstractSocket::ConnectedState; };
    if (!wait.until(settled, attemptDeadline)) {
        socket.abort();
        throw HttpError(wait.expired(deadline) ? TimedOut : QStringLiteral("Connection timed out (Error #10060)"));
    }
    if (news.error)
        throw HttpError(news.attempted ? describe(socket) : QStringLiteral("can't connect: ") + describe(socket));
}

// The TLS handshake on a connected socket, with the certificate's chain and its name for `host` verified.
void HttpClient::encrypt(QSslSocket& socket, EventWait& wait, const SocketNews& news, const QString& host,
                         const QDeadlineTimer& deadline) {
    // The address was looked up already: the name to verify, and to send in the handshake, is the host's.
    socket.setPeerVerifyName(host);
    socket.startClientEncryption();
    const auto settled = [&] {
        return news.error || socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
    };
    const bool inTime = wait.until(settled, deadline);
    if (socket.isEncrypted())
        return;
    const QList<QSslError> certificateErrors = socket.sslHandshakeErrors();
    const QString reason = socket.errorString();
    socket.abort();
    if (!certificateErrors.isEmpty())
        throw HttpError(QStringLiteral("Certificate verification failed: ") + certificateErrors.first().errorString(),
                        HttpError::Cure::None);
    if (!inTime)
        throw HttpError(TimedOut);
    throw HttpError(QStringLiteral("Secure connection failed: ") + reason);
}

QByteArray HttpClient::requestBytes(const HttpTarget& target) const {
    const QByteArray host = hostHeader(target);
    QByteArray request;
    request.reserve(target.path.size() + m_accept.size() + m_agent.size() + host.size() + RequestLinesRoom);
    request.append("GET ").append(target.path).append(" HTTP/1.0\r\n");
    request.append("Accept: ").append(m_accept).append("\r\n");
    request.append("User-Agent: ").append(m_agent).append("\r\n");
    request.append("Host: ").append(host).append("\r\n\r\n");
    return request;
}
