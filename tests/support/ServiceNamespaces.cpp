// The namespaces where the service's web host is this machine, and the commands that set them up.
#include "support/ServiceNamespaces.h"

#include "support/FakeService.h"

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

QString runToEnd(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished())
        return program + QStringLiteral(" could not run: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

namespace {

QString systemError(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString enterOwnMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0)
        return systemError("unshare");
    // A chroot's root is no mount of its own and cannot be made private; where nothing is shared, that is the same.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly) || mounts.readAll().contains(" shared:"))
            return systemError("making the mounts private");
    }
    return {};
}

QString pointServiceHostHere(const QString& scratch) {
    const QString hosts = scratch + QStringLiteral("/hosts");
    QFile file(hosts);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("127.0.0.1 localhost " + FakeService::webHost().toUtf8() + '\n') < 0)
        return QStringLiteral("cannot write ") + hosts;
    file.close();
    if (QFile::exists(QStringLiteral("/etc/hosts"))) {
        if (mount(QFile::encodeName(hosts).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return systemError("mounting /etc/hosts");
    } else { // a bare root has none to cover: a copy of /etc with one stands in for it
        const QString etc = scratch + QStringLiteral("/etc");
        if (const QString failed = runToEnd(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("/etc"), etc});
            !failed.isEmpty())
            return failed;
        QFile::copy(hosts, etc + QStringLiteral("/hosts"));
        if (mount(QFile::encodeName(etc).constData(), "/etc", nullptr, MS_BIND, nullptr) != 0)
            return systemError("mounting /etc");
    }
    return {};
}

QString enterServiceNamespaces(const QString& scratch) {
    if (geteuid() != 0)
        return QStringLiteral("needs root for network and mount namespaces (uid %1)").arg(geteuid());
    if (unshare(CLONE_NEWNET) != 0)
        return systemError("unshare");
    if (const QString failed = enterOwnMountNamespace(); !failed.isEmpty())
        return failed;
    if (const QString failed = pointServiceHostHere(scratch); !failed.isEmpty())
        return failed;
    QFile ipv6(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
    if (!ipv6.open(QIODevice::WriteOnly) || ipv6.write("1") != 1)
        return QStringLiteral("cannot turn IPv6 off");
    ipv6.close();
    for (const char* command :
         {"link set lo up", "link add zb0 type veth peer name zb0peer", "link set zb0peer up", "link set zb0 up"}) {
        if (const QString failed = runToEnd(QStringLiteral("ip"), QString::fromLatin1(command).split(QLatin1Char(' ')));
            !failed.isEmpty())
            return failed;
    }
    // A new address that comes before the old one goes takes its place, the default route with it.
    QFile promote(QStringLiteral("/proc/sys/net/ipv4/conf/zb0/promote_secondaries"));
    if (!promote.open(QIODevice::WriteOnly) || promote.write("1") != 1)
        return QStringLiteral("cannot promote secondary addresses");
    return {};
}
