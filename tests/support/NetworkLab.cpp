// The two namespaces of the lab, and `ip` run in either of them.
#include "support/NetworkLab.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString ip(const QString& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    if (!process.waitForFinished())
        return QStringLiteral("ip (iproute2) could not run: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ip %1: %2").arg(arguments, QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}

QString systemError(const char* call) {
    return QString::fromLatin1(call) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A namespace of its own for this thread, kept open by the returned descriptor; -1 on failure.
int newNamespace() {
    if (unshare(CLONE_NEWNET) != 0)
        return -1;
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

// The namespace this thread is in, made ready: loopback up, IPv6 off (with a link-local IPv6 address the resolver
// drops the IPv4 answers of /etc/hosts).
QString setUpCurrent(const QStringList& commands) {
    QFile ipv6(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
    if (!ipv6.open(QIODevice::WriteOnly) || ipv6.write("1") != 1)
        return QStringLiteral("cannot turn IPv6 off: ") + ipv6.errorString();
    ipv6.close();
    for (const QString& command : commands) {
        if (const QString failed = ip(command); !failed.isEmpty())
            return failed;
    }
    return {};
}

} // namespace

NetworkLab::~NetworkLab() {
    for (const int ns : {m_isp, m_lan}) {
        if (ns >= 0)
            close(ns);
    }
}

QString NetworkLab::enter() {
    if (geteuid() != 0)
        return QStringLiteral("needs root for network namespaces and veth interfaces (uid %1)").arg(geteuid());
    m_isp = newNamespace();
    if (m_isp < 0)
        return systemError("unshare(CLONE_NEWNET)");
    // The veth pairs are made in the ISP, and their LAN ends move to the LAN's namespace once that exists.
    const QList<std::pair<QString, QHostAddress>> links{{LanInterface, gateway()}, {OtherLanInterface, otherGateway()}};
    QStringList ispCommands{QStringLiteral("link set lo up"),
                            QStringLiteral("addr add %1/32 dev lo").arg(serviceAddress().toString())};
    for (qsizetype i = 0; i < links.size(); ++i) {
        const QString ispEnd = QStringLiteral("isp%1").arg(i);
        ispCommands << QStringLiteral("link add %1 type veth peer name %2").arg(ispEnd, links[i].first)
                    << QStringLiteral("addr add %1/24 dev %2").arg(links[i].second.toString(), ispEnd)
                    << QStringLiteral("link set %1 up").arg(ispEnd);
    }
    if (const QString failed = setUpCurrent(ispCommands); !failed.isEmpty())
        return failed;
    m_lan = newNamespace();
    if (m_lan < 0)
        return systemError("unshare(CLONE_NEWNET)");
    QString moved;
    inIsp([&] {
        for (const auto& [interface, gateway] : links) {
            if (moved.isEmpty())
                moved = ip(QStringLiteral("link set %1 netns /proc/%2/fd/%3").arg(interface).arg(getpid()).arg(m_lan));
        }
    });
    if (!moved.isEmpty())
        return moved;
    QStringList lanCommands{QStringLiteral("link set lo up")};
    for (const auto& [interface, gateway] : links)
        lanCommands << QStringLiteral("link set %1 up").arg(interface);
    if (const QString failed = setUpCurrent(lanCommands); !failed.isEmpty())
        return failed;
    // When the primary address goes, a secondary takes its place rather than going with it, as a machine that
    // renews to a new address has it.
    for (const auto& [interface, gateway] : links) {
        QFile promote(QStringLiteral("/proc/sys/net/ipv4/conf/%1/promote_secondaries").arg(interface));
        if (!promote.open(QIODevice::WriteOnly) || promote.write("1") != 1)
            return QStringLiteral("cannot promote secondary addresses: ") + promote.errorString();
    }
    return {};
}

QString NetworkLab::lan(const QString& arguments) const {
    return ip(arguments);
}

void NetworkLab::inIsp(const std::function<void()>& make) const {
    if (setns(m_isp, CLONE_NEWNET) != 0)
        qFatal("%s", qPrintable(systemError("setns to the ISP")));
    make();
    if (setns(m_lan, CLONE_NEWNET) != 0)
        qFatal("%s", qPrintable(systemError("setns back to the LAN")));
}
