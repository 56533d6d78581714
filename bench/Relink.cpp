// bench_relink: how soon the program links again once the machine has its address back. In a network namespace of
// its own (it needs root), the program runs linked against a loopback service while a veth interface gets an address
// and loses it again; each re-link is timed from the start of `ip addr add` to the link request's arrival at the
// service. The baseline is the address watcher's timer interval: without the kernel's notices, a change waits for the
// next tick, up to that long.
//
// With "ipv6", the program links over IPv6 and each flip brings an address in a new prefix, as a provider that
// renumbers does: the stable address of the interface of the IPv6 default route, with IPv6 on in the namespace.
//
// A run makes at most as many flips as the program's budget of links of its own holds at once (10): each finds a
// token, so that each is timed as the program links when the network changes now and then. bench/run makes more runs,
// each with a fresh program and so a full budget, for more flips.
//
// Usage: bench_relink [FLIPS] [ipv6]   (off screen; the settings file is read from
// $XDG_CONFIG_HOME/Zabrell/Zabrell.ini) Prints "relink_us TIME" for each flip, then "interval_ms INTERVAL".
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
#include <utility>
#include <vector>

namespace {

constexpr std::chrono::seconds StepLimit{10};

// The address of each flip: the same IPv4 address each time, or an IPv6 address in a prefix of its own.
QString flipAddress(bool ipv6, int flip) {
    return ipv6 ? QStringLiteral("2001:db8:%1::2").arg(flip + 1) : QStringLiteral("10.77.0.2");
}

// `ip` arguments that add or delete ("add", "del") that address on the veth interface.
QString addressCommand(const char* verb, bool ipv6, const QString& address) {
    return QStringLiteral("addr %1 %2/%3 dev zb0").arg(QLatin1String(verb), address, ipv6 ? u"64" : u"24");
}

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

// Loopback and one veth pair up: the namespace's only address is the one the flips add and remove. IPv6 is off for
// IPv4 flips; for IPv6 ones it is on, with new addresses usable at once and a default route by the veth interface.
void enterNetworkOfOurOwn(bool ipv6) {
    if (unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("a network namespace of its own (needs root): ") + std::strerror(errno));
    using Setting = std::pair<const char*, const char*>;
    const std::vector<Setting> settings =
        ipv6 ? std::vector<Setting>{{"ipv6/conf/all/accept_dad", "0"}, {"ipv6/conf/default/accept_dad", "0"}}
             : std::vector<Setting>{{"ipv6/conf/all/disable_ipv6", "1"}};
    for (const auto& [key, value] : settings) {
        QFile setting(QStringLiteral("/proc/sys/net/") + QLatin1String(key));
        if (!setting.open(QIODevice::WriteOnly) || setting.write(value) != qint64(std::strlen(value)))
            throw std::runtime_error(std::string("cannot set ") + key + ": " + setting.errorString().toStdString());
    }
    for (const char* command :
         {"link set lo up", "link add zb0 type veth peer name zb0peer", "link set zb0peer up", "link set zb0 up"})
        ip(QString::fromLatin1(command));
    if (ipv6)
        ip(QStringLiteral("-6 route add default dev zb0"));
}

int benchRelink(int argc, char* argv[]) {
    const bool ipv6 = argc > 2 && std::strcmp(argv[2], "ipv6") == 0;
    enterNetworkOfOurOwn(ipv6); // before any thread starts: a thread keeps the namespace it began in
    const int flips = argc > 1 ? std::atoi(argv[1]) : LinkController::BudgetLinks;
    if (flips < 1 || flips > LinkController::BudgetLinks)
        throw std::runtime_error("a run makes 1 to " + std::to_string(LinkController::BudgetLinks) + " flips");
    QApplication app(argc, argv);
    Program program; // the windows as main() makes them
    const LoopbackServer server(ipv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                                     : QHostAddress(QHostAddress::LocalHost));
    server.attach(program.serviceClient.http());
    program.useSystemNetwork();
    program.main.usernameEdit->setText(QStringLiteral("bench"));
    program.start();
    (ipv6 ? program.main.linkOverIpv6Action : program.main.linkOverIpv4Action)->trigger();
    // The interface counts once the kernel says it has its carrier, which it may say a while after it is up: an
    // address comes and goes once before the link, so that no flip waits for that.
    const QString first = flipAddress(ipv6, flips);
    ip(addressCommand("add", ipv6, first));
    await([&] { return program.addressWatcher.isOnline(); }, StepLimit, "the program coming online");
    ip(addressCommand("del", ipv6, first));
    await([&] { return !program.addressWatcher.isOnline(); }, StepLimit, "the program going offline");
    program.main.linkButton->click(); // the user's link: not one of the program's own, it takes no token
    if (!program.linked())
        throw std::runtime_error("the program did not link");

    for (int flip = 0; flip < flips; ++flip) {
        const QString address = flipAddress(ipv6, flip);
        const int before = server.requests();
        QProcess process;
        const auto started = std::chrono::steady_clock::now();
        process.start(QStringLiteral("ip"), words(addressCommand("add", ipv6, address)));
        await([&] { return server.requests() > before && program.linked(); }, StepLimit,
              "the re-link after the address came back");
        if (!server.lastRequest().contains("/post.cgi?"))
            throw std::runtime_error("the request after the address came back was no link");
        if (ipv6 && server.lastSource() != QHostAddress(address)) // the new stable address, not any other
            throw std::runtime_error("the re-link came from " + server.lastSource().toString().toStdString());
        std::printf("relink_us %.1f\n", microsecondsBetween(started, server.lastArrival()));
        process.waitForFinished();
        ip(addressCommand("del", ipv6, address));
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
