// bench_relink: how soon the program links again once the machine has its address back. In a network namespace of
// its own (it needs root), the program runs linked against a loopback service while a veth interface gets an address
// and loses it again; each re-link is timed from the start of `ip addr add` to the link request's arrival at the
// service. The baseline is the address watcher's timer interval: without the kernel's notices, a change waits for the
// next tick, up to that long.
//
// A run makes at most as many flips as the program's budget of links of its own holds at once (10): each finds a
// token, so that each is timed as the program links when the network changes now and then. bench/run makes more runs,
// each with a fresh program and so a full budget, for more flips.
//
// Usage: bench_relink [FLIPS]   (off screen; the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
// Prints "relink_us TIME" for each flip, then "interval_ms INTERVAL".
#include "Await.h"
#include "LoopbackServer.h"
#include "service/LinkController.h"
#include "support/Program.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <stdexcept>
#include <string>

namespace {

constexpr std::chrono::seconds StepLimit{10};
const QString AddCommand = QStringLiteral("addr add 10.77.0.2/24 dev zb0");
const QString RemoveCommand = QStringLiteral("addr del 10.77.0.2/24 dev zb0");

QStringList words(const QString& text) {
    return text.split(QLatin1Char(' '));
}

void ip(const QString& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), words(arguments));
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("ip " + arguments.toStdString() + ": " +
                                 process.readAllStandardError().trimmed().toStdString() +
                                 process.errorString().toStdString());
}

// Loopback and one veth pair up, IPv6 off: the namespace's only address is the one the flips add and remove.
void enterNetworkOfOurOwn() {
    if (unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("a network namespace of its own (needs root): ") + std::strerror(errno));
    QFile ipv6(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
    if (!ipv6.open(QIODevice::WriteOnly) || ipv6.write("1") != 1)
        throw std::runtime_error("cannot turn IPv6 off: " + ipv6.errorString().toStdString());
    ipv6.close();
    for (const char* command :
         {"link set lo up", "link add zb0 type veth peer name zb0peer", "link set zb0peer up", "link set zb0 up"})
        ip(QString::fromLatin1(command));
}

int benchRelink(int argc, char* argv[]) {
    enterNetworkOfOurOwn(); // before any thread starts: a thread keeps the namespace it began in
    const int flips = argc > 1 ? std::atoi(argv[1]) : LinkController::BudgetLinks;
    if (flips < 1 || flips > LinkController::BudgetLinks)
        throw std::runtime_error("a run makes 1 to " + std::to_string(LinkController::BudgetLinks) + " flips");
    QApplication app(argc, argv);
    Program program; // the windows as main() makes them
    const LoopbackServer server;
    server.attach(program.serviceClient.http());
    program.useSystemNetwork();
    program.main.usernameEdit->setText(QStringLiteral("bench"));
    program.start();
    // The interface counts once the kernel says it has its carrier, which it may say a while after it is up: the
    // address comes and goes once before the link, so that no flip waits for that.
    ip(AddCommand);
    await([&] { return program.addressWatcher.isOnline(); }, StepLimit, "the program coming online");
    ip(RemoveCommand);
    await([&] { return !program.addressWatcher.isOnline(); }, StepLimit, "the program going offline");
    program.main.linkButton->click(); // the user's link: not one of the program's own, it takes no token
    if (!program.linked())
        throw std::runtime_error("the program did not link");

    for (int flip = 0; flip < flips; ++flip) {
        const int before = server.requests();
        QProcess adding;
        const auto started = std::chrono::steady_clock::now();
        adding.start(QStringLiteral("ip"), words(AddCommand));
        await([&] { return server.requests() > before && program.linked(); }, StepLimit,
              "the re-link after the address came back");
        if (!server.lastRequest().contains("/post.cgi?"))
            throw std::runtime_error("the request after the address came back was no link");
        std::printf("relink_us %.1f\n", microsecondsBetween(started, server.lastArrival()));
        adding.waitForFinished();
        ip(RemoveCommand);
        await([&] { return !program.addressWatcher.isOnline(); }, StepLimit, "the program going offline");
    }
    std::printf("interval_ms %d\n", program.addressWatcher.interval());
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        return benchRelink(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_relink: %s\n", failure.what());
        return 1;
    }
}
