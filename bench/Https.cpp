// bench_https: a link request over HTTPS through HttpClient, the same request by curl, and by a bare QSslSocket, in
// turns against one loopback TLS server. Each connection makes a full TLS handshake, and every client verifies the
// server's certificate against the same authorities: the system's and the test's.
//
// Usage: bench_https [ROUNDS]
// Prints "client_us MEDIAN curl_us MEDIAN qtsocket_us MEDIAN", the medians of single requests, handshake included.
#include "LoopbackServer.h"
#include "http/HttpClient.h"
#include "service/ServiceDomain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr int DefaultRounds = 300;
constexpr int Block = 20; // requests each client makes in its turn
constexpr int WarmUpRequests = 10;
const QString Path = QStringLiteral("/cgi-bin/zabrell/post.cgi?user=benchuser&password=benchpassword&server_type=http");

void check(bool succeeded, const char* what) {
    if (!succeeded)
        throw std::runtime_error(what);
}

QString webHost() {
    return QStringLiteral("www.") + ServiceDomain;
}

// One request through HttpClient, in microseconds; the body must be the reply code "10".
double clientRequest(HttpClient& http) {
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    const auto started = std::chrono::steady_clock::now();
    http.get(QStringLiteral("https://") + webHost() + Path, body);
    const auto took = std::chrono::steady_clock::now() - started;
    check(body.data() == "10", "the client's reply body is not 10");
    return std::chrono::duration<double, std::micro>(took).count();
}

// `count` requests by one curl process, each on a connection of its own with no TLS session kept between them, with
// the client's header values; the times curl reports for each, in microseconds. curl reads the URLs from its standard
// input, and its times leave out its start. It trusts what HttpClient trusts here: the test's authority, and the
// system's looked up in their folder as it needs them (its default bundle it would read whole for each connection).
std::vector<double> curlRequests(const LoopbackServer& server, const HttpClient& http, int count) {
    QByteArray config = "http1.0\nno-sessionid\nsilent\nshow-error\n"
                        "cacert = \"" +
                        TestCertificates::instance().authorityPath().toUtf8() + "\"\ncapath = \"/etc/ssl/certs\"\n" +
                        "connect-to = \"" + webHost().toUtf8() + ":443:127.0.0.1:" + QByteArray::number(server.port()) +
                        "\"\n" + "user-agent = \"" + http.agent() + "\"\n" + "header = \"Accept: " + http.accept() +
                        "\"\n" + "write-out = \"%{http_code} %{size_download} %{time_total}\\n\"\n";
    for (int i = 0; i < count; ++i)
        config += "url = \"https://" + webHost().toUtf8() + Path.toUtf8() + "\"\noutput = \"/dev/null\"\n";
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("--config"), QStringLiteral("-")});
    curl.write(config);
    curl.closeWriteChannel();
    check(curl.waitForFinished(60'000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0,
          "curl failed");
    std::vector<double> times;
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3)
            continue;
        check(fields[0] == "200" && fields[1] == "2", "curl's reply is not 200 with the two bytes of the code");
        times.push_back(fields[2].toDouble() * 1e6);
    }
    check(static_cast<int>(times.size()) == count, "curl reported fewer requests than it was given");
    return times;
}

// The least an event-driven Qt client does for the same request: one QSslSocket verifying as HttpClient does, one
// run of an event loop until the server closes; what HttpClient, built on it, could reach at best.
double qtSocketRequest(quint16 port, const QByteArray& request, const QList<QSslCertificate>& authorities) {
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(authorities);
    socket.setSslConfiguration(configuration);
    QEventLoop loop;
    QByteArray reply;
    QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(request); });
    QObject::connect(&socket, &QIODevice::readyRead, [&] { reply += socket.readAll(); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    const auto started = std::chrono::steady_clock::now();
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, webHost());
    loop.exec();
    const auto took = std::chrono::steady_clock::now() - started;
    check(reply.endsWith("\r\n\r\n10"), "the bare socket's reply body is not 10");
    return std::chrono::duration<double, std::micro>(took).count();
}

// The request's lines in any order: curl writes the same header lines as the client, Host first.
QList<QByteArray> linesOf(const QByteArray& request) {
    QList<QByteArray> lines = request.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

double median(std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(Block, std::atoi(argv[1])) : DefaultRounds;
    try {
        const LoopbackServer server(2, TestCertificates::instance().identity(TestCertificates::Kind::Good));
        HttpClient http;
        server.attach(http);
        http.addCaCertificates({TestCertificates::instance().authority()});
        // What HttpClient trusts once told of the test's authority: the system's and that one.
        const QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates()
                                               << TestCertificates::instance().authority();

        for (int i = 0; i < WarmUpRequests; ++i)
            clientRequest(http);
        const QByteArray clientRequestBytes = server.lastRequest();
        curlRequests(server, http, WarmUpRequests);
        check(linesOf(server.lastRequest()) == linesOf(clientRequestBytes), "curl sent another request");

        // The clients take turns block by block, so that the machine's drift reaches them alike.
        std::vector<double> client, viaCurl, qtSocket;
        for (int done = 0; done < rounds; done += Block) {
            for (int i = 0; i < Block; ++i)
                client.push_back(clientRequest(http));
            const std::vector<double> times = curlRequests(server, http, Block);
            viaCurl.insert(viaCurl.end(), times.begin(), times.end());
            for (int i = 0; i < Block; ++i)
                qtSocket.push_back(qtSocketRequest(server.port(), clientRequestBytes, trusted));
        }
        std::printf("client_us %.1f curl_us %.1f qtsocket_us %.1f\n", median(client), median(viaCurl),
                    median(qtSocket));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_https: %s\n", failure.what());
        return 1;
    }
    return 0;
}
