// bench_keeplink: the program keeping its link on a real network of namespaces (see NetworkLab): the machine's LAN,
// where this process runs with the program's windows, and an ISP beyond its gateway, where a stand-in service answers
// every link and notes where each came from. Needs root.
//
// Usage: bench_keeplink route [SAMPLES]   the address comes back before its default route, as a DHCP client brings
//                                         them: the re-link fails ("Network is unreachable") and is kept, and each
//                                         sample is timed from the start of `ip route add` to the kept link's request
//                                         at the service. Each sample spends two links of the budget, so a run makes
//                                         at most 5. Prints "route_us TIME" for each, then "first_retry_ms WAIT": the
//                                         kept link's first wait, when it would try again without the route's notice.
//        bench_keeplink flap SECONDS      the address changes every 100 ms for SECONDS (the new one comes, then the
//                                         old one goes); then the program gets the time its budget needs to link the
//                                         last address. Prints "flap_links COUNT flap_ms TIME bound BOUND last_linked
//                                         yes|no changes CHANGES": the link requests from the first change to the last
//                                         one, over TIME ms, against the budget's bound over that time.
// (off screen; the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
#include "Await.h"
#include "LoopbackServer.h"
#include "service/LinkController.h"
#include "support/NetworkLab.h"
#include "support/Program.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds StepLimit{10};
constexpr std::chrono::milliseconds FlapInterval{100};
const QString Addresses[] = {QStringLiteral("10.66.0.20"), QStringLiteral("10.66.0.21")};

// Runs `ip` in the LAN; throws when it fails.
void lan(const NetworkLab& lab, const QString& arguments) {
    if (const QString failed = lab.lan(arguments); !failed.isEmpty())
        throw std::runtime_error(failed.toStdString());
}

QString defaultRoute() {
    return QStringLiteral("route add default via ") + NetworkLab::gateway().toString();
}

LinkState linkState(const Program& program) {
    return program.windows.main().status().linkState;
}

// The lab, entered as it is made: what is made after it (the program's sockets, its netlink socket among them) is in
// the LAN.
struct EnteredLab : NetworkLab {
    EnteredLab() {
        if (const QString unavailable = enter(); !unavailable.isEmpty())
            throw std::runtime_error(unavailable.toStdString());
    }
};

// The lab, the service in its ISP, and the program linked at the first address, its default route in place.
class LinkedInLab {
public:
    LinkedInLab() {
        m_lab.inIsp([this] { m_server = std::make_unique<LoopbackServer>(NetworkLab::serviceAddress()); });
        m_server->attach(program.serviceClient.http());
        lan(m_lab, QStringLiteral("addr add %1/24 dev %2").arg(Addresses[0], NetworkLab::LanInterface));
        lan(m_lab, defaultRoute());
        program.useSystemNetwork();
        program.main.usernameEdit->setText(QStringLiteral("bench"));
        program.start();
        // The LAN's interface counts once the kernel says it has its carrier, which it may say a while after it is
        // up: online before the link, so that coming online links nothing.
        await([this] { return program.addressWatcher.address() == Addresses[0]; }, StepLimit,
              "the program coming online");
        program.main.linkButton->click(); // the user's link: not one of the program's own, it takes no token
        if (!program.linked() || m_server->requests() != 1)
            throw std::runtime_error("the program did not link");
    }

    const NetworkLab& lab() const { return m_lab; }
    const LoopbackServer& server() const { return *m_server; }

private:
    EnteredLab m_lab;

public:
    Program program;

private:
    std::unique_ptr<LoopbackServer> m_server;
};

int benchRoute(int samples) {
    if (samples < 1 || samples > LinkController::BudgetLinks / 2)
        throw std::runtime_error("a run takes 1 to " + std::to_string(LinkController::BudgetLinks / 2) + " samples");
    LinkedInLab lab;
    Program& program = lab.program;
    int failedTries = 0;
    QObject::connect(&program.windows.main(), &MainWindow::statusChanged, [&, before = LinkState::Linked]() mutable {
        const LinkState now = linkState(program);
        failedTries += now == LinkState::Keeping && before != LinkState::Keeping ? 1 : 0;
        before = now;
    });
    for (int sample = 0; sample < samples; ++sample) {
        // Offline: the address goes, and the kernel drops the routes by that interface with it.
        lan(lab.lab(), QStringLiteral("addr flush dev ") + NetworkLab::LanInterface);
        await([&] { return !program.addressWatcher.isOnline(); }, StepLimit, "the program going offline");
        const QString address = Addresses[(sample + 1) % 2];
        failedTries = 0;
        lan(lab.lab(), QStringLiteral("addr add %1/24 dev %2").arg(address, NetworkLab::LanInterface));
        await([&] { return linkState(program) == LinkState::Keeping; }, StepLimit,
              "the re-link failing without a route");

        const int before = lab.server().requests();
        QProcess routing;
        const auto started = std::chrono::steady_clock::now();
        routing.start(QStringLiteral("ip"), defaultRoute().split(QLatin1Char(' ')));
        await([&] { return lab.server().requests() > before && program.linked(); }, StepLimit,
              "the kept link's request once the route came");
        routing.waitForFinished();
        // A second failed try would be the kept link's own, come before the route's notice: the machine was too busy
        // for the sample to say anything about the notice.
        if (failedTries != 1)
            throw std::runtime_error("the kept link was tried again before the route came");
        if (lab.server().lastSource() != QHostAddress(address))
            throw std::runtime_error("the kept link came from another address");
        std::printf("route_us %.1f\n", microsecondsBetween(started, lab.server().lastArrival()));
    }
    std::printf("first_retry_ms %lld\n", static_cast<long long>(LinkController::FirstRetry.count()));
    return 0;
}

int benchFlap(int seconds) {
    if (seconds < 1)
        throw std::runtime_error("the address flaps for a second or more");
    LinkedInLab lab;
    const int before = lab.server().requests();
    int changes = 0;
    QString failed; // from the timer's slot, which must not throw
    QTimer flap;
    flap.setTimerType(Qt::PreciseTimer);
    QObject::connect(&flap, &QTimer::timeout, [&] {
        const QString& from = Addresses[changes % 2];
        const QString& to = Addresses[(changes + 1) % 2];
        failed = lab.lab().lan(QStringLiteral("addr add %1/24 dev %2").arg(to, NetworkLab::LanInterface));
        if (failed.isEmpty())
            failed = lab.lab().lan(QStringLiteral("addr del %1/24 dev %2").arg(from, NetworkLab::LanInterface));
        if (!failed.isEmpty())
            flap.stop();
        ++changes;
    });
    const auto started = std::chrono::steady_clock::now();
    flap.start(FlapInterval);
    await(
        [&] { return !flap.isActive() || std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds); },
        std::chrono::seconds(seconds) + StepLimit, "the flapping");
    flap.stop();
    if (!failed.isEmpty())
        throw std::runtime_error(failed.toStdString());
    const QHostAddress last(Addresses[changes % 2]);
    bool lastLinked = true;
    try {
        await([&] { return lab.server().lastSource() == last && lab.program.linked(); },
              LinkController::BudgetRefill + StepLimit, "the link of the last address");
    } catch (const std::runtime_error&) {
        lastLinked = false;
    }
    // Over the time from the first change to the last link request, or to the end of the flapping.
    const auto until = std::max(lab.server().lastArrival(), started + std::chrono::seconds(seconds));
    const double spanMs = microsecondsBetween(started, until) / 1000;
    const double bound = LinkController::BudgetLinks + spanMs / double(LinkController::BudgetRefill.count());
    std::printf("flap_links %d flap_ms %.0f bound %.2f last_linked %s changes %d\n", lab.server().requests() - before,
                spanMs, bound, lastLinked ? "yes" : "no", changes);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "route")
            return benchRoute(argc > 2 ? std::atoi(argv[2]) : LinkController::BudgetLinks / 2);
        if (mode == "flap" && argc > 2)
            return benchFlap(std::atoi(argv[2]));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_keeplink: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_keeplink route [SAMPLES] | bench_keeplink flap SECONDS\n");
    return 2;
}
