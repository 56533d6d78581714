// HTTPS against real TLS servers on loopback, with a certificate authority made for the run: certificates verified,
// the way from http to https and never back, and no password in the text of any failure.
#include "http/HttpClient.h"
#include "service/ServiceClient.h"
#include "service/ServiceDomain.h"
#include "support/FakeService.h"
#include "support/TestCertificates.h"

#include <QBuffer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;
using Kind = TestCertificates::Kind;
Q_DECLARE_METATYPE(TestCertificates::Kind)

namespace {

// A link request as the program sends it: the password is in the query.
const QByteArray LinkPath = "/cgi-bin/zabrell/post.cgi?user=joe&password=s3cret&server_type=http";

QByteArray webHost() {
    return FakeService::webHost().toUtf8();
}

// The link request's URL text, starting at "http://" or "https://".
QString linkUrlText(const QString& scheme) {
    return scheme + QStringLiteral("://") + FakeService::webHost() + QString::fromLatin1(LinkPath);
}

// The body of the reply to `url`, or the failure's message.
QString outcomeOf(HttpClient& http, const QString& url) {
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    try {
        http.get(url, body);
    } catch (const HttpError& failure) {
        return QString::fromUtf8(failure.what());
    }
    return QString::fromLatin1(body.data());
}

} // namespace

class TlsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void requests_data();
    void requests();
    void handshakeFails_data();
    void handshakeFails();
    void fromSourceAddress_data();
    void fromSourceAddress();
    void thisBuildsRequestsStartWhereTheBuildSays();
};

// The TLS tests mean nothing without Qt's OpenSSL backend: they fail rather than pass without it.
void TlsTest::initTestCase() {
    QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("openssl"));
    QVERIFY(QSslSocket::supportsSsl());
}

void TlsTest::requests_data() {
    QTest::addColumn<Kind>("certificate");              // what the TLS server presents
    QTest::addColumn<bool>("authorityTrusted");         // the client is told to trust the test authority
    QTest::addColumn<QString>("start");                 // "http" or "https": where the link request starts
    QTest::addColumn<QList<FakeReply>>("plainReplies"); // "{tls}" in a reply stands for the TLS server's port
    QTest::addColumn<QList<FakeReply>>("tlsReplies");
    QTest::addColumn<QString>("outcome"); // the body, or the failure
    QTest::addColumn<QList<QByteArray>>("plainRequests");
    QTest::addColumn<QList<QByteArray>>("tlsRequests");
    using Replies = QList<FakeReply>;
    using Requests = QList<QByteArray>;
    const FakeReply linked = FakeService::reply("10");
    const FakeReply toHttps = FakeService::redirection("https://" + webHost() + LinkPath);
    const Requests link = {FakeService::request(LinkPath)};
    const QString http = QStringLiteral("http"), https = QStringLiteral("https");

    QTest::newRow("good certificate") << Kind::Good << true << https << Replies{} << Replies{linked} << "10"
                                      << Requests{} << link;
    QTest::newRow("http to https followed, the same bytes")
        << Kind::Good << true << http << Replies{toHttps} << Replies{linked} << "10" << link << link;

    // The service leads to a server whose certificate fails: the request goes no further.
    QTest::newRow("wrong host name")
        << Kind::WrongHost << true << http << Replies{toHttps} << Replies{linked}
        << "Certificate verification failed: The host name did not match any of the valid hosts for this certificate"
        << link << Requests{};
    QTest::newRow("expired certificate") << Kind::Expired << true << http << Replies{toHttps} << Replies{linked}
                                         << "Certificate verification failed: The certificate has expired" << link
                                         << Requests{};
    QTest::newRow("self-signed certificate")
        << Kind::SelfSigned << true << http << Replies{toHttps} << Replies{linked}
        << "Certificate verification failed: The certificate is self-signed, and untrusted" << link << Requests{};
    QTest::newRow("authority nobody told the client to trust")
        << Kind::Good << false << https << Replies{} << Replies{linked}
        << "Certificate verification failed: The issuer certificate of a locally looked up certificate could not be "
           "found"
        << Requests{} << Requests{};

    // Once on TLS, the way back to clear text is closed, even when the location repeats the password.
    QTest::newRow("https to http refused") << Kind::Good << true << https << Replies{linked}
                                           << Replies{FakeService::redirection("http://" + webHost() + LinkPath)}
                                           << "Refused insecure redirection" << Requests{} << link;
    QTest::newRow("https to a relative path stays on https")
        << Kind::Good << true << https << Replies{linked}
        << Replies{FakeService::redirection("/moved?password=s3cret"), linked} << "10" << Requests{}
        << Requests{link.first(), FakeService::request("/moved?password=s3cret")};
    QTest::newRow("https to another port names the port")
        << Kind::Good << true << https << Replies{linked}
        << Replies{FakeService::redirection("https://" + webHost() + ":{tls}/next"), linked} << "10" << Requests{}
        << Requests{link.first(), FakeService::request("/next", webHost() + ":{tls}")};
    QTest::newRow("unsupported location, password masked")
        << Kind::Good << true << https << Replies{}
        << Replies{FakeService::redirection("ftp://" + webHost() + LinkPath)}
        << QString::fromLatin1("Unsupported redirection: ftp://" + webHost() +
                               "/cgi-bin/zabrell/post.cgi?user=joe&password=***&server_type=http")
        << Requests{} << link;
}

void TlsTest::requests() {
    QFETCH(Kind, certificate);
    QFETCH(bool, authorityTrusted);
    QFETCH(QString, start);
    QFETCH(QList<FakeReply>, plainReplies);
    QFETCH(QList<FakeReply>, tlsReplies);
    QFETCH(QString, outcome);
    QFETCH(QList<QByteArray>, plainRequests);
    QFETCH(QList<QByteArray>, tlsRequests);
    FakeService plain;
    FakeService tls(TestCertificates::instance().identity(certificate));
    const QByteArray tlsPort = QByteArray::number(tls.port());
    for (QList<FakeReply>* replies : {&plainReplies, &tlsReplies}) {
        for (FakeReply& reply : *replies) {
            for (QByteArray& chunk : reply.chunks)
                chunk.replace("{tls}", tlsPort);
        }
    }
    for (QByteArray& request : tlsRequests)
        request.replace("{tls}", tlsPort);
    if (!plainReplies.isEmpty())
        plain.setReplies(plainReplies);
    tls.setReplies(tlsReplies);
    HttpClient http;
    if (authorityTrusted) {
        plain.attachWith(http, tls);
    } else {
        tls.attach(http);
    }

    QCOMPARE(outcomeOf(http, linkUrlText(start)), outcome);
    QCOMPARE(plain.requests(), plainRequests);
    QCOMPARE(tls.requests(), tlsRequests);
    QVERIFY(!http.isBusy());
}

void TlsTest::handshakeFails_data() {
    QTest::addColumn<bool>("closeAtOnce"); // or never answer
    QTest::addColumn<QString>("outcome");
    QTest::newRow("closed before any TLS")
        << true << QStringLiteral("Secure connection failed: The remote host closed the connection");
    QTest::newRow("no answer within the request's time") << false << QStringLiteral("Request timed out");
}

// A server on the https port that speaks no TLS: the handshake ends within the request's time bound.
void TlsTest::handshakeFails() {
    QFETCH(bool, closeAtOnce);
    QFETCH(QString, outcome);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::pendingConnectionAvailable, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            if (closeAtOnce)
                socket->close();
        }
    });
    HttpClient http;
    http.setRequestTimeout(300ms);
    http.setResolver([port = server.serverPort()](const QString&, quint16, const HttpClient::LookupDone& done) {
        done({QHostAddress::LocalHost}, port);
    });
    QCOMPARE(outcomeOf(http, linkUrlText(QStringLiteral("https"))), outcome);
    QVERIFY(!http.isBusy());
}

// The service sends a link request from a source address on to its TLS server, by name or by an IPv6 address that
// the certificate must name; both servers see the source.
void TlsTest::fromSourceAddress_data() {
    QTest::addColumn<Kind>("certificate");
    QTest::addColumn<QHostAddress>("source"); // the servers listen on the loopback address of its family
    QTest::addColumn<QByteArray>("location"); // where the plain server sends the link request
    QTest::addColumn<QList<FakeReply>>("tlsReplies");
    QTest::addColumn<QString>("outcome"); // the body, or the failure
    QTest::addColumn<QList<QByteArray>>("tlsRequests");
    using Replies = QList<FakeReply>;
    using Requests = QList<QByteArray>;
    const FakeReply linked = FakeService::reply("10");
    const QHostAddress ipv6(QHostAddress::LocalHostIPv6);
    const QByteArray byName = "https://" + webHost() + LinkPath, byAddress = "https://[::1]" + LinkPath;
    const Requests link = {FakeService::request(LinkPath)}, linkToAddress = {FakeService::request(LinkPath, "[::1]")};

    QTest::newRow("IPv4 source, another than the system's choice")
        << Kind::Good << QHostAddress(QStringLiteral("127.0.0.2")) << byName << Replies{linked} << "10" << link;
    QTest::newRow("IPv6 source, by name") << Kind::Good << ipv6 << byName << Replies{linked} << "10" << link;
    QTest::newRow("IPv6 address that the certificate names")
        << Kind::Ipv6Loopback << ipv6 << byAddress << Replies{linked} << "10" << linkToAddress;
    QTest::newRow("IPv6 address that the certificate does not name")
        << Kind::Good << ipv6 << byAddress << Replies{linked}
        << "Certificate verification failed: The host name did not match any of the valid hosts for this certificate"
        << Requests{};
    QTest::newRow("from an IPv6 address back to http refused")
        << Kind::Ipv6Loopback << ipv6 << byAddress << Replies{FakeService::redirection("http://[::1]" + LinkPath)}
        << "Refused insecure redirection" << linkToAddress;
}

void TlsTest::fromSourceAddress() {
    QFETCH(Kind, certificate);
    QFETCH(QHostAddress, source);
    QFETCH(QByteArray, location);
    QFETCH(QList<FakeReply>, tlsReplies);
    QFETCH(QString, outcome);
    QFETCH(QList<QByteArray>, tlsRequests);
    const QHostAddress loopback(source.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6
                                                                                   : QHostAddress::LocalHost);
    FakeService plain(loopback);
    FakeService tls(TestCertificates::instance().identity(certificate), loopback);
    plain.setReplies({FakeService::redirection(location)});
    tls.setReplies(tlsReplies);
    HttpClient http;
    plain.attachWith(http, tls, {QStringLiteral("::1")});
    http.setSourceAddress(source);

    QCOMPARE(outcomeOf(http, linkUrlText(QStringLiteral("http"))), outcome);
    QCOMPARE(plain.requests(), QList<QByteArray>{FakeService::request(LinkPath)});
    QCOMPARE(tls.requests(), tlsRequests);
    QCOMPARE(plain.requestSources() + tls.requestSources(), QList<QHostAddress>(1 + tlsRequests.size(), source));
}

// An https build sends every request to port 443 over TLS; the default build to port 80, as before. Either way the
// bytes are the same, and the texts the user reads do not change.
void TlsTest::thisBuildsRequestsStartWhereTheBuildSays() {
    FakeService plain;
    FakeService tls(TestCertificates::instance().identity(Kind::Good));
    ServiceClient service;
    plain.attachWith(service.http(), tls);
    const Login login{QStringLiteral("joe"), QStringLiteral("s3cret")};
    QCOMPARE(service.link(login, ServerType::Http), LinkOutcome::Linked);
    QCOMPARE(service.registerAccount(login, {}), RegistrationOutcome::Registered);

    const FakeService& reached = ServiceOverHttps ? tls : plain;
    const FakeService& unused = ServiceOverHttps ? plain : tls;
    QCOMPARE(
        reached.requests(),
        QList<QByteArray>({FakeService::request(LinkPath),
                           FakeService::request("/cgi-bin/zabrell/register.cgi?user=joe&password=s3cret&email=")}));
    QCOMPARE(unused.requests(), QList<QByteArray>());
    QCOMPARE(productWebPage(), QStringLiteral("www.") + ServiceDomain + QStringLiteral("/zabrell/"));
    QCOMPARE(publicLink(QStringLiteral("joe")), ServiceDomain + QStringLiteral("/cgi-bin/zabrell/link.cgi?user=joe"));
}

QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
