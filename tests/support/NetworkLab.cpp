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
#include <utility>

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

// A kernel setting of the namespace this thread is in, `key` under /proc/sys/net/.
QString writeSetting(const QString& key, const QByteArray& value) {
    QFile setting(QStringLiteral("/proc/sys/net/") + key);
    if (!setting.open(QIODevice::WriteOnly) || setting.write(value) != value.size())
        return QStringLiteral("cannot set %1: %2").arg(key, setting.errorString());
    return {};
}

// IPv6 in the namespace this thread is in, set before its interfaces come, since they take its defaults. Off: with a
// link-local IPv6 address the resolver drops the IPv4 answers of /etc/hosts. On: new addresses usable at once, and
// temporary addresses for those that ask for them (mngtmpaddr).
QString setUpIpv6(NetworkLab::Ipv6 ipv6) {
    if (ipv6 == NetworkLab::Ipv6::Off)
        return writeSetting(QStringLiteral("ipv6/conf/all/disable_ipv6"), "1");
    const std::pair<const char*, QByteArray> settings[] = {{"ipv6/conf/all/accept_dad", "0"},
                                                           {"ipv6/conf/default/accept_dad", "0"},
                                                           {"ipv6/conf/default/use_tempaddr", "2"}};
    for (const auto& [key, value] : settings) {
        if (const QString failed = writeSetting(QString::fromLatin1(key), value); !failed.isEmpty())
            return failed;
    }
    return {};
}

QString runAll(const QStringList& commands) {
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

QString NetworkLab::enter(Ipv6 ipv6) {
    if (geteuid() != 0)
        return QStringLiteral("needs root for network namespaces and veth interfaces (uid %1)").arg(geteuid());
    m_isp = newNamespace();
    if (m_isp < 0)
        return systemError("unshare(CLONE_NEWNET)");
    if (const QString failed = setUpIpv6(ipv6); !failed.isEmpty())
        return failed;
    // The veth pairs are made in the ISP, and their LAN ends move to the LAN's namespace once that exists.
    struct Link {
        QString lanEnd;
        QHostAddress gateway;
        QHostAddress ipv6Gateway;
    };
    const QList<Link> links{{LanInterface, gateway(), ipv6Gateway()},
                            {OtherLanInterface, otherGateway(), otherIpv6Gateway()}};
    QStringList ispCommands{QStringLiteral("link set lo up"),
                            QStringLiteral("addr add %1/32 dev lo").arg(serviceAddress().toString())};
    if (ipv6 == Ipv6::On)
        ispCommands << QStringLiteral("addr add %1/128 dev lo").arg(ipv6ServiceAddress().toString());
    for (qsizetype i = 0; i < links.size(); ++i) {
        const QString ispEnd = QStringLiteral("isp%1").arg(i);
        ispCommands << QStringLiteral("link add %1 type veth peer name %2").arg(ispEnd, links[i].lanEnd)
                    << QStringLiteral("addr add %1/24 dev %2").arg(links[i].gateway.toString(), ispEnd)
                    << QStringLiteral("link set %1 up").arg(ispEnd);
        if (ipv6 == Ipv6::On)
            ispCommands << QStringLiteral("addr add %1/64 dev %2").arg(links[i].ipv6Gateway.toString(), ispEnd);
    }
    if (const QString failed = runAll(ispCommands); !failed.isEmpty())
        return failed;
    m_lan = newNamespace();
    if (m_lan < 0)
        return systemError("unshare(CLONE_NEWNET)");
    if (const QString failed = setUpIpv6(ipv6); !failed.isEmpty())
        return failed;
    QString moved;
    inIsp([&] {
        for (const Link& link : links) {
            if (moved.isEmpty())
                moved =
                    ip(QStringLiteral("link set %1 netns /proc/%2/fd/%3").arg(link.lanEnd).arg(getpid()).arg(m_lan));
        }
    });
    if (!moved.isEmpty())
        return moved;
    QStringList lanCommands{QStringLiteral("link set lo up")};
    for (const Link& link : links)
        lanCommands << QStringLiteral("link set %1 up").arg(link.lanEnd);
    if (const QString failed = runAll(lanCommands); !failed.isEmpty())
        return failed;
    // When the primary address goes, a secondary takes its place rather than going with it, as a machine that
    // renews to a new address has it.
    for (const Link& link : links) {
        const QString key = QStringLiteral("ipv4/conf/%1/promote_secondaries").arg(link.lanEnd);
        if (const QString failed = writeSetting(key, "1"); !failed.isEmpty())
            return failed;
    }
    return {};
}

QString NetworkLab::lan(const QString& arguments) const {
    return ip(arguments);
}

QString NetworkLab::lanSetting(const QString& key, const QByteArray& value) const {
    return writeSetting(key, value);
}

void NetworkLab::inIsp(const std::function<void()>& make) const {
    if (setns(m_isp, CLONE_NEWNET) != 0)
        qFatal("%s", qPrintable(systemError("setns to the ISP")));
    make();
    if (setns(m_lan, CLONE_NEWNET) != 0)
        qFatal("%s", qPrintable(systemError("setns back to the LAN")));
}
