// bench_service_network: runs a command where the program without a desktop runs in bench/run, a home server's
// network of its own: network and mount namespaces (tests/support/ServiceNamespaces) with the machine online at
// 10.9.0.2 on its one interface, the default route through it, and the service's web host at 127.0.0.1, where the
// command (zabrell_mapped --stand-in 80) answers as the service. Needs root.
//
// Usage: bench_service_network FOLDER COMMAND [ARGUMENT...]
// What is mounted over /etc/hosts goes into a folder of this process's own in FOLDER. Then this process becomes the
// command (exec), which keeps the namespaces. Exits non-zero when they cannot be made or the command cannot run.
#include "support/ServiceNamespaces.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    char** command = argv + 2;
    QCoreApplication app(argc, argv); // for the `ip` processes
    const QString folder = QStringLiteral("%1/network-%2").arg(QFile::decodeName(argv[1])).arg(getpid());
    QString failed = QDir().mkpath(folder) ? enterServiceNamespaces(folder) : QStringLiteral("cannot make ") + folder;
    for (const QString& change :
         {QStringLiteral("addr add 10.9.0.2/24 dev zb0"), QStringLiteral("route add default via 10.9.0.1")}) {
        if (failed.isEmpty())
            failed = runToEnd(QStringLiteral("ip"), change.split(QLatin1Char(' ')));
    }
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "bench_service_network: %s\n", qPrintable(failed));
        return 1;
    }
    execvp(command[0], command);
    std::fprintf(stderr, "bench_service_network: cannot run %s: %s\n", command[0], std::strerror(errno));
    return 127;
}
