// The router's namespace, its interfaces, and miniupnpd in it.
#include "support/TestRouter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int StartBound = 10'000;

// In a child between fork and exec: only system calls. A namespace without IPv6, so that nothing in it happens over
// IPv6 unseen.
bool turnIPv6Off() {
    for (const char* path :
         {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, "1", 1) != 1)
            return false;
        close(fd);
    }
    return true;
}

// The child dies with the test, so that no router outlives a test that crashed.
void dieWithParent() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

QString errnoText(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

TestRouter::~TestRouter() {
    stop();
    if (m_namespaceHolder.state() != QProcess::NotRunning) {
        m_namespaceHolder.kill();
        m_namespaceHolder.waitForFinished();
    }
    if (m_namespaceFd >= 0)
        close(m_namespaceFd);
}

QString TestRouter::setUp(const QString& publicAddress) {
    if (geteuid() != 0)
        return QStringLiteral("needs root for network namespaces, veth interfaces and miniupnpd (uid %1)")
            .arg(geteuid());
    if (!m_directory.isValid())
        return QStringLiteral("no temporary directory: ") + m_directory.errorString();
    if (unshare(CLONE_NEWNET) != 0)
        return errnoText("unshare(CLONE_NEWNET)");
    if (!turnIPv6Off())
        return errnoText("cannot turn IPv6 off");

    m_namespaceHolder.setProgram(QStringLiteral("sleep"));
    m_namespaceHolder.setArguments({QStringLiteral("infinity")});
    m_namespaceHolder.setChildProcessModifier([] {
        dieWithParent();
        if (unshare(CLONE_NEWNET) != 0 || !turnIPv6Off())
            _exit(127);
    });
    m_namespaceHolder.start();
    if (!m_namespaceHolder.waitForStarted())
        return QStringLiteral("sleep could not run: ") + m_namespaceHolder.errorString();
    const QByteArray namespacePath = "/proc/" + QByteArray::number(m_namespaceHolder.processId()) + "/ns/net";
    m_namespaceFd = open(namespacePath.constData(), O_RDONLY | O_CLOEXEC);
    if (m_namespaceFd < 0)
        return errnoText("the router's namespace");

    m_publicAddress = publicAddress;
    const QString pid = QString::number(m_namespaceHolder.processId());
    const QString inLan[] = {
        QStringLiteral("link set lo up"),
        QStringLiteral("link add zblan type veth peer name zbrlan netns ") + pid,
    };
    const QString inRouter[] = {
        QStringLiteral("link set lo up"),
        QStringLiteral("addr add %1/24 dev zbrlan").arg(QLatin1String(RouterAddress)),
        QStringLiteral("link set zbrlan up"),
        QStringLiteral("link add zbwan type veth peer name zbwanpeer"),
        QStringLiteral("addr add %1/24 dev zbwan").arg(publicAddress),
        QStringLiteral("link set zbwan up"),
        QStringLiteral("link set zbwanpeer up"),
    };
    const QString thenInLan[] = {
        QStringLiteral("addr add %1/24 dev zblan").arg(QLatin1String(LanAddress)),
        QStringLiteral("link set zblan up"),
        QStringLiteral("route add default via %1").arg(QLatin1String(RouterAddress)),
    };
    for (const QString& command : inLan) {
        if (const QString failed = ip(command); !failed.isEmpty())
            return failed;
    }
    for (const QString& command : inRouter) {
        if (const QString failed = ipInRouter(command); !failed.isEmpty())
            return failed;
    }
    for (const QString& command : thenInLan) {
        if (const QString failed = ip(command); !failed.isEmpty())
            return failed;
    }
    return {};
}

QString TestRouter::start(Protocols protocols) {
    stop();
    const QString config = m_directory.filePath(QStringLiteral("miniupnpd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(config, file.errorString());
    const auto yesNo = [](bool on) { return on ? "yes" : "no"; };
    file.write(QStringLiteral("ext_ifname=zbwan\n"
                              "listening_ip=zbrlan\n"
                              "port=0\n"
                              "enable_natpmp=%1\n"
                              "enable_upnp=%2\n"
                              "secure_mode=yes\n"
                              "system_uptime=yes\n"
                              "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                              "allow 1024-65535 192.168.50.0/24 1024-65535\n"
                              "deny 0-65535 0.0.0.0/0 0-65535\n")
                   .arg(QLatin1String(yesNo(protocols.natPmp)), QLatin1String(yesNo(protocols.upnp)))
                   .toLatin1());
    file.close();

    // In the foreground (-d), logging to its standard error; its own pid file, so that no other miniupnpd on the
    // machine stops it.
    m_log.clear();
    m_miniupnpd.setProgram(QStringLiteral("miniupnpd"));
    m_miniupnpd.setArguments({QStringLiteral("-d"), QStringLiteral("-f"), config, QStringLiteral("-P"),
                              m_directory.filePath(QStringLiteral("miniupnpd.pid"))});
    m_miniupnpd.setProcessChannelMode(QProcess::MergedChannels);
    const int namespaceFd = m_namespaceFd;
    m_miniupnpd.setChildProcessModifier([namespaceFd] {
        dieWithParent();
        if (setns(namespaceFd, CLONE_NEWNET) != 0)
            _exit(127);
    });
    m_miniupnpd.start();
    if (!m_miniupnpd.waitForStarted())
        return QStringLiteral("miniupnpd could not run: ") + m_miniupnpd.errorString();

    QList<QByteArray> awaited;
    if (protocols.upnp)
        awaited << "HTTP listening on port";
    if (protocols.natPmp)
        awaited << "Listening for NAT-PMP/PCP traffic on port 5351";
    const QDeadlineTimer deadline(StartBound);
    for (;;) {
        const QByteArray text = log();
        if (std::all_of(awaited.begin(), awaited.end(),
                        [&text](const QByteArray& line) { return text.contains(line); }))
            return {};
        if (m_miniupnpd.state() == QProcess::NotRunning || deadline.hasExpired())
            break;
        m_miniupnpd.waitForReadyRead(int(deadline.remainingTime()));
    }
    stop();
    return QStringLiteral("miniupnpd did not start:\n") + QString::fromLocal8Bit(m_log);
}

void TestRouter::stop() {
    if (m_miniupnpd.state() == QProcess::NotRunning)
        return;
    m_miniupnpd.terminate();
    if (!m_miniupnpd.waitForFinished(StartBound)) {
        m_miniupnpd.kill();
        m_miniupnpd.waitForFinished();
    }
    log();
}

QString TestRouter::setPublicAddress(const QString& address) {
    if (const QString failed = removePublicAddress(); !failed.isEmpty())
        return failed;
    const QString failed = ipInRouter(QStringLiteral("addr add %1/24 dev zbwan").arg(address));
    if (failed.isEmpty())
        m_publicAddress = address;
    return failed;
}

QString TestRouter::removePublicAddress() {
    if (m_publicAddress.isEmpty())
        return {};
    const QString failed = ipInRouter(QStringLiteral("addr del %1/24 dev zbwan").arg(m_publicAddress));
    if (failed.isEmpty())
        m_publicAddress.clear();
    return failed;
}

QByteArray TestRouter::log() {
    m_log += m_miniupnpd.readAll();
    return m_log;
}

std::unique_ptr<QUdpSocket> TestRouter::bindInRouter(quint16 port) const {
    // A socket stays in the namespace it was made in: this thread makes it there and comes back.
    const int ownNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ownNamespace < 0)
        return nullptr;
    int fd = -1;
    if (setns(m_namespaceFd, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (setns(ownNamespace, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's network namespace: %s", std::strerror(errno));
    }
    close(ownNamespace);
    if (fd < 0)
        return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, RouterAddress, &address.sin_addr);
    auto udp = std::make_unique<QUdpSocket>();
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !udp->setSocketDescriptor(fd, QUdpSocket::BoundState, QIODevice::ReadOnly)) {
        close(fd);
        return nullptr;
    }
    return udp;
}

QString TestRouter::ip(const QString& arguments) {
    return runIp(arguments, -1);
}

QString TestRouter::ipInRouter(const QString& arguments) const {
    return runIp(arguments, m_namespaceFd);
}

QString TestRouter::runIp(const QString& arguments, int namespaceFd) {
    QProcess process;
    if (namespaceFd >= 0) {
        process.setChildProcessModifier([namespaceFd] {
            if (setns(namespaceFd, CLONE_NEWNET) != 0)
                _exit(127);
        });
    }
    process.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    const QString where = namespaceFd >= 0 ? QStringLiteral(" (in the router's namespace)") : QString();
    if (!process.waitForFinished())
        return QStringLiteral("ip (iproute2) could not run%1: %2").arg(where, process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ip %1%2: %3")
            .arg(arguments, where, QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}
