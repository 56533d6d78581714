// bench_routerlink: how soon the program links again once its home router's public address changes. The program's
// windows run behind a real router (miniupnpd in a namespace of its own, see TestRouter), linked against a stand-in
// service on loopback, with the router watcher started as main() starts it once the window is on screen. Each change
// replaces the router's WAN address (the old one goes, the new one comes, as a new lease does) and is timed from the
// start of that to the re-link's arrival at the service. Needs root.
//
// Usage: bench_routerlink natpmp [CHANGES]   the router speaks NAT-PMP and UPnP: it announces the change, and the
//                                            program asks it at once
//        bench_routerlink upnp [CHANGES]     the router speaks UPnP only, which announces nothing: the program learns
//                                            of a change at its next question, every 30 s. Each change comes just
//                                            after the program's latest question, so each waits the whole interval.
// Each change spends a link of the budget: a run makes at most 10. Prints "router_us TIME" for each change.
// (off screen; the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
#include "Await.h"
#include "LoopbackServer.h"
#include "service/LinkController.h"
#include "support/Program.h"
#include "support/TestRouter.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

const QString PublicAddresses[] = {QStringLiteral("81.2.69.160"), QStringLiteral("81.2.69.161")};
// The router's first answer (NAT-PMP's retries, UPnP's discovery), on a busy machine.
constexpr std::chrono::seconds AnswerLimit{30};
// A change told by an announcement, and one that waits for the 30-s question, with room for a busy machine.
constexpr std::chrono::seconds AnnouncedLimit{10};
constexpr std::chrono::seconds AskedLimit{50};

// The router, set up and serving as it is made: what is made after it is in the LAN behind it.
struct RunningRouter : TestRouter {
    explicit RunningRouter(Protocols protocols) {
        QString failed = setUp(PublicAddresses[0]);
        if (failed.isEmpty())
            failed = start(protocols);
        if (!failed.isEmpty())
            throw std::runtime_error(failed.toStdString());
    }
};

int benchRouterLink(bool natPmp, int changes) {
    if (changes < 1 || changes > LinkController::BudgetLinks)
        throw std::runtime_error("a run makes 1 to " + std::to_string(LinkController::BudgetLinks) + " changes");
    RunningRouter router(TestRouter::Protocols{natPmp, true});
    Program program;
    const LoopbackServer server;
    server.attach(program.serviceClient.http());
    program.useSystemNetwork();
    program.main.usernameEdit->setText(QStringLiteral("bench"));
    program.start();
    // The LAN's interface counts once the kernel says it has its carrier, which it may say a while after it is up:
    // online before the link, so that coming online links nothing.
    await([&] { return program.addressWatcher.address() == QLatin1String(TestRouter::LanAddress); }, AnswerLimit,
          "the program coming online");
    program.main.linkButton->click(); // the user's link: not one of the program's own, it takes no token
    if (!program.linked())
        throw std::runtime_error("the program did not link");
    program.routerWatcher.start();
    const RouterWatcher::Status expected = natPmp ? RouterWatcher::Status::NatPmp : RouterWatcher::Status::Upnp;
    await([&] { return program.routerWatcher.status() == expected; }, AnswerLimit, "the router's first answer");
    if (program.routerWatcher.publicAddress() != PublicAddresses[0])
        throw std::runtime_error("the router answered another address");

    for (int change = 0; change < changes; ++change) {
        const QString address = PublicAddresses[(change + 1) % 2];
        const int before = server.requests();
        const auto started = std::chrono::steady_clock::now();
        if (const QString failed = router.setPublicAddress(address); !failed.isEmpty())
            throw std::runtime_error(failed.toStdString());
        await([&] { return server.requests() > before && program.linked(); }, natPmp ? AnnouncedLimit : AskedLimit,
              "the re-link after the router's change");
        if (program.routerWatcher.publicAddress() != address)
            throw std::runtime_error("the program re-linked without the router's new address");
        std::printf("router_us %.1f\n", microsecondsBetween(started, server.lastArrival()));
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    const int changes = argc > 2 ? std::atoi(argv[2]) : LinkController::BudgetLinks;
    try {
        if (mode == "natpmp" || mode == "upnp")
            return benchRouterLink(mode == "natpmp", changes);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_routerlink: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_routerlink natpmp|upnp [CHANGES]\n");
    return 2;
}
