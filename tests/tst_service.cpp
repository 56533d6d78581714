// The URL texts of the service's requests, the encoding of their values, and what each reply code means.
#include "service/ServiceClient.h"
#include "service/ServiceDomain.h"
#include "service/ServiceUrls.h"
#include "support/FakeService.h"

#include <QTest>

// Checks what the client sends to the service and how it reads the answers. Two table tests call
// the URL functions directly and compare text; the others run a ServiceClient against a scripted
// FakeService, attached to the client's HTTP object before the first request. A reply's body
// decides the outcome, and the same body can mean different things to the four requests, so each
// has an outcome type of its own. These types are declared as metatypes so that the data tables
// can hold them in columns. Each test builds its own service and client, so no test depends on
// another's replies.
Q_DECLARE_METATYPE(LinkOutcome)
Q_DECLARE_METATYPE(UnlinkOutcome)
Q_DECLARE_METATYPE(AccountUpdateOutcome)
Q_DECLARE_METATYPE(RegistrationOutcome)

namespace {

// The four requests, each answered by the service with the same reply.
struct Outcomes {
    LinkOutcome link;
    UnlinkOutcome unlink;
    AccountUpdateOutcome update;
    RegistrationOutcome registration;
};

// The braced return list is evaluated from left to right, so the requests go out as link, unlink,
// update, registration, and their order must match the order of the fields in Outcomes. The
// service and client are new in each call, so one row's reply cannot colour the next row's
// outcomes.
Outcomes outcomesOf(const FakeReply& reply) {
    FakeService service;
    ServiceClient client;
    service.attach(client.http());
    service.setReplies({reply});
    const Login login{QStringLiteral("joe"), QStringLiteral("pw")};
    return {client.link(login, ServerType::Http), client.unlink(login),
            client.updateAccount(login, QStringLiteral("j@x.org"), {}),
            client.registerAccount(login, QStringLiteral("j@x.org"))};
}

} // namespace

// Qt Test calls a slot once for each row of the slot with the same name plus "_data", so the two
// names of a pair must be changed together.
class ServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void urlTexts_data();
    void urlTexts();
    void valuesAreEncoded_data();
    void valuesAreEncoded();
    void replyMeanings_data();
    void replyMeanings();
    void onlyTheLatestReplyCounts_data();
    void onlyTheLatestReplyCounts();
    void requestsGoToTheirScripts();
    void repliesReplacedWhileARequestArrives();
    void linksFromTheSourceAddress();
};

void ServiceTest::urlTexts_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // after the domain
    const QString u = QStringLiteral("joe"), p = QStringLiteral("pw");
    QTest::newRow("link http") << linkUrl(u, p, ServerType::Http)
                               << "www.|/cgi-bin/zabrell/post.cgi?user=joe&password=pw&server_type=http";
    QTest::newRow("link ftp") << linkUrl(u, p, ServerType::Ftp)
                              << "www.|/cgi-bin/zabrell/post.cgi?user=joe&password=pw&server_type=ftp";
    QTest::newRow("unlink") << unlinkUrl(u, p) << "www.|/cgi-bin/zabrell/unpost.cgi?user=joe&password=pw";
    QTest::newRow("account update")
        << accountUpdateUrl(u, p, QStringLiteral("j@x.org"), QStringLiteral("http://x.org/off"))
        << "http://www.|/cgi-bin/zabrell/update.cgi?user=joe&password=pw&email=j%40x.org&URL=http%3A%2F%2Fx.org%2Foff";
    QTest::newRow("registration") << registrationUrl(u, p, QStringLiteral("j@x.org"))
                                  << "http://www.|/cgi-bin/zabrell/register.cgi?user=joe&password=pw&email=j%40x.org";
    // An empty value keeps its parameter: the name and "=" stay, with nothing after them.
    QTest::newRow("empty values") << unlinkUrl({}, {}) << "www.|/cgi-bin/zabrell/unpost.cgi?user=&password=";
    QTest::newRow("public link") << publicLink(QStringLiteral("joe smith"))
                                 << "|/cgi-bin/zabrell/link.cgi?user=joe%20smith";
    QTest::newRow("web page") << productWebPage() << "www.|/zabrell/";
}

void ServiceTest::urlTexts() {
    QFETCH(QString, url);
    QFETCH(QString, expected);
    // Replaces every "|" in the fetched copy, so an expected text cannot contain a literal one.
    QCOMPARE(url, expected.replace(QLatin1Char('|'), ServiceDomain));
}

void ServiceTest::valuesAreEncoded_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("unreserved kept") << "Az09-._~"
                                     << "Az09-._~";
    QTest::newRow("ampersand and equals") << "a&b=c"
                                          << "a%26b%3Dc";
    QTest::newRow("space") << "a b"
                           << "a%20b";
    // A raw CR LF would end the request line and let the rest of the value pass as a header.
    // Encoded, CR becomes %0D, LF %0A, the colon %3A and the blank %20, and the value stays on one
    // line.
    QTest::newRow("line breaks") << "a\r\nHost: evil"
                                 << "a%0D%0AHost%3A%20evil";
    // A percent sign must itself be encoded, or a decoder would take it for the start of an
    // escape.
    QTest::newRow("percent") << "100%"
                             << "100%25";
    // A form decoder reads a bare "+" as a blank, so a real plus has to travel as %2B.
    QTest::newRow("plus and question mark") << "a+b?"
                                            << "a%2Bb%3F";
    // "ü" is the two bytes C3 BC in UTF-8, hence two escapes for one letter.
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("Jürgen") << "J%C3%BCrgen";
}

void ServiceTest::valuesAreEncoded() {
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    const QString url = unlinkUrl(value, QStringLiteral("pw"));
    // The fixed text on both sides pins the whole value: anything left over, missing or unencoded
    // between "?user=" and "&password=pw" breaks the match.
    QVERIFY2(url.endsWith(QStringLiteral("?user=") + encoded + QStringLiteral("&password=pw")), qPrintable(url));
}

void ServiceTest::replyMeanings_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<LinkOutcome>("link");
    QTest::addColumn<UnlinkOutcome>("unlink");
    QTest::addColumn<AccountUpdateOutcome>("update");
    QTest::addColumn<RegistrationOutcome>("registration");
    using L = LinkOutcome;
    using U = UnlinkOutcome;
    using A = AccountUpdateOutcome;
    using R = RegistrationOutcome;
    QTest::newRow("10") << QByteArray("10") << L::Linked << U::Unlinked << A::Updated << R::Registered;
    // From here on the columns part: 20 and 21 concern the login in the first three requests but
    // the wanted user name in a registration, and 22 and 23 have a meaning of their own only for a
    // registration.
    QTest::newRow("20") << QByteArray("20") << L::UnknownUser << U::UnknownUser << A::InvalidUser
                        << R::UserNameNotAlphanumeric;
    QTest::newRow("21") << QByteArray("21") << L::WrongPassword << U::WrongPassword << A::InvalidPassword
                        << R::UserNameTaken;
    QTest::newRow("22") << QByteArray("22") << L::Refused << U::Refused << A::Refused << R::NoUserName;
    QTest::newRow("23") << QByteArray("23") << L::Refused << U::Refused << A::Refused << R::NoPassword;
    // The explicit length 5 keeps the bytes after the NUL, where the constructor would otherwise
    // stop. What follows the NUL is ignored, so the row expects the same as "20".
    QTest::newRow("NUL then anything") << QByteArray("20\0xy", 5) << L::UnknownUser << U::UnknownUser << A::InvalidUser
                                       << R::UserNameNotAlphanumeric;
    // Bodies that are no code count as a refusal for all four requests. The match is exact: "10"
    // with a line ending is not a success, nor is "1000", which only begins with it, and "11" has
    // the right length but no meaning.
    const std::pair<const char*, QByteArray> noCode[] = {
        {"line feed", "10\n"}, {"CR LF", "10\r\n"}, {"four bytes", "1000"},           {"one byte", "1"},
        {"empty", ""},         {"11", "11"},        {"HTML page", "<html>10</html>"},
    };
    for (const auto& [name, body] : noCode)
        QTest::newRow(name) << body << L::Refused << U::Refused << A::Refused << R::Refused;
}

void ServiceTest::replyMeanings() {
    QFETCH(QByteArray, body);
    QFETCH(LinkOutcome, link);
    QFETCH(UnlinkOutcome, unlink);
    QFETCH(AccountUpdateOutcome, update);
    QFETCH(RegistrationOutcome, registration);
    const Outcomes outcomes = outcomesOf(FakeService::reply(body));
    QCOMPARE(outcomes.link, link);
    QCOMPARE(outcomes.unlink, unlink);
    QCOMPARE(outcomes.update, update);
    QCOMPARE(outcomes.registration, registration);
}

// What an earlier reply left never decides a later one.
void ServiceTest::onlyTheLatestReplyCounts_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<LinkOutcome>("outcome");
    // The first body counts as a refusal, which must not stick to the client.
    QTest::newRow("exact after line feed") << QByteArray("10\n") << QByteArray("10") << LinkOutcome::Linked;
    QTest::newRow("empty after success") << QByteArray("10") << QByteArray() << LinkOutcome::Refused;
    // If "1" were written over a kept "10" without clearing it, the buffer would still read "10"
    // and pass for a success.
    QTest::newRow("one byte after success") << QByteArray("10") << QByteArray("1") << LinkOutcome::Refused;
}

void ServiceTest::onlyTheLatestReplyCounts() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(LinkOutcome, outcome);
    FakeService service;
    // Both requests must use this one client, since a new one would have nothing left over from
    // the first reply.
    ServiceClient client;
    service.attach(client.http());
    service.setReplies({FakeService::reply(first), FakeService::reply(second)});
    const Login login{QStringLiteral("joe"), QStringLiteral("pw")};
    // The first outcome is not checked here; the request only leaves its reply behind.
    client.link(login, ServerType::Http);
    QCOMPARE(client.link(login, ServerType::Http), outcome);
}

void ServiceTest::requestsGoToTheirScripts() {
    FakeService service;
    ServiceClient client;
    service.attach(client.http());
    // The blank in the password matters: unencoded, it would split the request line, whose parts
    // are separated by blanks.
    const Login login{QStringLiteral("joe"), QStringLiteral("p w")};
    client.link(login, ServerType::Ftp);
    client.unlink(login);
    // The address has a query of its own. Its "&" must arrive as %26 and its "=" as %3D, or "b=2"
    // would become a parameter of the update request.
    client.updateAccount(login, QStringLiteral("j@x.org"), QStringLiteral("http://x.org/?a=1&b=2"));
    client.registerAccount(login, QStringLiteral("j@x.org"));
    // Compares the whole list, so an extra, missing or reordered request fails too. The
    // parentheses around the expected list keep the macro from taking its commas for argument
    // separators.
    QCOMPARE(service.requestLines(),
             (QList<QByteArray>{
                 "GET /cgi-bin/zabrell/post.cgi?user=joe&password=p%20w&server_type=ftp HTTP/1.0",
                 "GET /cgi-bin/zabrell/unpost.cgi?user=joe&password=p%20w HTTP/1.0",
                 "GET /cgi-bin/zabrell/update.cgi?user=joe&password=p%20w&email=j%40x.org"
                 "&URL=http%3A%2F%2Fx.org%2F%3Fa%3D1%26b%3D2 HTTP/1.0",
                 "GET /cgi-bin/zabrell/register.cgi?user=joe&password=p%20w&email=j%40x.org HTTP/1.0",
             }));
}

// A test that changes the service's replies as a request arrives: the reply already chosen is the one played.
void ServiceTest::repliesReplacedWhileARequestArrives() {
    FakeService service;
    ServiceClient client;
    service.attach(client.http());
    service.setReplies({FakeService::reply("10")});
    // The handler replaces the list while the service is still dealing with the request. The new
    // body differs from "10" in both length and content, so playing it too early would turn the
    // first outcome into a refusal. The lambda refers to the local service, whose destruction also
    // ends the connection.
    connect(&service, &FakeService::requestReceived, this,
            [&] { service.setReplies({FakeService::reply(QByteArray(100'000, '2'))}); });
    const Login login{QStringLiteral("joe"), QStringLiteral("pw")};
    QCOMPARE(client.link(login, ServerType::Http), LinkOutcome::Linked);
    // The second request gets the replacement: 100,000 times "2" is not a two-byte code, so it is
    // refused.
    QCOMPARE(client.link(login, ServerType::Http), LinkOutcome::Refused);
}

// A service that has only an IPv6 address records the link from the IPv6 address the client was given.
void ServiceTest::linksFromTheSourceAddress() {
    FakeService service(QHostAddress::LocalHostIPv6);
    ServiceClient client;
    service.attach(client.http());
    // Has to be set before the link, as the service notes the address that the request comes from.
    client.setSourceAddress(QHostAddress::LocalHostIPv6);
    QCOMPARE(client.link({QStringLiteral("joe"), QStringLiteral("pw")}, ServerType::Http), LinkOutcome::Linked);
    // The list must hold exactly one source, so a second request or one from another address
    // fails.
    QCOMPARE(service.requestSources(), QList<QHostAddress>{QHostAddress::LocalHostIPv6});
}

// No test here needs a window, so the program runs without a display. The include that follows
// brings in the meta-object code for the Q_OBJECT class, which is needed because the class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"
