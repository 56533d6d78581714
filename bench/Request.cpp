// bench_request: a link round trip through the service client, and the same exchange by a plain blocking POSIX
// socket client and by a bare QTcpSocket, in turn and many times in one process against one loopback server.
//
// Usage: bench_request [ROUNDS]
// Prints "client_us MEDIAN posix_us MEDIAN qtsocket_us MEDIAN", the medians of single round trips.
#include "LoopbackServer.h"
#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int DefaultRounds = 1000;
constexpr int WarmUpRounds = 50;

using Times = std::vector<std::chrono::nanoseconds>;

// Closes the descriptor however the exchange ends.
struct Descriptor {
    int fd;
    ~Descriptor() { close(fd); }
};

void check(bool succeeded, const char* what) {
    if (!succeeded)
        throw std::runtime_error(what);
}

// The body, after the header's empty line, must read as the reply code "10", as the service client reads it.
void checkLinked(QByteArrayView reply) {
    const qsizetype bodyAt = reply.indexOf(QByteArrayView("\r\n\r\n"));
    check(bodyAt >= 0, "reply without a header end");
    const QByteArrayView body = reply.sliced(bodyAt + 4);
    check(body.startsWith("10") && (body.size() == 2 || body[2] == '\0'), "the reply code is not 10");
}

// Connects, sends `request` whole, reads the reply until the server closes, and takes the body's first bytes.
void posixRoundTrip(quint16 port, const QByteArray& request) {
    const Descriptor socket{::socket(AF_INET, SOCK_STREAM, 0)};
    check(socket.fd >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "connect");
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = send(socket.fd, request.constData() + sent, request.size() - sent, MSG_NOSIGNAL);
        check(n > 0, "send");
        sent += n;
    }
    char reply[4096];
    std::size_t received = 0;
    for (ssize_t n; (n = recv(socket.fd, reply + received, sizeof reply - received, 0)) != 0; received += n)
        check(n > 0 && received + n < sizeof reply, "recv");
    checkLinked(QByteArrayView(reply, static_cast<qsizetype>(received)));
}

// The least an event-driven Qt client does for the same exchange: one QTcpSocket and one run of an event loop until
// the server closes; what HttpClient, which is built on it, could reach at best.
void qtSocketRoundTrip(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    QEventLoop loop;
    QByteArray reply;
    QObject::connect(&socket, &QAbstractSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QIODevice::readyRead, [&] { reply += socket.readAll(); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    loop.exec();
    checkLinked(reply);
}

template <typename RoundTrip> std::chrono::nanoseconds timed(RoundTrip&& roundTrip) {
    const auto started = std::chrono::steady_clock::now();
    roundTrip();
    return std::chrono::steady_clock::now() - started;
}

double medianMicroseconds(Times times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return std::chrono::duration<double, std::micro>(times[times.size() / 2]).count();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultRounds;
    try {
        const LoopbackServer server;
        ServiceClient service;
        server.attach(service.http());
        const Login login{QStringLiteral("benchuser"), QStringLiteral("benchpassword")};
        const auto viaClient = [&] {
            check(service.link(login, ServerType::Http) == LinkOutcome::Linked, "the link was not answered 10");
        };
        timed(viaClient); // the other clients then replay the client's request byte for byte
        const QByteArray request = server.lastRequest();
        const auto viaPosix = [&] { posixRoundTrip(server.port(), request); };
        const auto viaQtSocket = [&] { qtSocketRoundTrip(server.port(), request); };

        // The clients take turns round by round, so that the machine's drift reaches them alike.
        Times client, posix, qtSocket;
        for (int round = -WarmUpRounds; round < rounds; ++round) {
            const auto clientTime = timed(viaClient), posixTime = timed(viaPosix), qtSocketTime = timed(viaQtSocket);
            if (round < 0)
                continue;
            client.push_back(clientTime);
            posix.push_back(posixTime);
            qtSocket.push_back(qtSocketTime);
        }
        std::printf("client_us %.1f posix_us %.1f qtsocket_us %.1f\n", medianMicroseconds(client),
                    medianMicroseconds(posix), medianMicroseconds(qtSocket));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_request: %s\n", failure.what());
        return 1;
    }
    return 0;
}
