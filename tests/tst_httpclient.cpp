// The HTTP client against a real loopback server: the bytes on the wire, the replies, redirections and failures.
#include "http/HttpClient.h"
#include "http/HttpReplyReader.h"
#include "service/ServiceUrls.h"
#include "support/FakeService.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The HttpError that `request` throws, if any.
template <typename Request> std::optional<HttpError> errorOf(Request&& request) {
    // Only HttpError is caught, so an exception of another type goes on to the test framework
    // instead of passing for an expected failure. The error is returned by value because it has to
    // outlive the handler.
    try {
        request();
    } catch (const HttpError& e) {
        return e;
    }
    return std::nullopt;
}

// The message of the HttpError that `request` throws, or "no failure".
template <typename Request> QString failureOf(Request&& request) {
    // The text "no failure" doubles as a marker: redirect() compares with it to tell a finished
    // request from a failed one, so both places must keep the same wording.
    const auto error = errorOf(request);
    return error ? QString::fromUtf8(error->what()) : QStringLiteral("no failure");
}

// A resolver that answers every host with `addresses` and `port`, later, as a real lookup does.
HttpClient::Resolver resolvingTo(const QList<QHostAddress>& addresses, quint16 port) {
    // The host and the port asked for are ignored. `done` arrives by reference and is copied into
    // the inner lambda, since the timer fires after this call has returned; the answer therefore
    // comes only while an event loop runs.
    return [addresses, port](const QString&, quint16, const HttpClient::LookupDone& done) {
        QTimer::singleShot(0, [done, addresses, port] { done(addresses, port); });
    };
}

// A loopback port whose listen queue is full, so that a connection attempt to it waits without an answer.
class UnansweredPort {
public:
    // The order matters: binding with port 0 lets the system pick a free port, listening opens the
    // queue, and only then can getsockname() tell which port it was. Nothing ever accepts, so
    // whatever enters the queue stays there.
    UnansweredPort() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname() reads this as the room available and writes back the size used; the
        // connects below pass it on as the address length.
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // A backlog of 0 can still admit a connection, so several attempts are made to use up what
        // room there is. The sockets are non-blocking because connect() would otherwise hang here
        // as soon as the queue is full.
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            // The descriptors are kept open until the destructor runs; closing them here would
            // give up the attempts that keep the queue full.
            m_fillers.push_back(filler);
        }
    }
    ~UnansweredPort() {
        for (const int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". The helpers below stand outside the slots section so that they are not run as
// tests themselves.
class HttpClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the requests, replies or time limits of another.
    void init();
    void requestsOnTheWire_data();
    void requestsOnTheWire();
    void bothPrefixesSendTheSameBytes();
    void replies_data();
    void replies();
    void failedStatusKeepsCodeAndClientUsable_data();
    void failedStatusKeepsCodeAndClientUsable();
    void connectionFailures_data();
    void connectionFailures();
    void busyRefusalLeavesWaitingRequestAlone();
    void redirections_data();
    void redirections();
    void redirectionBound();
    void timeBounds();
    void sourceAddress_data();
    void sourceAddress();
    void sourceFailures_data();
    void sourceFailures();
    void redirectionsOverIpv6_data();
    void redirectionsOverIpv6();

private:
    // The unlink request, answered by a redirection to `location` ("{port}" stands for the service's port): the request
    // that follows it, if any, and the outcome, the code or the failure.
    void redirect(QByteArray location, QByteArray secondRequest, const QString& outcome);
    // The body of the reply to `url`; a request that fails leaves the last body as it was.
    void fetch(const QString& url) {
        // The body goes to a local buffer first, and m_body is assigned only once get() has
        // returned. An HttpError leaves the function before that line, which is what keeps the
        // last body.
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        m_http->get(url, body);
        m_body = body.data();
    }
    // Latin-1 maps each byte to one character, NUL bytes included, so comparing the text compares
    // the body byte for byte.
    QString code() const { return QString::fromLatin1(m_body); }

    // Members are destroyed in reverse order, so the client goes before the service it talks to.
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<HttpClient> m_http;
    QByteArray m_body;
};

void HttpClientTest::init() {
    m_service = std::make_unique<FakeService>();
    m_http = std::make_unique<HttpClient>();
    // The extra name is the host that the rows of redirections_data() send the client on to.
    m_service->attach(*m_http, {QStringLiteral("other.test")});
    m_body.clear();
}

void HttpClientTest::requestsOnTheWire_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("path");
    const QString u = QStringLiteral("joe"), p = QStringLiteral("s3cret");
    QTest::newRow("link") << linkUrl(u, p, ServerType::Http)
                          << QByteArray("/cgi-bin/zabrell/post.cgi?user=joe&password=s3cret&server_type=http");
    QTest::newRow("unlink") << unlinkUrl(u, p) << QByteArray("/cgi-bin/zabrell/unpost.cgi?user=joe&password=s3cret");
    // The value's own separators have to be encoded: left alone, the "&" in x.org/?a=1&b would end
    // the URL parameter and start a new one named b.
    QTest::newRow("account update") << accountUpdateUrl(u, p, QStringLiteral("a@b.c"), QStringLiteral("x.org/?a=1&b"))
                                    << QByteArray("/cgi-bin/zabrell/update.cgi?user=joe&password=s3cret&email=a%40b.c"
                                                  "&URL=x.org%2F%3Fa%3D1%26b");
    // The line break in the user name must reach the wire as %0D%0A; sent raw, it would end the
    // request line and turn "X: y" into a header of its own. The empty e-mail address still sends
    // its parameter, with nothing after the "=".
    QTest::newRow("registration") << registrationUrl(QStringLiteral("a b\r\nX: y"), QStringLiteral("100%"), {})
                                  << QByteArray("/cgi-bin/zabrell/register.cgi?user=a%20b%0D%0AX%3A%20y"
                                                "&password=100%25&email=");
    // A URL text's host ends at "/", "?" or "#" too.
    QTest::newRow("query straight after the host")
        << FakeService::webHost() + QStringLiteral("?user=joe") << QByteArray("/?user=joe");
    QTest::newRow("http://, query straight after the host")
        << QStringLiteral("http://") + FakeService::webHost() + QStringLiteral("?user=joe") << QByteArray("/?user=joe");
    // With neither path nor query left, the request asks for "/", and "#top" stays with the
    // client.
    QTest::newRow("fragment straight after the host")
        << FakeService::webHost() + QStringLiteral("#top") << QByteArray("/");
}

void HttpClientTest::requestsOnTheWire() {
    QFETCH(QString, url);
    QFETCH(QByteArray, path);
    fetch(url);
    // Comparing the whole list checks two things at once: exactly one request was made, and its
    // bytes are the expected ones from the first to the last.
    QCOMPARE(m_service->requests(), QList<QByteArray>{FakeService::request(path)});
}

void HttpClientTest::bothPrefixesSendTheSameBytes() {
    fetch(FakeService::webHost() + QStringLiteral("/x?user=joe"));
    fetch(QStringLiteral("http://") + FakeService::webHost() + QStringLiteral("/x?user=joe"));
    // The count is checked first because QCOMPARE leaves the function on a mismatch, which keeps
    // at(1) below within range.
    QCOMPARE(m_service->requests().size(), 2);
    QCOMPARE(m_service->requests().at(0), m_service->requests().at(1));
}

void HttpClientTest::replies_data() {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("code");
    QTest::newRow("plain") << FakeService::reply("10") << "10";
    QTest::newRow("HTTP/1.1 and CR LF") << FakeService::reply("21", "HTTP/1.1 200 OK") << "21";
    QTest::newRow("LF line ends") << FakeReply{{"HTTP/1.0 200 OK\nServer: x\n\n20"}} << "20";
    // The header announces 1 byte, yet both bytes of "10" are expected: the body runs until the
    // connection closes, whatever length the service claims.
    QTest::newRow("Content-Length ignored") << FakeReply{{"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n10"}} << "10";
    // The breaks fall inside the protocol name, the status code, the empty line that ends the
    // header, and the body. The reader has to carry its state from one piece to the next, for
    // instance "\r", then "\n\r", then "\n1".
    QTest::newRow("split in every place") << FakeReply{{"HT", "TP/1.0 2", "00 OK\r", "\n\r", "\n1", "0"}, 5ms} << "10";
    // The length 5 is given on both sides because a plain literal would end at its first NUL and
    // the row would only test "22".
    QTest::newRow("body of NUL bytes") << FakeService::reply(QByteArray("22\0\0\0", 5))
                                       << QString::fromLatin1("22\0\0\0", 5);
    // Without an empty line the "10" still counts as part of the header, so the request succeeds
    // with an empty body.
    QTest::newRow("no empty line, no body") << FakeReply{{"HTTP/1.0 200 OK\r\n10"}} << "";
    QTest::newRow("no status line") << FakeReply{{"X: y\r\n\r\n10"}} << "10";
    QTest::newRow("status 3xx without Location") << FakeService::reply("10", "HTTP/1.0 304 Not Modified") << "10";
    // The body is 2 + 307200 bytes long and must stay longer than MaxBodyBytes, or first() would
    // be asked for more than there is. What exceeds the cap is cut off without a failure.
    const QByteArray overTheCap = "23" + QByteArray(300 * 1024, 'x');
    QTest::newRow("body over the cap") << FakeService::reply(overTheCap)
                                       << QString::fromLatin1(overTheCap.first(HttpReplyReader::MaxBodyBytes));
}

void HttpClientTest::replies() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, code);
    m_service->setReplies({reply});
    fetch(linkUrl(QStringLiteral("u"), QStringLiteral("p"), ServerType::Ftp));
    // `this->` is needed because the fetched column `code` hides the method of the same name.
    QCOMPARE(this->code(), code);
}

void HttpClientTest::failedStatusKeepsCodeAndClientUsable_data() {
    QTest::addColumn<FakeReply>("failing");
    QTest::addColumn<QString>("message");
    // The failing replies carry the body "20", a code that the test never expects, so it would
    // show up if the body of a failed request got through.
    QTest::newRow("404") << FakeService::reply("20", "HTTP/1.0 404 Not Found") << "Not Found";
    // The blank at the end of the reason is kept in the message.
    QTest::newRow("500, reason with blanks")
        << FakeService::reply("20", "HTTP/1.1 500 Internal Server Error ") << "Internal Server Error ";
    QTest::newRow("no reason") << FakeService::reply("20", "HTTP/1.0 401") << "HTTP status 401";
    QTest::newRow("status not a number") << FakeService::reply("20", "HTTP/1.1 abc") << "Invalid reply header";
    // The 71680 bytes of header never reach an empty line, and the connection is left open. The
    // failure must therefore come from the size of the header, not from the end of the reply.
    QTest::newRow("header over the cap") << FakeReply{{"HTTP/1.0 200 OK\r\nX: " + QByteArray(70 * 1024, 'h')},
                                                      0ms,
                                                      false}
                                         << "Invalid reply header";
}

void HttpClientTest::failedStatusKeepsCodeAndClientUsable() {
    QFETCH(FakeReply, failing);
    QFETCH(QString, message);
    // One reply for each fetch below: "10" gives a code to keep, the second fails, and "21" shows
    // that the same client can go on afterwards.
    m_service->setReplies({FakeService::reply("10"), failing, FakeService::reply("21")});
    const QString url = unlinkUrl(QStringLiteral("u"), QStringLiteral("p"));
    fetch(url);
    QCOMPARE(failureOf([&] { fetch(url); }), message);
    QCOMPARE(code(), QStringLiteral("10"));
    QVERIFY(!m_http->isBusy());
    fetch(url);
    QCOMPARE(code(), QStringLiteral("21"));
}

void HttpClientTest::connectionFailures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<QString>("message");
    QTest::newRow("unresolvable host") << "nowhere.test" << false << "can't resolve hostname to IP address";
    QTest::newRow("refused") << FakeService::webHost() << true << "Connection refused (Error #10061)";
}

void HttpClientTest::connectionFailures() {
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(QString, message);
    if (refusedPort) {
        // Listening and closing again yields a port that was free a moment ago and where nobody
        // listens now, so a connection to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        // This resolver answers before it returns, unlike resolvingTo(), so the client has to cope
        // with an answer that arrives inside the lookup call. The port is captured by value
        // because the variable is gone by the time fetch() runs.
        m_http->setResolver([port](const QString&, quint16, const HttpClient::LookupDone& done) {
            done({QHostAddress::LocalHost}, port);
        });
    }
    // Planted directly, as no request has succeeded yet; the comparison after the failure shows
    // that the body was left alone.
    m_body = "10";
    QCOMPARE(failureOf([&] { fetch(QStringLiteral("http://") + host + QStringLiteral("/x")); }), message);
    QCOMPARE(code(), QStringLiteral("10"));
    QVERIFY(!m_http->isBusy());
}

void HttpClientTest::busyRefusalLeavesWaitingRequestAlone() {
    m_service->setReplies({FakeReply{{"HTTP/1.0 200 OK\r\n\r\n21"}, 20ms}});
    QString nested;
    // The signal arrives while the outer fetch() still waits for its reply, so the inner get()
    // meets a client at work. The inner one must fail at once, write nothing to its buffer and
    // leave the outer one to finish with "21".
    connect(m_service.get(), &FakeService::requestReceived, this, [&] {
        QBuffer other;
        other.open(QIODevice::WriteOnly);
        nested = failureOf([&] { m_http->get(QStringLiteral("www.other.test/elsewhere"), other); });
        QVERIFY(other.data().isEmpty());
    });
    fetch(linkUrl(QStringLiteral("u"), QStringLiteral("p"), ServerType::Http));
    QCOMPARE(nested, QStringLiteral("HTTP component is busy"));
    QCOMPARE(code(), QStringLiteral("21"));
    // One request in all: the refused one never got as far as the service.
    QCOMPARE(m_service->requests().size(), 1);
}

void HttpClientTest::redirections_data() {
    QTest::addColumn<QByteArray>("location");      // "{port}" stands for the service's port
    QTest::addColumn<QByteArray>("secondRequest"); // empty when no second request is made
    QTest::addColumn<QString>("outcome");          // the code, or the failure
    QTest::newRow("path") << QByteArray("/moved?a=1") << FakeService::request("/moved?a=1") << "22";
    QTest::newRow("blanks around the path") << QByteArray(" \t/moved \t") << FakeService::request("/moved") << "22";
    // A port other than 80 belongs in the Host header of the second request; the two rows after
    // this one expect the bare name, whether port 80 is implied or written out.
    QTest::newRow("host and port") << QByteArray("http://other.test:{port}/there")
                                   << FakeService::request("/there", "other.test:{port}") << "22";
    QTest::newRow("host, default port") << QByteArray("http://other.test/p") << FakeService::request("/p", "other.test")
                                        << "22";
    QTest::newRow("host, port 80 named") << QByteArray("http://other.test:80/p")
                                         << FakeService::request("/p", "other.test") << "22";
    // The host ends where the path, the query or the fragment starts; a fragment is never sent.
    QTest::newRow("query straight after the host")
        << QByteArray("http://other.test?user=joe&password=s3cret")
        << FakeService::request("/?user=joe&password=s3cret", "other.test") << "22";
    QTest::newRow("query straight after the port")
        << QByteArray("http://other.test:{port}?a=1") << FakeService::request("/?a=1", "other.test:{port}") << "22";
    QTest::newRow("fragment straight after the host")
        << QByteArray("http://other.test#top") << FakeService::request("/", "other.test") << "22";
    QTest::newRow("fragment after the query")
        << QByteArray("http://other.test/p?a=1#top") << FakeService::request("/p?a=1", "other.test") << "22";
    QTest::newRow("fragment of a path") << QByteArray("/moved#top") << FakeService::request("/moved") << "22";
    // Of the locations without a scheme, the rows accept those that start with "/"; a path
    // relative to the current one is refused, not resolved.
    QTest::newRow("relative") << QByteArray("moved.html") << QByteArray() << "Unsupported redirection: moved.html";
    QTest::newRow("other scheme") << QByteArray("ftp://x/") << QByteArray() << "Unsupported redirection: ftp://x/";
    // 99999 is above 65535, the highest port there is.
    QTest::newRow("bad port") << QByteArray("http://x:99999/") << QByteArray()
                              << "Unsupported redirection: http://x:99999/";

    // A service that sends the client somewhere it cannot follow may repeat the request's query, password and all.
    QTest::newRow("password masked") << QByteArray("moved.html?user=u&password=p%20q") << QByteArray()
                                     << "Unsupported redirection: moved.html?user=u&password=***";
    // The name is compared after decoding and without regard to case, so "%70assword" counts as
    // "password", and both "&" and ";" separate parameters. "a=password" stays because there the
    // word is a value, and the fragment is masked like the query. The names appear in the message
    // as they were written.
    QTest::newRow("password's name in capitals, percent-encoded, after ;")
        << QByteArray("ftp://x/?PassWord=p;%70assword=q&a=password#password=r") << QByteArray()
        << "Unsupported redirection: ftp://x/?PassWord=***;%70assword=***&a=password#password=***";
    // "%wo" is not a valid escape, so the parameter names cannot be told for certain; the message
    // then drops the whole query instead of risking a password in it.
    QTest::newRow("query that cannot be read")
        << QByteArray("ftp://x/a?pass%word=p&password=q") << QByteArray() << "Unsupported redirection: ftp://x/a";
    // Two cases in one row: the password before "@" is masked, while a "password" parameter
    // without "=" has no value to hide.
    QTest::newRow("password of the user part") << QByteArray("ftp://joe:p@x/?password") << QByteArray()
                                               << "Unsupported redirection: ftp://joe:***@x/?password";
    // The colons inside the brackets belong to the address and must not be taken for the one
    // between a user and a password.
    QTest::newRow("IPv6 address, password masked")
        << QByteArray("ftp://[2001:db8::1]:8080/x?user=u&password=p") << QByteArray()
        << "Unsupported redirection: ftp://[2001:db8::1]:8080/x?user=u&password=***";
    // The scheme is one the client follows, but a location with a user part is refused all the
    // same.
    QTest::newRow("IPv6 address after the password of the user part")
        << QByteArray("http://joe:p@[2001:db8::1]/") << QByteArray()
        << "Unsupported redirection: http://joe:***@[2001:db8::1]/";

    // Without a source address requests go over IPv4, as they always have.
    QTest::newRow("IPv6 address") << QByteArray("http://[::1]:{port}/p") << QByteArray()
                                  << "the service's address ::1 is not an IPv4 address";
}

void HttpClientTest::redirections() {
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, secondRequest);
    QFETCH(QString, outcome);
    redirect(location, secondRequest, outcome);
}

// Both byte arrays are taken by value because the placeholder is replaced in them. The rows cannot
// hold the real port: Qt Test calls a data function before init() has made the service for the
// row.
void HttpClientTest::redirect(QByteArray location, QByteArray secondRequest, const QString& outcome) {
    const QByteArray port = QByteArray::number(m_service->port());
    location.replace("{port}", port);
    secondRequest.replace("{port}", port);
    // The header name in small letters and the two blanks after the colon check that neither
    // matters. The redirection has a body of its own, "10", which must not end up in the code; a
    // followed redirection gives "22".
    m_service->setReplies(
        {FakeReply{{"HTTP/1.0 302 Found\r\nlocation:  " + location + "\r\n\r\n10"}}, FakeService::reply("22")});
    const QString failure = failureOf([&] { fetch(unlinkUrl(QStringLiteral("u"), QStringLiteral("p"))); });
    QCOMPARE(failure == QStringLiteral("no failure") ? code() : failure, outcome);
    // A refused redirection must leave the service with the first request only. The check also
    // guards the at(1) below.
    QCOMPARE(m_service->requests().size(), secondRequest.isEmpty() ? 1 : 2);
    if (!secondRequest.isEmpty())
        QCOMPARE(m_service->requests().at(1), secondRequest);
}

void HttpClientTest::redirectionBound() {
    const FakeReply again{{"HTTP/1.0 301 Moved\r\nLocation: /again\r\n\r\n"}};
    // Exactly as many redirections as allowed, then a real reply: the limit itself must still
    // pass, and only the one after it fails.
    QList<FakeReply> replies(HttpClient::MaxRedirections, again);
    m_service->setReplies(replies << FakeService::reply("10"));
    fetch(FakeService::webHost() + QStringLiteral("/x"));
    QCOMPARE(code(), QStringLiteral("10"));

    // One reply is enough here because the test counts on the service giving its last reply again
    // for every further request, which makes an endless loop.
    m_service->setReplies({again});
    QCOMPARE(failureOf([&] { fetch(FakeService::webHost() + QStringLiteral("/x")); }),
             QStringLiteral("Too many redirections"));
    QVERIFY(!m_http->isBusy());
}

void HttpClientTest::timeBounds() {
    UnansweredPort unanswered;
    m_http->setConnectTimeout(200ms);
    // The lambda refers to the local `unanswered`, so it may only be called while this function
    // runs.
    m_http->setResolver([&](const QString&, quint16, const HttpClient::LookupDone& done) {
        done({QHostAddress::LocalHost}, unanswered.port());
    });
    QCOMPARE(failureOf([&] { fetch(QStringLiteral("www.x/")); }),
             QStringLiteral("Connection timed out (Error #10060)"));

    // This puts the service back behind the client in place of the resolver above; otherwise the
    // next request would run into the connection limit again and report the other message.
    m_service->attach(*m_http);
    // Header and body are complete, but the connection stays open. As its close is what ends a
    // body, the client keeps waiting until the request limit stops it.
    m_service->setReplies({FakeReply{{"HTTP/1.0 200 OK\r\n\r\n10"}, 0ms, false}});
    m_http->setRequestTimeout(300ms);
    QCOMPARE(failureOf([&] { fetch(unlinkUrl({}, {})); }), QStringLiteral("Request timed out"));
    QVERIFY(!m_http->isBusy());
}

// The service on both loopback addresses at one port, behind a host with both: the source's family decides which
// one a request reaches, and the service sees the source as the address the request comes from.
void HttpClientTest::sourceAddress_data() {
    QTest::addColumn<QHostAddress>("source");
    QTest::addColumn<QList<QHostAddress>>("resolved"); // the host's addresses, in the resolver's order
    QTest::addColumn<QHostAddress>("seen");            // where the service sees the request come from
    const QHostAddress ipv4(QHostAddress::LocalHost), ipv6(QHostAddress::LocalHostIPv6);
    const QHostAddress otherIpv4(QStringLiteral("127.0.0.2"));
    // The wanted address stands second in each row's list, so a client that simply took the first
    // one would fail.
    QTest::newRow("no source: IPv4, as before") << QHostAddress() << QList{ipv6, ipv4} << ipv4;
    QTest::newRow("IPv6 source") << ipv6 << QList{ipv4, ipv6} << ipv6;
    QTest::newRow("IPv4 source, another than the system's choice") << otherIpv4 << QList{ipv6, ipv4} << otherIpv4;
}

void HttpClientTest::sourceAddress() {
    QFETCH(QHostAddress, source);
    QFETCH(QList<QHostAddress>, resolved);
    QFETCH(QHostAddress, seen);
    FakeService& overIpv4 = *m_service;
    // Both services need the same port because the resolver hands out a single port for all of the
    // host's addresses.
    FakeService overIpv6(QHostAddress::LocalHostIPv6, overIpv4.port());
    // The different code tells which service answered; the one over IPv4 is left with its own
    // reply, "10".
    overIpv6.setReplies({FakeService::reply("11")});
    m_http->setResolver(resolvingTo(resolved, overIpv4.port()));
    m_http->setSourceAddress(source);

    fetch(linkUrl(QStringLiteral("u"), QStringLiteral("p"), ServerType::Http));
    const bool ipv6 = seen.protocol() == QAbstractSocket::IPv6Protocol;
    QCOMPARE(code(), ipv6 ? QStringLiteral("11") : QStringLiteral("10"));
    QCOMPARE((ipv6 ? overIpv6 : overIpv4).requestSources(), QList{seen});
    QCOMPARE((ipv6 ? overIpv4 : overIpv6).requests(), QList<QByteArray>());
}

void HttpClientTest::sourceFailures_data() {
    QTest::addColumn<QHostAddress>("source");
    QTest::addColumn<QString>("host"); // the service's host has an IPv4 address, "ipv6.test" an IPv6 one
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("curedByWaiting");
    const QHostAddress ipv4(QHostAddress::LocalHost), ipv6(QHostAddress::LocalHostIPv6);
    const QString ipv6Host = QStringLiteral("ipv6.test");
    // The host may gain an address of the source's family, or the machine the address it lost.
    QTest::newRow("IPv6 source, host with IPv4 only")
        << ipv6 << FakeService::webHost() << "the service has no IPv6 address" << true;
    QTest::newRow("IPv4 source, host with IPv6 only") << ipv4 << ipv6Host << "the service has no IPv4 address" << true;
    // Without a source an IPv6 address is of no use, so this host is reported just like one that
    // has no address at all.
    QTest::newRow("no source, host with IPv6 only")
        << QHostAddress() << ipv6Host << "can't resolve hostname to IP address" << true;
    QTest::newRow("IPv6 source, host that does not resolve") << ipv6 << "nowhere.test"
                                                             << "can't resolve hostname to IP address" << true;
    // 2001:db8::/32 is reserved for documentation, so no machine should have this address. The
    // host has an IPv6 address, so the family check passes and the failure comes from the source
    // itself.
    QTest::newRow("source the machine does not have") << QHostAddress(QStringLiteral("2001:db8::5")) << ipv6Host
                                                      << "can't send from 2001:db8::5: The address is not available "
                                                         "(Error #9)"
                                                      << true;
    // An address of the other family is what the service's URL says, however long one waits.
    QTest::newRow("IPv6 source, IPv4 address for a host")
        << ipv6 << "127.0.0.1"
        << "the service's address 127.0.0.1 is not an IPv6 address" << false;
}

void HttpClientTest::sourceFailures() {
    QFETCH(QHostAddress, source);
    QFETCH(QString, host);
    QFETCH(QString, message);
    QFETCH(bool, curedByWaiting);
    FakeService overIpv6(QHostAddress::LocalHostIPv6);
    // The two resolvers must outlive the fetch below, as the combined one refers to them. It picks
    // by name, and "nowhere.test" goes to the IPv4 one, which does not know it.
    const HttpClient::Resolver ipv4Hosts = m_service->resolver();
    const HttpClient::Resolver ipv6Hosts = overIpv6.resolver({QStringLiteral("ipv6.test")});
    m_http->setResolver([&](const QString& name, quint16 port, const HttpClient::LookupDone& done) {
        (name == QLatin1String("ipv6.test") ? ipv6Hosts : ipv4Hosts)(name, port, done);
    });
    m_http->setSourceAddress(source);

    const auto error = errorOf([&] { fetch(QStringLiteral("http://") + host + QStringLiteral("/x")); });
    // Checked before the error is dereferenced; a request that succeeds would leave it empty.
    QVERIFY(error);
    QCOMPARE(QString::fromUtf8(error->what()), message);
    QCOMPARE(error->curedByWaiting(), curedByWaiting);
    QCOMPARE(m_service->requests().size() + overIpv6.requests().size(), 0);
    QVERIFY(!m_http->isBusy());
}

void HttpClientTest::redirectionsOverIpv6_data() {
    QTest::addColumn<QByteArray>("location");      // "{port}" stands for the service's port
    QTest::addColumn<QByteArray>("secondRequest"); // empty when no second request is made
    QTest::addColumn<QString>("outcome");          // the code, or the failure
    // The Host header keeps the brackets, which separate the address's own colons from the one
    // before the port.
    QTest::newRow("address and port") << QByteArray("http://[::1]:{port}/there")
                                      << FakeService::request("/there", "[::1]:{port}") << "22";
    QTest::newRow("address, default port")
        << QByteArray("http://[::1]/p") << FakeService::request("/p", "[::1]") << "22";
    QTest::newRow("query straight after the port")
        << QByteArray("http://[::1]:{port}?a=1") << FakeService::request("/?a=1", "[::1]:{port}") << "22";
    // The mirror image of the IPv6 row in redirections_data(): the source address fixes the family
    // for the redirected request too.
    QTest::newRow("IPv4 address") << QByteArray("http://127.0.0.1:{port}/p") << QByteArray()
                                  << "the service's address 127.0.0.1 is not an IPv6 address";
    QTest::newRow("bracket left open") << QByteArray("http://[::1/p") << QByteArray()
                                       << "Unsupported redirection: http://[::1/p";
    QTest::newRow("name in brackets") << QByteArray("http://[other.test]/p") << QByteArray()
                                      << "Unsupported redirection: http://[other.test]/p";
    QTest::newRow("IPv4 address in brackets")
        << QByteArray("http://[127.0.0.1]/p") << QByteArray() << "Unsupported redirection: http://[127.0.0.1]/p";
    // An interface's name means nothing to this machine when the service wrote it.
    QTest::newRow("address scoped to an interface")
        << QByteArray("http://[fe80::1%25lo]/p") << QByteArray() << "Unsupported redirection: http://[fe80::1%25lo]/p";
    QTest::newRow("no colon before the port")
        << QByteArray("http://[::1]80/p") << QByteArray() << "Unsupported redirection: http://[::1]80/p";
}

// The service on ::1, reached from ::1, sends the client on to addresses written in its redirections.
void HttpClientTest::redirectionsOverIpv6() {
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, secondRequest);
    QFETCH(QString, outcome);
    // This replaces the IPv4 service from init(), so the client has to be attached again before it
    // makes a request.
    m_service = std::make_unique<FakeService>(QHostAddress::LocalHostIPv6);
    m_service->attach(*m_http, {QStringLiteral("::1")});
    m_http->setSourceAddress(QHostAddress::LocalHostIPv6);
    redirect(location, secondRequest, outcome);
    // The expected list is as long as the number of requests, 1 or 2 depending on the row, so a
    // followed redirection must come from the source address just like the first request.
    QCOMPARE(m_service->requestSources(),
             QList<QHostAddress>(m_service->requests().size(), QHostAddress::LocalHostIPv6));
}

// The guiless main creates a QCoreApplication, which gives the sockets and timers their event loop
// without needing a display.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
