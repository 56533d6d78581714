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
//        bench_routerlink forward [LINKS]  Forward Port On Router is on, and the router speaks NAT-PMP and UPnP: each
//                                            link is timed from the service's answer to the mapping of port 80 in
//                                            the router's NAT table, as nftables reports the rule's addition; each
//                                            unlink removes it again
// Each change spends a link of the budget: a run makes at most 10. Prints "router_us TIME" for each change, or
// "forward_us TIME" for each link. (off screen; the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
#include "Await.h"
#include "LoopbackServer.h"
#include "service/LinkController.h"
#include "support/Program.h"
#include "support/TestRouter.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// `nft monitor` in the router's namespace, its lines read on a thread of their own and timed as they come, so that
// nothing the program's event loop does delays the time taken.
class RuleMonitor {
public:
    explicit RuleMonitor(int routerNamespace) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(pipeEnds[1], STDOUT_FILENO);
            if (setns(routerNamespace, CLONE_NEWNET) != 0)
                _exit(127);
            execlp("nft", "nft", "monitor", "rules", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        m_read = pipeEnds[0];
        m_thread = std::thread([this] { readLines(); });
    }
    ~RuleMonitor() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_thread.join();
        close(m_read);
    }
    RuleMonitor(const RuleMonitor&) = delete;
    RuleMonitor& operator=(const RuleMonitor&) = delete;

    // Forgets the lines that came so far.
    void clear() {
        const std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    // The time of the first line since the last call that contains `text`, if one came.
    std::optional<std::chrono::steady_clock::time_point> take(const std::string& text) {
        const std::lock_guard lock(m_mutex);
        while (!m_lines.empty()) {
            const auto [line, at] = m_lines.front();
            m_lines.pop_front();
            if (line.find(text) != std::string::npos)
                return at;
        }
        return std::nullopt;
    }

private:
    void readLines() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(m_read, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            const auto at = std::chrono::steady_clock::now();
            pending.append(buffer, size_t(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::lock_guard lock(m_mutex);
                m_lines.emplace_back(pending.substr(0, end), at);
            }
        }
    }

    pid_t m_pid = -1;
    int m_read = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> m_lines;
};

// The user's links and unlinks, which spend no budget: each link timed from the service's answer to the rule that maps
// port 80 to this machine.
int benchForward(int links) {
    RunningRouter router(TestRouter::Protocols{});
    RuleMonitor rules(router.routerNamespace());
    Program program;
    const LoopbackServer server;
    server.attach(program.serviceClient.http());
    program.useSystemNetwork();
    program.main.usernameEdit->setText(QStringLiteral("bench"));
    program.main.forwardPortAction->setChecked(true);
    program.start();
    await([&] { return program.addressWatcher.address() == QLatin1String(TestRouter::LanAddress); }, AnswerLimit,
          "the program coming online");
    program.routerWatcher.start();
    await([&] { return program.routerWatcher.status() == RouterWatcher::Status::NatPmp; }, AnswerLimit,
          "the router's first answer");
    const std::string mapping = std::string("dnat ip to ") + TestRouter::LanAddress + ":80";
    for (int link = 0; link < links; ++link) {
        rules.clear();
        program.main.linkButton->click();
        if (!program.linked())
            throw std::runtime_error("the program did not link");
        const auto answered = server.lastArrival();
        std::optional<std::chrono::steady_clock::time_point> mapped;
        await([&] { return (mapped = rules.take(mapping)).has_value(); }, AnnouncedLimit, "the mapping in the router");
        std::printf("forward_us %.1f\n", microsecondsBetween(answered, *mapped));
        std::fflush(stdout);
        program.main.unlinkButton->click();
        if (!program.unlinked())
            throw std::runtime_error("the program did not unlink");
        await([&] { return router.mappings().isEmpty(); }, AnnouncedLimit, "the mapping's removal");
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
        if (mode == "forward")
            return benchForward(argc > 2 ? std::atoi(argv[2]) : 10);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_routerlink: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_routerlink natpmp|upnp [CHANGES] | forward [LINKS]\n");
    return 2;
}
