// Hostile servers: endless, slow, looping, cut short and garbled replies each end in a defined outcome within the
// client's time bounds and in bounded memory, and the client takes the next request.
#include "http/HttpClient.h"
#include "http/HttpReplyReader.h"
#include "support/FakeService.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr auto ConnectBound = 500ms;
constexpr auto RequestBound = 1000ms;
// How much later than its bound a request may end on a loaded machine.
constexpr auto Lateness = 1000ms;

const QByteArray Ok = "HTTP/1.0 200 OK\r\n";

// The whole literal, NUL bytes included.
template <qsizetype N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

// Every byte value in turn: a line feed comes once in 256 bytes, never two in a row, and never after a carriage
// return, so that the bytes never end a header.
QByteArray garbage(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// The reply one byte at a time, `pause` before each.
FakeReply trickle(QByteArrayView text, std::chrono::milliseconds pause) {
    FakeReply reply{{}, pause};
    for (const char c : text)
        reply.chunks << QByteArray(1, c);
    return reply;
}

FakeReply endless(const QByteArray& start, const QByteArray& repeated) {
    return FakeReply{{start}, 0ms, false, repeated};
}

// A loopback port on which nothing listens.
quint16 closedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on loopback");
    return server.serverPort();
}

// The process's resident size and its peak, from /proc/self/status ("VmRSS:   1234 kB").
qint64 statusKiB(QByteArrayView field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// From now on the peak resident size starts again from the current one.
bool resetPeakResidentSize() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace

class HostileServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void hostileReplies_data();
    void hostileReplies();
    void endlessBodyKeepsMemoryBounded();

private:
    QString fetch();
    void expectOutcomeInTimeThenNextRequest(const QString& outcome);

    std::unique_ptr<FakeService> m_service;
    // A second server at the same host name, on its own port; it sends every request back to the first one.
    std::unique_ptr<FakeService> m_mirror;
    std::unique_ptr<HttpClient> m_http;
};

void HostileServerTest::init() {
    m_service = std::make_unique<FakeService>();
    m_mirror = std::make_unique<FakeService>();
    m_mirror->setReplies({FakeService::redirection("http://" + FakeService::webHost().toUtf8() + ":" +
                                                   QByteArray::number(m_service->port()) + "/back")});
    m_http = std::make_unique<HttpClient>();
    m_service->attach(*m_http);
    m_http->setConnectTimeout(ConnectBound);
    m_http->setRequestTimeout(RequestBound);
}

// The reply code the program reads from the reply ("" when the body holds none), or the failure's message.
QString HostileServerTest::fetch() {
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    try {
        m_http->get(FakeService::webHost() + QStringLiteral("/cgi-bin/zabrell/post.cgi?user=u"), body);
    } catch (const HttpError& failure) {
        return QString::fromUtf8(failure.what());
    }
    // As the program reads a code: two characters, then the body's end or a NUL byte.
    const QByteArray reply = body.data() + QByteArray(3, '\0');
    for (const char* code : {"10", "20", "21", "22", "23"}) {
        if (reply.startsWith(QByteArray(code, 3)))
            return QString::fromLatin1(code);
    }
    return {};
}

// The request ends with `outcome` in time; then the client is free and a well-formed reply reads as usual.
void HostileServerTest::expectOutcomeInTimeThenNextRequest(const QString& outcome) {
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(), outcome);
    QVERIFY2(std::chrono::milliseconds(clock.elapsed()) < RequestBound + Lateness,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_http->isBusy());

    const auto requestsBefore = m_service->requests().size();
    m_service->setReplies({FakeService::reply("21")});
    QCOMPARE(fetch(), QStringLiteral("21"));
    QCOMPARE(m_service->requests().size(), requestsBefore + 1);
}

void HostileServerTest::hostileReplies_data() {
    QTest::addColumn<QList<FakeReply>>("replies"); // "{mirror}" and "{closed}" stand for ports
    QTest::addColumn<QString>("outcome");
    using Replies = QList<FakeReply>;
    const QByteArray self = "http://" + FakeService::webHost().toUtf8();
    const auto header = [](const QByteArray& text) { return Replies{FakeReply{{text}}}; };

    // Servers that never end: the header cap or the request's time bound stops them.
    QTest::newRow("endless header line") << Replies{endless(Ok + "X-Long: ", QByteArray(4096, 'h'))}
                                         << "Invalid reply header";
    QTest::newRow("endless header lines")
        << Replies{endless(Ok, QByteArray("X: y\r\n").repeated(512))} << "Invalid reply header";
    QTest::newRow("endless NUL bytes") << Replies{endless({}, QByteArray(4096, '\0'))} << "Invalid reply header";
    QTest::newRow("endless binary garbage") << Replies{endless({}, garbage(4096))} << "Invalid reply header";
    QTest::newRow("endless body of a failure")
        << Replies{endless("HTTP/1.0 404 Gone\r\n\r\n", QByteArray(4096, 'x'))} << "Gone";
    QTest::newRow("endless body of a redirection")
        << Replies{endless("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n", QByteArray(4096, 'x'))}
        << "Too many redirections";
    QTest::newRow("one byte per second") << Replies{trickle(Ok + "\r\n10", 1s)} << "Request timed out";

    // Redirections that lead nowhere.
    QTest::newRow("redirection loop") << Replies{FakeService::redirection(self + "/again")} << "Too many redirections";
    QTest::newRow("slow redirection loop") << Replies{FakeService::redirection("/again", 150ms)} << "Request timed out";
    QTest::newRow("to itself on a closed port")
        << Replies{FakeService::redirection(self + ":{closed}/")} << "Connection refused (Error #10061)";
    QTest::newRow("to itself on another port, and back")
        << Replies{FakeService::redirection(self + ":{mirror}/there")} << "Too many redirections";
    QTest::newRow("Location with a NUL byte") << header(bytes("HTTP/1.0 302 Found\r\nLocation: /a\0b\r\n\r\n"))
                                              << QStringLiteral("Unsupported redirection: /a\uFFFDb");

    // Replies cut short: whatever arrived is the reply, and it holds no code.
    QTest::newRow("closed at once") << Replies{FakeReply{}} << "";
    QTest::newRow("closed in the status line") << header("HTTP/1.0 20") << "";
    QTest::newRow("closed in a failing status") << header("HTTP/1.1 50") << "";
    QTest::newRow("closed after the status line") << header(Ok) << "";

    // Garbled replies.
    QTest::newRow("NUL bytes in the header") << header(bytes("HTTP/1.0 200 \0K\r\nX\0: \0\r\n\r\n10")) << "10";
    QTest::newRow("NUL bytes, closed") << header(QByteArray(1000, '\0')) << "";
    QTest::newRow("binary garbage, closed") << header(garbage(4096)) << "";
    QTest::newRow("binary garbage after the header") << header(Ok + "\r\n" + garbage(100'000)) << "";
    QTest::newRow("status 9999") << header("HTTP/1.0 9999\r\n\r\n10") << "HTTP status 999";
    QTest::newRow("status abc") << header("HTTP/1.1 abc\r\n\r\n10") << "Invalid reply header";
    QTest::newRow("status line cut short") << header("HTTP/1.0 20\r\n\r\n10") << "Invalid reply header";
    QTest::newRow("reason of NUL bytes") << header(bytes("HTTP/1.0 503 \0\0\0\r\n\r\n")) << "HTTP status 503";
    QTest::newRow("reason of blanks") << header("HTTP/1.0 503 \t  \r\n\r\n") << "HTTP status 503";
    QTest::newRow("NUL byte within the reason")
        << header(bytes("HTTP/1.0 503 Busy\0Now\r\n\r\n")) << QStringLiteral("Busy\uFFFDNow");
}

void HostileServerTest::hostileReplies() {
    QFETCH(QList<FakeReply>, replies);
    QFETCH(QString, outcome);
    const QByteArray closed = QByteArray::number(closedPort());
    for (FakeReply& reply : replies) {
        for (QByteArray& chunk : reply.chunks) {
            chunk.replace("{mirror}", QByteArray::number(m_mirror->port()));
            chunk.replace("{closed}", closed);
        }
    }
    m_service->setReplies(replies);
    expectOutcomeInTimeThenNextRequest(outcome);
}

// The client reads an endless body until its time runs out, keeping no more of it than the cap: the process's peak
// resident size grows by far less than what the server sent.
void HostileServerTest::endlessBodyKeepsMemoryBounded() {
    m_service->setReplies({endless(Ok + "\r\n10", QByteArray(64 * 1024, 'x'))});
    if (!resetPeakResidentSize())
        QSKIP("the peak resident size cannot be reset here");
    const qint64 residentBefore = statusKiB("VmRSS:") * 1024;

    expectOutcomeInTimeThenNextRequest(QStringLiteral("Request timed out"));
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("freed memory waits in the address sanitizer's quarantine, so the resident size shows nothing here");
#endif

    const qint64 sent = m_service->bytesSent();
    const qint64 growth = statusKiB("VmHWM:") * 1024 - residentBefore;
    const QByteArray numbers = QByteArray::number(sent) + " bytes sent, peak grew by " + QByteArray::number(growth);
    // Far more than the cap must have gone through for the comparison to mean anything.
    QVERIFY2(sent > 64 * HttpReplyReader::MaxBodyBytes, numbers.constData());
    QVERIFY2(growth < sent / 4, numbers.constData());
}

QTEST_GUILESS_MAIN(HostileServerTest)
#include "tst_hostile.moc"
