// bench_relink: how soon the program links again once the machine has its address back. In a network namespace of
// its own (it needs root), the program runs linked against a loopback service while a veth interface gets an address
// and loses it again, many times; each re-link is timed from the start of `ip addr add` to the link request's arrival
// at the service. The baseline is the address watcher's timer interval: without the kernel's notices, a change waits
// for the next tick, up to that long.
//
// Usage: bench_relink [FLIPS]   (off screen; the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
// Prints "relink_us MEDIAN interval_ms INTERVAL flips FLIPS".
#include "LoopbackServer.h"
#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/ServiceClient.h"
#include "support/InMemoryCredentialStore.h"
#include "ui/MainWindow.h"
#include "ui/MessageLoop.h"
#include "ui/ProgramWindows.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int DefaultFlips = 101;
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

// Runs `change`, then the event loop until the watcher has reported the machine `online` and the program has handled
// that report (a re-link included: the program's own handler was connected first, so it has returned).
void changeAndAwait(AddressWatcher& watcher, bool online, const std::function<void()>& change) {
    QEventLoop loop;
    QObject::connect(&watcher, &AddressWatcher::statusChanged, &loop, [&] { // for as long as the loop lives
        if (watcher.isOnline() == online)
            loop.quit();
    });
    QTimer::singleShot(StepLimit, &loop, [&loop] { loop.exit(1); });
    change();
    if (loop.exec() != 0)
        throw std::runtime_error(online ? "the watcher did not report the address within the limit"
                                        : "the watcher did not report the machine offline within the limit");
}

// The link commands wait for the remembered password, which the program reads once its first frame is on screen.
void awaitLinkable(const QPushButton& linkButton) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (linkButton.isEnabled())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(StepLimit, &loop, [&loop] { loop.exit(1); });
    if (loop.exec() != 0)
        throw std::runtime_error("the program did not finish its start within the limit");
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int benchRelink(int argc, char* argv[]) {
    enterNetworkOfOurOwn(); // before any thread starts: a thread keeps the namespace it began in
    const int flips = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultFlips;
    QApplication app(argc, argv);
    const QString title = QStringLiteral("Zabrell");
    setUpApplication(title);
    MessageBoxes messageBoxes(title);
    QStringList messages; // a refused or failed link would show one; a re-link's failure shows none
    messageBoxes.setRecorder([&messages](const MessageBoxes::Message& message) { messages << message.text; });
    MessageLoop messageLoop(messageBoxes);
    const LoopbackServer server;
    ServiceClient service;
    server.attach(service.http());
    AddressWatcher watcher;
    RouterWatcher router; // not started: the figure is the interface watcher's
    router.follow(watcher);
    InMemoryCredentialStore passwordStore;
    const ProgramWindows windows({service, watcher, router, passwordStore, messageLoop});
    MainWindow& main = windows.main();
    main.show();
    auto* linkButton = main.findChild<QPushButton*>(QStringLiteral("linkButton"));
    awaitLinkable(*linkButton);
    linkButton->click();
    if (!main.findChild<QPushButton*>(QStringLiteral("unlinkButton"))->isEnabled())
        throw std::runtime_error("the program did not link: " + messages.join(QLatin1Char(' ')).toStdString());

    std::vector<double> times;
    for (int flip = 0; flip < flips; ++flip) {
        QProcess adding;
        const auto started = std::chrono::steady_clock::now();
        changeAndAwait(watcher, true, [&adding] { adding.start(QStringLiteral("ip"), words(AddCommand)); });
        const auto arrived = server.lastArrival();
        if (arrived < started || !server.lastRequest().contains("/post.cgi?"))
            throw std::runtime_error("no link request came after the address did");
        times.push_back(std::chrono::duration<double, std::micro>(arrived - started).count());
        adding.waitForFinished();
        changeAndAwait(watcher, false, [] { ip(RemoveCommand); });
    }
    std::printf("relink_us %.1f interval_ms %d flips %d\n", median(times), watcher.interval(), flips);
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
