// bench_behind_router: runs a command behind a home router that answers, as a machine on a home network is: in the
// LAN of a TestRouter (miniupnpd in a namespace of its own), at the private address 192.168.50.20 with the default
// route through the router. The X server and the session bus are reached by their paths, as from any namespace.
// Needs root.
//
// Usage: bench_behind_router [--upnp-only] [--service-host FOLDER] COMMAND [ARGUMENT...]
//   --upnp-only     the router speaks UPnP but not NAT-PMP, and so announces nothing
//   --service-host  in a mount namespace of its own, the service's web host names 127.0.0.1 (where zabrell_mapped
//                   --stand-in answers), through a hosts file in a folder of its own in FOLDER; once the command has
//                   ended, prints "forwarded_port_80 yes" when the router mapped port 80 meanwhile, "no" otherwise
// Exits with the command's status once it has ended; ends the router then. Ended by a signal, it ends the command
// with SIGTERM.
#include "support/ServiceNamespaces.h"
#include "support/TestRouter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString PublicAddress = QStringLiteral("81.2.69.160");

// Starts the command; it ends with SIGTERM should this process end first.
pid_t start(char* command[]) {
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp(command[0], command);
        std::fprintf(stderr, "bench_behind_router: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    return child;
}

// The command's status in the shell's convention: 128 + the signal for a command that a signal ended.
int shellStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char* argv[]) {
    int at = 1;
    TestRouter::Protocols protocols;
    if (at < argc && std::strcmp(argv[at], "--upnp-only") == 0) {
        protocols.natPmp = false;
        ++at;
    }
    const char* serviceHostFolder = nullptr;
    if (at + 1 < argc && std::strcmp(argv[at], "--service-host") == 0) {
        serviceHostFolder = argv[at + 1];
        at += 2;
    }
    if (at >= argc) {
        std::fprintf(stderr, "usage: %s [--upnp-only] [--service-host FOLDER] COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv); // for the router's processes
    TestRouter router;
    QString failed = router.setUp(PublicAddress);
    if (failed.isEmpty())
        failed = router.start(protocols);
    if (failed.isEmpty() && serviceHostFolder) {
        const QString folder = QStringLiteral("%1/router-%2").arg(QFile::decodeName(serviceHostFolder)).arg(getpid());
        failed = QDir().mkpath(folder) ? enterOwnMountNamespace() : QStringLiteral("cannot make ") + folder;
        if (failed.isEmpty())
            failed = pointServiceHostHere(folder);
    }
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "bench_behind_router: %s\n", qPrintable(failed));
        return 1;
    }
    const pid_t child = start(argv + at);
    if (child < 0) {
        std::perror("bench_behind_router: fork");
        return 1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("bench_behind_router: waitpid");
            return 1;
        }
    }
    if (serviceHostFolder) {
        // Its log says so for a NAT-PMP mapping and for UPnP's AddPortMapping alike.
        const QByteArray log = router.log();
        std::printf(" forwarded_port_80 %s\n", log.contains("timestamp entry added (80, 6,") ? "yes" : "no");
        std::fflush(stdout);
    }
    return shellStatus(status);
}
