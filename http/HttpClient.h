// HttpClient: a small HTTP/1.0 client that sends GET requests byte for byte and waits for each on the thread's events.
#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QAbstractSocket;
class EventWait;
class QIODevice;
class QSslSocket;
class QTcpSocket;
class HttpReplyReader;
struct HttpTarget;

// A failed request; the message is the text the user is shown. what() is a C string, so a NUL byte that a server
// sent would end the message there; it stands as U+FFFD instead.
class HttpError : public std::runtime_error {
public:
    // Whether the same request may succeed later: the network or the server may come back. A request that the
    // server or the client refuses as it stands (a status below 500, a certificate that fails verification, a
    // redirection not followed) fails the same way however long one waits.
    enum class Cure { Waiting, None };

    explicit HttpError(QString message, Cure cure = Cure::Waiting)
        : std::runtime_error(message.replace(QChar(u'\0'), QChar::ReplacementCharacter).toStdString())
        , m_cure(cure) {}

    bool curedByWaiting() const { return m_cure == Cure::Waiting; }
    // The same failure told in other words.
    HttpError retold(const QString& message) const { return HttpError(message, m_cure); }

private:
    Cure m_cure;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    // Answers a host name and port with the addresses to connect to and the port to use.
    using LookupDone = std::function<void(const QList<QHostAddress>& addresses, quint16 port)>;
    using Resolver = std::function<void(const QString& host, quint16 port, LookupDone done)>;

    static constexpr int MaxRedirections = 10;

    explicit HttpClient(QObject* parent = nullptr);

    // The request's Accept and User-Agent headers.
    const QByteArray& accept() const { return m_accept; }
    const QByteArray& agent() const { return m_agent; }

    // Performs one GET request of `url` and appends the body of its final reply to `body`. The URL is not kept: it
    // holds the account's password. "https://" URLs and redirections go over TLS with the server's certificate and
    // name verified, and once a request is on TLS it never leaves it. Returns when the service has closed the
    // connection; meanwhile the thread's events go on being dispatched. Throws HttpError when the request fails, or
    // at once while another request is in progress.
    void get(const QString& url, QIODevice& body);
    bool isBusy() const { return m_busy; }

    // The host lookup; by default the system's resolver with the port unchanged. It answers with addresses of both
    // families; the request keeps those of the source address's.
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    // Requests leave from this address: the lookup keeps only the service's addresses of its family, and the socket is
    // bound to it before it connects, so that the service sees this address. Null (the default): IPv4, as before.
    void setSourceAddress(const QHostAddress& source) { m_source = source; }
    const QHostAddress& sourceAddress() const { return m_source; }
    // How long a connection attempt, and a whole request with its redirections, may take.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    // When every request, the one under way included, ends at the latest, as having timed out; Forever (the default)
    // for no such time.
    void setDeadline(const QDeadlineTimer& deadline) { m_deadline = deadline; }
    // Certificate authorities trusted as well as the system's: a test's own. Certificate errors are never ignored.
    void addCaCertificates(const QList<QSslCertificate>& certificates);

Q_SIGNALS:
    // A request has begun waiting, or has ended.
    void busyChanged(bool busy);

private:
    // What a connection's socket has told during one exchange, for the exchange's waits to ask after each turn.
    struct SocketNews {
        bool attempted = false; // it went as far as trying to connect
        std::optional<QAbstractSocket::SocketError> error;
    };

    HttpReplyReader exchange(const HttpTarget& target, const QDeadlineTimer& deadline);
    QHostAddress lookup(const HttpTarget& target, EventWait& wait, const QDeadlineTimer& deadline, quint16& port);
    // The family of the addresses a request goes to: the source's, or IPv4 without one.
    QAbstractSocket::NetworkLayerProtocol family() const;
    std::unique_ptr<QTcpSocket> socketFor(const HttpTarget& target) const;
    void connectTo(QAbstractSocket& socket, EventWait& wait, const SocketNews& news, const QHostAddress& address,
                   quint16 port, const QDeadlineTimer& deadline);
    static void encrypt(QSslSocket& socket, EventWait& wait, const SocketNews& news, const QString& host,
                        const QDeadlineTimer& deadline);
    QByteArray requestBytes(const HttpTarget& target) const;

    const QByteArray m_accept = QByteArrayLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    const QByteArray m_agent = QByteArrayLiteral("Mozilla/3.0 (compatible)");
    Resolver m_resolver;
    QHostAddress m_source;
    QList<QSslCertificate> m_caCertificates; // empty: the system's alone
    std::chrono::milliseconds m_connectTimeout{30'000};
    std::chrono::milliseconds m_requestTimeout{60'000};
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    bool m_busy = false;
};
