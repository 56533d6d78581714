// No password in the text of a failure: masking a known secret in any text, and the service's failures as the user
// sees them when a server repeats the request's URL in a reason phrase or inside another URL.
#include "http/MaskedSecret.h"
#include "service/ServiceClient.h"
#include "service/ServiceUrls.h"
#include "support/FakeService.h"

#include <QTest>
#include <QUrl>

namespace {

// Characters that a query encodes, a hex escape with letters ("/" is "%2F") and a non-ASCII letter ("%C3%A4").
const QString Awkward = QStringLiteral("p&w d%/\u00E4");

// Encodes the UTF-8 bytes and leaves only letters, digits and "-", ".", "_", "~" as they are, so
// Awkward becomes "p%26w%20d%25%2F%C3%A4".
QByteArray encoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

QByteArray encodedTwice(const QString& text) {
    // The first result is pure ASCII, so the way through Latin-1 loses nothing. Each "%" turns
    // into "%25": "%26" becomes "%2526" and "%2F" becomes "%252F".
    return QUrl::toPercentEncoding(QString::fromLatin1(encoded(text)));
}

} // namespace

// One test calls the masking function directly, the other checks the same rule on the messages of
// real failed requests.
class FailureTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void maskedSecret_data();
    void maskedSecret();
    void serviceFailures_data();
    void serviceFailures();
};

void FailureTextsTest::maskedSecret_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("masked");
    const QString p = Awkward;
    // The two encoded forms in which a password can come back: as sent in a query, and as part of
    // a URL that was itself put into a query.
    const QString once = QString::fromLatin1(encoded(p)), twice = QString::fromLatin1(encodedTwice(p));
    QTest::newRow("plain") << QStringLiteral("Wrong password %1 for joe").arg(p) << p << "Wrong password *** for joe";
    QTest::newRow("percent-encoded as sent")
        << QStringLiteral("/a?password=%1&b=1").arg(once) << p << "/a?password=***&b=1";
    // Awkward's own letters are lower-case already, so toLower() changes nothing but the hex
    // digits: "%2F" to "%2f", "%C3%A4" to "%c3%a4".
    QTest::newRow("percent-encoded, lower-case hex") << QStringLiteral("/a?x=") + once.toLower() << p << "/a?x=***";
    QTest::newRow("percent-encoded twice")
        << QStringLiteral("return=%2Fa%3Fpassword%3D") + twice + QStringLiteral("%26b%3D1") << p
        << "return=%2Fa%3Fpassword%3D***%26b%3D1";
    QTest::newRow("percent-encoded twice, lower-case hex")
        << QStringLiteral("return=") + twice.toLower() << p << "return=***";
    // Upper and lower case may differ from one escape to the next and even within one, so
    // comparing with an all-upper and an all-lower form would not be enough.
    QTest::newRow("hex digits in mixed case") << QStringLiteral("x=p%26w%20d%25%2f%C3%a4") << p << "x=***";
    QTest::newRow("every form, twice") << QStringList{p, once, twice, p}.join(QLatin1Char(' ')) << p
                                       << "*** *** *** ***";
    // In "xaaaay" the secret "aa" matches at positions 1, 2 and 3. Together the matches cover all
    // four letters and give a single mask; replacing one match after the other would give two. In
    // "aab" the "b" is not part of a match and stays.
    QTest::newRow("forms that overlap or touch are one mask") << "xaaaay aab"
                                                              << "aa"
                                                              << "x***y ***b";
    // Ignoring case is right for hex digits only. A password's letters must match exactly, so
    // "s3cret" is a different text here.
    QTest::newRow("letters keep their case") << "s3cret S3CRET"
                                             << "S3CRET"
                                             << "s3cret ***";
    QTest::newRow("empty secret") << "password=&x="
                                  << ""
                                  << "password=&x=";
}

void FailureTextsTest::maskedSecret() {
    QFETCH(QString, text);
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    // The leading colons are needed: inside the class the plain name means the test slot, which
    // hides the function.
    QCOMPARE(::maskedSecret(text, secret), masked);
}

// Through the real client against a scripted service: an unlink whose reply repeats its URL.
void FailureTextsTest::serviceFailures_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("failure");
    const QByteArray script = "/cgi-bin/zabrell/unpost.cgi?user=joe&password=";
    // Four rows for each password. "s3cret" looks the same in every encoding, while Awkward
    // differs in each, so only the second shows that all forms are masked.
    for (const QString& password : {QStringLiteral("s3cret"), Awkward}) {
        const QByteArray name = password.toUtf8();
        const QByteArray sent = script + encoded(password);
        // A login page or captive portal that sends the client on with the request's whole URL inside its own.
        const QByteArray returnTo = "login.php?return=" + encoded(QStringLiteral("http://") + FakeService::webHost());
        // Percent-encoding works byte by byte, so the encoded parts joined equal the encoded
        // whole. The password in "sent" is encoded already and thus ends up encoded twice.
        const QByteArray location = returnTo + encoded(QString::fromLatin1(sent));
        // Everything up to the password must survive unchanged, which shows that the mask covers
        // the password and nothing around it.
        const QByteArray shown = "Unsupported redirection: " + returnTo + encoded(QString::fromLatin1(script)) + "***";
        QTest::newRow((name + ": request URL inside the Location's query").constData())
            << password << FakeService::redirection(location) << QString::fromLatin1(shown);
        QTest::newRow((name + ": the same, lower-case hex").constData())
            << password << FakeService::redirection(location.toLower())
            << QString::fromLatin1(
                   "Unsupported redirection: " + (returnTo + encoded(QString::fromLatin1(script))).toLower() + "***");
        QTest::newRow((name + ": path and query in the reason phrase").constData())
            << password << FakeService::reply("20", "HTTP/1.0 404 Not found: " + sent)
            << QString::fromLatin1("Not found: " + script + "***");
        // The password is sent raw, as UTF-8 bytes. Its "%/" is not a valid escape and must still
        // be matched as plain text.
        QTest::newRow((name + ": the password itself in the reason phrase").constData())
            << password << FakeService::reply("20", "HTTP/1.0 403 Wrong password " + name + " for joe")
            << QStringLiteral("Wrong password *** for joe");
    }
}

void FailureTextsTest::serviceFailures() {
    QFETCH(QString, password);
    QFETCH(FakeReply, reply);
    QFETCH(QString, failure);
    FakeService service;
    ServiceClient client;
    service.attach(client.http());
    service.setReplies({reply});
    try {
        client.unlink({QStringLiteral("joe"), password});
        // Reached only if unlink() returns normally; without it a client that reports no failure
        // would pass this check unnoticed.
        QFAIL("the unlink did not fail");
    } catch (const HttpError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), failure);
    }
    // The request itself must carry the real password in encoded form: masking applies to the
    // failure's text, never to what is sent.
    QCOMPARE(service.requestLines(),
             QList<QByteArray>{"GET /cgi-bin/zabrell/unpost.cgi?user=joe&password=" + encoded(password) + " HTTP/1.0"});
}

// Without a GUI application, as no widget is used here; the core application is enough for the
// network's event loop.
QTEST_GUILESS_MAIN(FailureTextsTest)
#include "tst_failuretexts.moc"
