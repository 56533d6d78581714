// The URL texts of the service's requests, the encoding of their values, and the reading of reply codes.
#include "ReplyCode.h"
#include "ServiceDomain.h"
#include "ServiceRequests.h"

#include <QTest>

class ServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void urlTexts_data();
    void urlTexts();
    void valuesAreEncoded_data();
    void valuesAreEncoded();
    void replyCodes_data();
    void replyCodes();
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
    QTest::newRow("unlink at close") << unlinkAtCloseUrl(u, p)
                                     << "http://www.|/cgi-bin/zabrell/unpost.cgi?user=joe&password=pw";
    QTest::newRow("account update")
        << accountUpdateUrl(u, p, QStringLiteral("j@x.org"), QStringLiteral("http://x.org/off"))
        << "http://www.|/cgi-bin/zabrell/update.cgi?user=joe&password=pw&email=j%40x.org&URL=http%3A%2F%2Fx.org%2Foff";
    QTest::newRow("registration") << registrationUrl(u, p, QStringLiteral("j@x.org"))
                                  << "http://www.|/cgi-bin/zabrell/register.cgi?user=joe&password=pw&email=j%40x.org";
    QTest::newRow("empty values") << unlinkUrl({}, {}) << "www.|/cgi-bin/zabrell/unpost.cgi?user=&password=";
    QTest::newRow("public link") << publicLink(QStringLiteral("joe smith"))
                                 << "|/cgi-bin/zabrell/link.cgi?user=joe%20smith";
    QTest::newRow("web page") << productWebPage() << "www.|/zabrell/";
}

void ServiceTest::urlTexts() {
    QFETCH(QString, url);
    QFETCH(QString, expected);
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
    QTest::newRow("line breaks") << "a\r\nHost: evil"
                                 << "a%0D%0AHost%3A%20evil";
    QTest::newRow("percent") << "100%"
                             << "100%25";
    QTest::newRow("plus and question mark") << "a+b?"
                                            << "a%2Bb%3F";
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("Jürgen") << "J%C3%BCrgen";
}

void ServiceTest::valuesAreEncoded() {
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    const QString url = unlinkUrl(value, QStringLiteral("pw"));
    QVERIFY2(url.endsWith(QStringLiteral("?user=") + encoded + QStringLiteral("&password=pw")), qPrintable(url));
}

void ServiceTest::replyCodes_data() {
    QTest::addColumn<QList<QByteArray>>("bodies"); // one after another into the same buffer
    QTest::addColumn<QString>("code");             // the code that the buffer then matches, or empty
    using Bodies = QList<QByteArray>;
    QTest::newRow("nothing read yet") << Bodies{} << "";
    QTest::newRow("exact") << Bodies{"10"} << "10";
    QTest::newRow("each code") << Bodies{"23"} << "23";
    QTest::newRow("NUL then anything") << Bodies{QByteArray("20\0xy", 5)} << "20";
    QTest::newRow("line feed") << Bodies{"10\n"} << "";
    QTest::newRow("CR LF") << Bodies{"10\r\n"} << "";
    QTest::newRow("four bytes") << Bodies{"1000"} << "";
    QTest::newRow("one byte") << Bodies{"1"} << "";
    QTest::newRow("empty") << Bodies{""} << "";
    QTest::newRow("HTML page") << Bodies{"<html>10</html>"} << "";
    QTest::newRow("exact after line feed") << Bodies{"10\n", "10"} << "10";
    QTest::newRow("empty after success") << Bodies{"10", ""} << "";
    QTest::newRow("one byte after success") << Bodies{"10", "1"} << "";
}

void ServiceTest::replyCodes() {
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(QString, code);
    ReplyCodeBuffer replyCode;
    for (const QByteArray& body : bodies)
        replyCode.take(body);
    QStringList matched;
    for (const std::string_view c : {"10", "20", "21", "22", "23"}) {
        if (replyCode.is(c))
            matched << QString::fromLatin1(c.data(), 2);
    }
    QCOMPARE(matched.join(QLatin1Char(',')), code);
}

QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"
