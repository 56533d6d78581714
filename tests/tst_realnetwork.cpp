// The address watcher on real interfaces, in a network namespace of the test's own: veth interfaces get and lose
// addresses, routes and carrier through `ip`, and the watcher follows each change as soon as the kernel reports it.
// Needs root; says why when it cannot run, and fails instead when CI is set, because CI has root.
#include "network/AddressWatcher.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

// From a change to the watcher's new answer. The timer is set far beyond it, so only a notice can meet it.
constexpr int FollowBound = 100;
constexpr int TimerOutOfReach = 60'000;

// Runs `ip` with these arguments; empty text when it succeeded, else what went wrong.
QString ip(const QString& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    if (!process.waitForFinished())
        return QStringLiteral("ip (iproute2) could not run: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ip %1: %2").arg(arguments, QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}

// Moves this process into a network namespace of its own, with loopback and two veth pairs up and IPv6 off, so that
// the only addresses and routes are the test's. Empty text when done, else why it cannot be done here.
QString enterNetworkOfOurOwn() {
    if (geteuid() != 0)
        return QStringLiteral("needs root for a network namespace and veth interfaces (uid %1)").arg(geteuid());
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET): ") + QString::fromLocal8Bit(std::strerror(errno));
    QFile ipv6(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
    if (!ipv6.open(QIODevice::WriteOnly) || ipv6.write("1") != 1)
        return QStringLiteral("cannot turn IPv6 off: ") + ipv6.errorString();
    ipv6.close();
    for (const char* command :
         {"link set lo up", "link add zb0 type veth peer name zb0peer", "link add zb1 type veth peer name zb1peer",
          "link set zb0peer up", "link set zb0 up", "link set zb1peer up", "link set zb1 up"}) {
        const QString failed = ip(QString::fromLatin1(command));
        if (!failed.isEmpty())
            return failed;
    }
    return {};
}

QString stateOf(const AddressWatcher& watch) {
    return watch.isOnline() ? QStringLiteral("online ") + watch.address() : QStringLiteral("offline");
}

} // namespace

class RealNetworkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void followsTheInterfaces();
};

void RealNetworkTest::initTestCase() {
    const QString unavailable = enterNetworkOfOurOwn();
    if (unavailable.isEmpty())
        return;
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

void RealNetworkTest::followsTheInterfaces() {
    AddressWatcher watch;
    watch.setInterval(TimerOutOfReach);
    QVERIFY(!watch.isOnline());
    struct Step {
        const char* command;
        const char* state;
    };
    // zb0 comes before zb1 in the interfaces' order.
    const Step steps[] = {
        {"addr add 10.10.0.2/24 dev zb0", "online 10.10.0.2"},
        {"addr add 10.20.0.2/24 dev zb1", "online 10.20.0.2"}, // no default route: the last interface's
        {"route add default via 10.10.0.1 dev zb0", "online 10.10.0.2"},
        {"route replace default via 10.20.0.1 dev zb1", "online 10.20.0.2"},
        {"link set zb1peer down", "online 10.10.0.2"}, // zb1 loses its carrier
        {"addr del 10.10.0.2/24 dev zb0", "offline"},
        {"addr add 10.10.0.3/24 dev zb0", "online 10.10.0.3"},
    };
    for (const Step& step : steps) {
        qInfo("ip %s", step.command);
        const QString failed = ip(QString::fromLatin1(step.command));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(watch), QString::fromLatin1(step.state), FollowBound);
    }
}

QTEST_GUILESS_MAIN(RealNetworkTest)
#include "tst_realnetwork.moc"
