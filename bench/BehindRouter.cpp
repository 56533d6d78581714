// bench_behind_router: runs a command behind a home router that answers, as a machine on a home network is: in the
// LAN of a TestRouter (miniupnpd in a namespace of its own), at the private address 192.168.50.20 with the default
// route through the router. The X server and the session bus are reached by their paths, as from any namespace.
// Needs root.
//
// Usage: bench_behind_router [--upnp-only] COMMAND [ARGUMENT...]
//   --upnp-only   the router speaks UPnP but not NAT-PMP, and so announces nothing
// Exits with the command's status once it has ended; ends the router then. Ended by a signal, it ends the command
// with SIGTERM.
#include "support/TestRouter.h"

#include <QCoreApplication>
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
    if (at >= argc) {
        std::fprintf(stderr, "usage: %s [--upnp-only] COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv); // for the router's processes
    TestRouter router;
    QString failed = router.setUp(PublicAddress);
    if (failed.isEmpty())
        failed = router.start(protocols);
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
    return shellStatus(status);
}
