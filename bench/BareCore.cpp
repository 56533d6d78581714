// bench_bare_core: the baseline of the figures of the program without a desktop, a bare Qt Core program with Qt
// Network that sends one request and then runs its event loop, and nothing else. It runs until a signal ends it
// (bench/run measures it from outside, with zabrell_mapped, as it measures the service).
//
// Usage: bench_bare_core [--reads] HOST
//   HOST      at once, one request over a QTcpSocket to port 80 of HOST, as the service sends its first link: the name
//             looked up, the connection, the request, the reply read to its end. Linked but unused, Qt Network would
//             add nearly nothing to the process (its pages never touched, no lookup thread); used, it sets the floor
//             of a Qt program that makes the service's first request, and the request is the moment zabrell_mapped
//             takes the start-up and the memory at, as it takes them at the service's first link.
//   --reads   reads the network interfaces and the routing table as often as the service's address watcher does
#include "NetworkReads.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool reads = arguments.removeAll(QStringLiteral("--reads")) > 0;
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: %s [--reads] HOST\n", argv[0]);
        return 2;
    }
    const QString host = arguments.first();
    QTimer readTimer;
    if (reads) {
        QObject::connect(&readTimer, &QTimer::timeout, &readNetwork);
        readTimer.start(ReadInterval);
    }
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write("GET / HTTP/1.0\r\nHost: " + host.toUtf8() + "\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { socket.readAll(); });
    // The server closes once it has answered; anything else leaves nothing to measure.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        std::fprintf(stderr, "bench_bare_core: %s\n", qPrintable(socket.errorString()));
        QCoreApplication::exit(1);
    });
    socket.connectToHost(host, 80);
    return QCoreApplication::exec();
}
