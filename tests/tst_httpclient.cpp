// The HTTP client against a real loopback server: the bytes on the wire, the replies, redirections and failures.
#include "http/HttpClient.h"
#include "http/HttpReplyReader.h"
#include "service/ServiceUrls.h"
#include "support/FakeService.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The message of the HttpError that `request` throws, or "no failure".
template <typename Request> QString failureOf(Request&& request) {
    try {
        request();
    } catch (const HttpError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
}

// A loopback port whose listen queue is full, so that a connection attempt to it waits without an answer.
class UnansweredPort {
public:
    UnansweredPort() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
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

class HttpClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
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

private:
    // The body of the reply to `url`; a request that fails leaves the last body as it was.
    void fetch(const QString& url) {
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        m_http->get(url, body);
        m_body = body.data();
    }
    QString code() const { return QString::fromLatin1(m_body); }

    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<HttpClient> m_http;
    QByteArray m_body;
};

void HttpClientTest::init() {
    m_service = std::make_unique<FakeService>();
    m_http = std::make_unique<HttpClient>();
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
    QTest::newRow("account update") << accountUpdateUrl(u, p, QStringLiteral("a@b.c"), QStringLiteral("x.org/?a=1&b"))
                                    << QByteArray("/cgi-bin/zabrell/update.cgi?user=joe&password=s3cret&email=a%40b.c"
                                                  "&URL=x.org%2F%3Fa%3D1%26b");
    QTest::newRow("registration") << registrationUrl(QStringLiteral("a b\r\nX: y"), QStringLiteral("100%"), {})
                                  << QByteArray("/cgi-bin/zabrell/register.cgi?user=a%20b%0D%0AX%3A%20y"
                                                "&password=100%25&email=");
    // A URL text's host ends at "/", "?" or "#" too.
    QTest::newRow("query straight after the host")
        << FakeService::webHost() + QStringLiteral("?user=joe") << QByteArray("/?user=joe");
    QTest::newRow("http://, query straight after the host")
        << QStringLiteral("http://") + FakeService::webHost() + QStringLiteral("?user=joe") << QByteArray("/?user=joe");
    QTest::newRow("fragment straight after the host")
        << FakeService::webHost() + QStringLiteral("#top") << QByteArray("/");
}

void HttpClientTest::requestsOnTheWire() {
    QFETCH(QString, url);
    QFETCH(QByteArray, path);
    fetch(url);
    QCOMPARE(m_service->requests(), QList<QByteArray>{FakeService::request(path)});
}

void HttpClientTest::bothPrefixesSendTheSameBytes() {
    fetch(FakeService::webHost() + QStringLiteral("/x?user=joe"));
    fetch(QStringLiteral("http://") + FakeService::webHost() + QStringLiteral("/x?user=joe"));
    QCOMPARE(m_service->requests().size(), 2);
    QCOMPARE(m_service->requests().at(0), m_service->requests().at(1));
}

void HttpClientTest::replies_data() {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("code");
    QTest::newRow("plain") << FakeService::reply("10") << "10";
    QTest::newRow("HTTP/1.1 and CR LF") << FakeService::reply("21", "HTTP/1.1 200 OK") << "21";
    QTest::newRow("LF line ends") << FakeReply{{"HTTP/1.0 200 OK\nServer: x\n\n20"}} << "20";
    QTest::newRow("Content-Length ignored") << FakeReply{{"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n10"}} << "10";
    QTest::newRow("split in every place") << FakeReply{{"HT", "TP/1.0 2", "00 OK\r", "\n\r", "\n1", "0"}, 5ms} << "10";
    QTest::newRow("body of NUL bytes") << FakeService::reply(QByteArray("22\0\0\0", 5))
                                       << QString::fromLatin1("22\0\0\0", 5);
    QTest::newRow("no empty line, no body") << FakeReply{{"HTTP/1.0 200 OK\r\n10"}} << "";
    QTest::newRow("no status line") << FakeReply{{"X: y\r\n\r\n10"}} << "10";
    QTest::newRow("status 3xx without Location") << FakeService::reply("10", "HTTP/1.0 304 Not Modified") << "10";
    const QByteArray overTheCap = "23" + QByteArray(300 * 1024, 'x');
    QTest::newRow("body over the cap") << FakeService::reply(overTheCap)
                                       << QString::fromLatin1(overTheCap.first(HttpReplyReader::MaxBodyBytes));
}

void HttpClientTest::replies() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, code);
    m_service->setReplies({reply});
    fetch(linkUrl(QStringLiteral("u"), QStringLiteral("p"), ServerType::Ftp));
    QCOMPARE(this->code(), code);
}

void HttpClientTest::failedStatusKeepsCodeAndClientUsable_data() {
    QTest::addColumn<FakeReply>("failing");
    QTest::addColumn<QString>("message");
    QTest::newRow("404") << FakeService::reply("20", "HTTP/1.0 404 Not Found") << "Not Found";
    QTest::newRow("500, reason with blanks")
        << FakeService::reply("20", "HTTP/1.1 500 Internal Server Error ") << "Internal Server Error ";
    QTest::newRow("no reason") << FakeService::reply("20", "HTTP/1.0 401") << "HTTP status 401";
    QTest::newRow("status not a number") << FakeService::reply("20", "HTTP/1.1 abc") << "Invalid reply header";
    QTest::newRow("header over the cap") << FakeReply{{"HTTP/1.0 200 OK\r\nX: " + QByteArray(70 * 1024, 'h')},
                                                      0ms,
                                                      false}
                                         << "Invalid reply header";
}

void HttpClientTest::failedStatusKeepsCodeAndClientUsable() {
    QFETCH(FakeReply, failing);
    QFETCH(QString, message);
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
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        m_http->setResolver([port](const QString&, quint16, const HttpClient::LookupDone& done) {
            done({QHostAddress::LocalHost}, port);
        });
    }
    m_body = "10";
    QCOMPARE(failureOf([&] { fetch(QStringLiteral("http://") + host + QStringLiteral("/x")); }), message);
    QCOMPARE(code(), QStringLiteral("10"));
    QVERIFY(!m_http->isBusy());
}

void HttpClientTest::busyRefusalLeavesWaitingRequestAlone() {
    m_service->setReplies({FakeReply{{"HTTP/1.0 200 OK\r\n\r\n21"}, 20ms}});
    QString nested;
    connect(m_service.get(), &FakeService::requestReceived, this, [&] {
        QBuffer other;
        other.open(QIODevice::WriteOnly);
        nested = failureOf([&] { m_http->get(QStringLiteral("www.other.test/elsewhere"), other); });
        QVERIFY(other.data().isEmpty());
    });
    fetch(linkUrl(QStringLiteral("u"), QStringLiteral("p"), ServerType::Http));
    QCOMPARE(nested, QStringLiteral("HTTP component is busy"));
    QCOMPARE(code(), QStringLiteral("21"));
    QCOMPARE(m_service->requests().size(), 1);
}

void HttpClientTest::redirections_data() {
    QTest::addColumn<QByteArray>("location");      // "{port}" stands for the service's port
    QTest::addColumn<QByteArray>("secondRequest"); // empty when no second request is made
    QTest::addColumn<QString>("outcome");          // the code, or the failure
    QTest::newRow("path") << QByteArray("/moved?a=1") << FakeService::request("/moved?a=1") << "22";
    QTest::newRow("blanks around the path") << QByteArray(" \t/moved \t") << FakeService::request("/moved") << "22";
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
    QTest::newRow("relative") << QByteArray("moved.html") << QByteArray() << "Unsupported redirection: moved.html";
    QTest::newRow("other scheme") << QByteArray("ftp://x/") << QByteArray() << "Unsupported redirection: ftp://x/";
    QTest::newRow("bad port") << QByteArray("http://x:99999/") << QByteArray()
                              << "Unsupported redirection: http://x:99999/";

    // A service that sends the client somewhere it cannot follow may repeat the request's query, password and all.
    QTest::newRow("password masked") << QByteArray("moved.html?user=u&password=p%20q") << QByteArray()
                                     << "Unsupported redirection: moved.html?user=u&password=***";
    QTest::newRow("password's name in capitals, percent-encoded, after ;")
        << QByteArray("ftp://x/?PassWord=p;%70assword=q&a=password#password=r") << QByteArray()
        << "Unsupported redirection: ftp://x/?PassWord=***;%70assword=***&a=password#password=***";
    QTest::newRow("query that cannot be read")
        << QByteArray("ftp://x/a?pass%word=p&password=q") << QByteArray() << "Unsupported redirection: ftp://x/a";
    QTest::newRow("password of the user part") << QByteArray("ftp://joe:p@x/?password") << QByteArray()
                                               << "Unsupported redirection: ftp://joe:***@x/?password";
}

void HttpClientTest::redirections() {
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, secondRequest);
    QFETCH(QString, outcome);
    const QByteArray port = QByteArray::number(m_service->port());
    location.replace("{port}", port);
    secondRequest.replace("{port}", port);
    m_service->setReplies(
        {FakeReply{{"HTTP/1.0 302 Found\r\nlocation:  " + location + "\r\n\r\n10"}}, FakeService::reply("22")});
    const QString failure = failureOf([&] { fetch(unlinkUrl(QStringLiteral("u"), QStringLiteral("p"))); });
    QCOMPARE(failure == QStringLiteral("no failure") ? code() : failure, outcome);
    QCOMPARE(m_service->requests().size(), secondRequest.isEmpty() ? 1 : 2);
    if (!secondRequest.isEmpty())
        QCOMPARE(m_service->requests().at(1), secondRequest);
}

void HttpClientTest::redirectionBound() {
    const FakeReply again{{"HTTP/1.0 301 Moved\r\nLocation: /again\r\n\r\n"}};
    QList<FakeReply> replies(HttpClient::MaxRedirections, again);
    m_service->setReplies(replies << FakeService::reply("10"));
    fetch(FakeService::webHost() + QStringLiteral("/x"));
    QCOMPARE(code(), QStringLiteral("10"));

    m_service->setReplies({again});
    QCOMPARE(failureOf([&] { fetch(FakeService::webHost() + QStringLiteral("/x")); }),
             QStringLiteral("Too many redirections"));
    QVERIFY(!m_http->isBusy());
}

void HttpClientTest::timeBounds() {
    UnansweredPort unanswered;
    m_http->setConnectTimeout(200ms);
    m_http->setResolver([&](const QString&, quint16, const HttpClient::LookupDone& done) {
        done({QHostAddress::LocalHost}, unanswered.port());
    });
    QCOMPARE(failureOf([&] { fetch(QStringLiteral("www.x/")); }),
             QStringLiteral("Connection timed out (Error #10060)"));

    m_service->attach(*m_http);
    m_service->setReplies({FakeReply{{"HTTP/1.0 200 OK\r\n\r\n10"}, 0ms, false}});
    m_http->setRequestTimeout(300ms);
    QCOMPARE(failureOf([&] { fetch(unlinkUrl({}, {})); }), QStringLiteral("Request timed out"));
    QVERIFY(!m_http->isBusy());
}

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
