// The router's namespace, its interfaces, and miniupnpd in it.
#include "support/TestRouter.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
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

// In milliseconds: how long miniupnpd may take to get ready or to end, and how long each wait on
// the UPnP socket lasts.
constexpr int StartBound = 10'000;

// In a child between fork and exec: only system calls. A namespace without IPv6, so that nothing in it happens over
// IPv6 unseen; or one with it, where new addresses are usable at once (no duplicate address detection).
bool setIpv6(TestRouter::Ipv6 ipv6) {
    const bool on = ipv6 == TestRouter::Ipv6::On;
    // Plain pointers in an array on the stack, so the child allocates no memory between fork and
    // exec. "default" is what interfaces created later start from, so both entries are needed.
    // /proc/sys/net shows the caller's own network namespace, so this must run after unshare().
    const std::pair<const char*, const char*> settings[] = {
        {"/proc/sys/net/ipv6/conf/all/disable_ipv6", on ? "0" : "1"},
        {"/proc/sys/net/ipv6/conf/default/disable_ipv6", on ? "0" : "1"},
        {"/proc/sys/net/ipv6/conf/all/accept_dad", "0"},
        {"/proc/sys/net/ipv6/conf/default/accept_dad", "0"},
    };
    for (const auto& [path, value] : settings) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        // Each value is a single character, hence the length of 1. On failure errno still tells
        // the cause, which setUp() puts into its message.
        if (fd < 0 || write(fd, value, 1) != 1)
            return false;
        close(fd);
    }
    return true;
}

// The child dies with the test, so that no router outlives a test that crashed.
void dieWithParent() {
    // The setting survives exec, so it holds for the program started. The kernel ties it to the
    // thread that forked: the child is also killed when that thread ends, even if the process goes
    // on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Reads errno, so call it right after the failing call, before another one can change it.
QString errnoText(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// The chains miniupnpd's nftables backend writes its mappings to, and the forwarding that jumps to them: nothing from
// the WAN gets in but what it maps, and what answers it.
constexpr char Firewall[] = R"(
table inet filter {
    chain miniupnpd {
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "zbrlan" accept
        jump miniupnpd
    }
}
table inet nat {
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
    }
}
)";

} // namespace

TestRouter::~TestRouter() {
    // miniupnpd goes first: stop() flushes its rules by running nft in the router's namespace, for
    // which m_namespaceFd must still be open.
    stop();
    for (QProcess* holder : {&m_namespaceHolder, &m_internetHolder}) {
        if (holder->state() != QProcess::NotRunning) {
            holder->kill();
            holder->waitForFinished();
        }
    }
    // The descriptors themselves keep the namespaces alive, even after the sleep processes have
    // ended, so they are closed too. A negative value means there is none.
    for (const int fd : {m_namespaceFd, m_internetFd}) {
        if (fd >= 0)
            close(fd);
    }
}

// A process that holds a new network namespace for as long as it runs, and a descriptor of it.
QString TestRouter::holdNamespace(QProcess& holder, int& namespaceFd, Ipv6 ipv6) {
    holder.setProgram(QStringLiteral("sleep"));
    holder.setArguments({QStringLiteral("infinity")});
    // Runs in the child before exec, so the new namespace belongs to sleep alone and the test
    // stays where it is. setIpv6() comes after unshare(), or it would change the test's namespace.
    // _exit() ends the child without running the exit handlers it copied from the test.
    holder.setChildProcessModifier([ipv6] {
        dieWithParent();
        if (unshare(CLONE_NEWNET) != 0 || !setIpv6(ipv6))
            _exit(127);
    });
    holder.start();
    // Once sleep has started, the modifier above has run, so the /proc path below names the new
    // namespace and no longer the one the child was forked in.
    if (!holder.waitForStarted())
        return QStringLiteral("sleep could not run: ") + holder.errorString();
    const QByteArray namespacePath = "/proc/" + QByteArray::number(holder.processId()) + "/ns/net";
    // Children enter the namespace by passing this descriptor to setns() before exec, so O_CLOEXEC
    // does not get in their way; it only keeps the descriptor out of the programs themselves.
    namespaceFd = open(namespacePath.constData(), O_RDONLY | O_CLOEXEC);
    if (namespaceFd < 0)
        return errnoText("a namespace held by sleep");
    return {};
}

// Builds three namespaces in a row: the test's own is the LAN, the router's is in the middle, and
// a third plays the internet with the visitor in it. One veth pair (zblan, zbrlan) joins LAN and
// router, another (zbwan, zbwanpeer) router and internet. The first step that fails ends the
// set-up with its message; what was made until then stays.
QString TestRouter::setUp(const QString& publicAddress, Ipv6 ipv6) {
    if (geteuid() != 0)
        return QStringLiteral("needs root for network namespaces, veth interfaces and miniupnpd (uid %1)")
            .arg(geteuid());
    if (!m_directory.isValid())
        return QStringLiteral("no temporary directory: ") + m_directory.errorString();
    // Moves the calling thread only, for good; threads and processes it starts later inherit the
    // new namespace. Call setUp() before starting threads that are to use the test's network.
    if (unshare(CLONE_NEWNET) != 0)
        return errnoText("unshare(CLONE_NEWNET)");
    if (!setIpv6(ipv6))
        return errnoText("cannot turn IPv6 on or off");
    m_ipv6 = ipv6;

    if (const QString failed = holdNamespace(m_namespaceHolder, m_namespaceFd, ipv6); !failed.isEmpty())
        return failed;
    if (const QString failed = holdNamespace(m_internetHolder, m_internetFd, ipv6); !failed.isEmpty())
        return failed;

    m_publicAddress = publicAddress;
    // "ip link ... netns" accepts a process id to name a namespace, so the two sleep processes
    // must be running by now.
    const QString pid = QString::number(m_namespaceHolder.processId());
    const QString internet = QString::number(m_internetHolder.processId());
    // Creating the pair puts zbrlan straight into the router's namespace, so these commands have
    // to run before those in inRouter, which give it its address.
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
        QStringLiteral("link set zbwanpeer netns ") + internet,
    };
    // The order matters: the kernel refuses a default route until zblan is up and has an address
    // from which the router can be reached.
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
    // The visitor gets no IPv4 route beyond its own /24. It can thus reach a public address only
    // within the /24 of VisitorAddress, and has no way to address the LAN's private network
    // directly.
    for (const QString& command : {QStringLiteral("link set lo up"),
                                   QStringLiteral("addr add %1/24 dev zbwanpeer").arg(QLatin1String(VisitorAddress)),
                                   QStringLiteral("link set zbwanpeer up")}) {
        if (const QString failed = runIp(command, m_internetFd); !failed.isEmpty())
            return failed;
    }
    // Without forwarding the router would answer for its own addresses but pass nothing between
    // zbrlan and zbwan. The setting belongs to the namespace, so the machine's own is untouched.
    if (const QString failed =
            runInRouter(QStringLiteral("sysctl"), {QStringLiteral("-qw"), QStringLiteral("net.ipv4.ip_forward=1")});
        !failed.isEmpty())
        return failed;
    // Comes after the links are up, as the routes it adds need working interfaces.
    if (ipv6 == Ipv6::On) {
        if (const QString failed = addIpv6(); !failed.isEmpty())
            return failed;
    }
    // "-f -" makes nft read the ruleset from standard input. The tables and chains must exist
    // before start(), whose configuration tells miniupnpd to write into them by name.
    return runInRouter(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")}, Firewall);
}

// The interfaces' IPv6 addresses and routes; the router forwards between them, and the visitor reaches the LAN through
// it.
QString TestRouter::addIpv6() const {
    const QString lan = QString::fromLatin1(LanAddress6);
    const QString router = QString::fromLatin1(RouterAddress6);
    for (const QString& command : {QStringLiteral("addr add %1/64 dev zblan nodad").arg(lan),
                                   QStringLiteral("-6 route add default via ") + router}) {
        if (const QString failed = ip(command); !failed.isEmpty())
            return failed;
    }
    for (const QString& command : {QStringLiteral("addr add %1/64 dev zbrlan nodad").arg(router),
                                   QStringLiteral("addr add 2001:db8:ff::1/64 dev zbwan nodad")}) {
        if (const QString failed = ipInRouter(command); !failed.isEmpty())
            return failed;
    }
    // IPv6 addresses are not translated, so the visitor addresses LAN machines directly and needs
    // this route to their /64 through the router's WAN address. In IPv4 it meets just the public
    // address.
    for (const QString& command :
         {QStringLiteral("addr add %1/64 dev zbwanpeer nodad").arg(QLatin1String(VisitorAddress6)),
          QStringLiteral("-6 route add 2001:db8:50::/64 via 2001:db8:ff::1")}) {
        if (const QString failed = runIp(command, m_internetFd); !failed.isEmpty())
            return failed;
    }
    return runInRouter(QStringLiteral("sysctl"),
                       {QStringLiteral("-qw"), QStringLiteral("net.ipv6.conf.all.forwarding=1")});
}

// Returns once miniupnpd has logged that it listens for each protocol asked for. Stopping the
// previous one first lets a test call this again with other protocols, and drops the mappings made
// until then, as a reboot would. setUp() must have succeeded before.
QString TestRouter::start(Protocols protocols) {
    stop();
    const QString config = m_directory.filePath(QStringLiteral("miniupnpd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(config, file.errorString());
    const auto yesNo = [](bool on) { return on ? "yes" : "no"; };
    // With port=0 miniupnpd picks its HTTP port itself, and mapForAnotherMachine() reads it from
    // the log. The first permission rule that matches decides, so the rules for 80 and 21 (%3)
    // stand before the general ones: with lowPorts, 80 outside to 80 inside is allowed; without
    // it, 8080 to 80 is, and 80 to 80 falls through to the final deny.
    file.write(QStringLiteral("ext_ifname=zbwan\n"
                              "listening_ip=zbrlan\n"
                              "port=0\n"
                              "enable_natpmp=%1\n"
                              "enable_upnp=%2\n"
                              "secure_mode=yes\n"
                              // The epoch of its NAT-PMP answers starts again with it, as a router's does at a reboot.
                              "system_uptime=no\n"
                              "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                              "upnp_table_name=filter\n"
                              "upnp_nat_table_name=nat\n"
                              "upnp_forward_chain=miniupnpd\n"
                              "upnp_nat_chain=prerouting_miniupnpd\n"
                              "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                              "%4"
                              "%3"
                              "allow 1024-65535 192.168.50.0/24 1024-65535\n"
                              "deny 0-65535 0.0.0.0/0 0-65535\n")
                   .arg(QLatin1String(yesNo(protocols.natPmp)), QLatin1String(yesNo(protocols.upnp)),
                        // Without a rule for them, NAT-PMP would try every other port for 80 and 21, for minutes.
                        protocols.lowPorts ? QStringLiteral("allow 80 192.168.50.0/24 80\n"
                                                            "allow 21 192.168.50.0/24 21\n")
                                           : QStringLiteral("allow 1024-65535 192.168.50.0/24 21\n"
                                                            "allow 1024-65535 192.168.50.0/24 80\n"),
                        // Its pinholes go to the forward chain (upnp_forward_chain), as its port mappings' filter
                        // rules do. It finds the address to give in its URLs on its LAN interface: one given with
                        // ipv6_listening_ip makes it deaf to searches over IPv6.
                        m_ipv6 == Ipv6::Off ? QString()
                                            : QStringLiteral("ext_ifname6=zbwan\n"
                                                             "force_igd_desc_v1=%1\n")
                                                  .arg(QLatin1String(yesNo(!protocols.ipv6FirewallControl))))
                   .toLatin1());
    file.close();

    // In the foreground (-d), logging to its standard error; its own pid file, so that no other miniupnpd on the
    // machine stops it.
    m_log.clear();
    m_miniupnpd.setProgram(QStringLiteral("miniupnpd"));
    m_miniupnpd.setArguments({QStringLiteral("-d"), QStringLiteral("-f"), config, QStringLiteral("-P"),
                              m_directory.filePath(QStringLiteral("miniupnpd.pid"))});
    m_miniupnpd.setProcessChannelMode(QProcess::MergedChannels);
    // A local copy, so that the lambda run in the child holds a plain number and not a pointer to
    // this object.
    const int namespaceFd = m_namespaceFd;
    // setns() happens after the fork, so only the child moves into the router's namespace and the
    // test stays in the LAN.
    m_miniupnpd.setChildProcessModifier([namespaceFd] {
        dieWithParent();
        if (setns(namespaceFd, CLONE_NEWNET) != 0)
            _exit(127);
    });
    m_miniupnpd.start();
    if (!m_miniupnpd.waitForStarted())
        return QStringLiteral("miniupnpd could not run: ") + m_miniupnpd.errorString();

    // A protocol that is off logs no such line, so waiting for it would run into the time limit.
    // With both off the list is empty and the loop below returns at its first pass.
    QList<QByteArray> awaited;
    if (protocols.upnp)
        awaited << "HTTP listening on port";
    if (protocols.natPmp)
        awaited << "Listening for NAT-PMP/PCP traffic on port 5351";
    const QDeadlineTimer deadline(StartBound);
    // Checks the whole log each time, as a line may arrive in pieces. m_log was cleared before the
    // start, so a line from an earlier run cannot count. The loop ends without success when
    // miniupnpd exits or 10 seconds are over.
    for (;;) {
        const QByteArray text = log();
        if (std::all_of(awaited.begin(), awaited.end(),
                        [&text](const QByteArray& line) { return text.contains(line); }))
            return {};
        if (m_miniupnpd.state() == QProcess::NotRunning || deadline.hasExpired())
            break;
        m_miniupnpd.waitForReadyRead(int(deadline.remainingTime()));
    }
    // If miniupnpd still runs, stop() also collects its last output, so this comes before the
    // message is built from m_log.
    stop();
    return QStringLiteral("miniupnpd did not start:\n") + QString::fromLocal8Bit(m_log);
}

void TestRouter::stop() {
    if (m_miniupnpd.state() == QProcess::NotRunning)
        return;
    // Asks it to end, and kills it only if it has not done so within 10 seconds.
    m_miniupnpd.terminate();
    if (!m_miniupnpd.waitForFinished(StartBound)) {
        m_miniupnpd.kill();
        m_miniupnpd.waitForFinished();
    }
    // Called for its side effect: it moves the remaining output into m_log, where it can be read
    // after the stop.
    log();
    forgetMappings(); // miniupnpd leaves its rules behind; a router that restarts has none
}

void TestRouter::forgetMappings() const {
    // Flushing removes the rules but keeps the chains, which the jumps in the firewall and the
    // next miniupnpd's configuration refer to. The fixed rules in the forward chain are not
    // touched.
    for (const char* chain : {"filter miniupnpd", "nat prerouting_miniupnpd", "nat postrouting_miniupnpd"})
        runInRouter(QStringLiteral("nft"),
                    (QStringLiteral("flush chain inet ") + QLatin1String(chain)).split(QLatin1Char(' ')));
}

// Reads the rules in force from nftables, so it shows what the router does and not what miniupnpd
// reports. The result is also empty when nft fails; pass `failure` to tell that from a router
// without mappings.
QStringList TestRouter::mappings(QString* failure) const {
    QByteArray listed;
    const QString failed =
        runInRouter(QStringLiteral("nft"),
                    QStringLiteral("list chain inet nat prerouting_miniupnpd").split(QLatin1Char(' ')), {}, &listed);
    if (failure)
        *failure = failed;
    // iif "zbwan" @nh,72,8 0x6 th dport 80 dnat ip to 192.168.50.20:80
    static const QRegularExpression rule(QStringLiteral("dport (\\d+) dnat ip to (\\S+)"));
    QStringList found;
    for (auto match = rule.globalMatch(QString::fromLatin1(listed)); match.hasNext();) {
        const QRegularExpressionMatch next = match.next();
        found << next.captured(1) + QLatin1Char(' ') + next.captured(2);
    }
    return found;
}

// Like mappings(), but for the IPv6 openings in the filter chain; here too an empty list can mean
// that nft failed, which only `failure` tells.
QStringList TestRouter::pinholes(QString* failure) const {
    QByteArray listed;
    const QString failed = runInRouter(
        QStringLiteral("nft"), QStringLiteral("list chain inet filter miniupnpd").split(QLatin1Char(' ')), {}, &listed);
    if (failure)
        *failure = failed;
    // iif "zbwan" th dport 8080 @nh,192,128 0x20010db8005000000000000000000020 @nh,48,8 0x6 accept: the IPv6 header's
    // destination address and next header
    static const QRegularExpression rule(
        QStringLiteral("dport (\\d+) @nh,192,128 0x([0-9a-f]{32}) @nh,48,8 0x([0-9a-f]+)"));
    QStringList found;
    for (auto match = rule.globalMatch(QString::fromLatin1(listed)); match.hasNext();) {
        // The sample rule above gives "6 [2001:db8:50::20]:8080": the protocol number read as
        // hexadecimal, the address, and the port.
        const QRegularExpressionMatch next = match.next();
        const QByteArray bytes = QByteArray::fromHex(next.captured(2).toLatin1());
        // This constructor reads 16 bytes without being told a length. The pattern guarantees
        // them, as it matches exactly 32 hexadecimal digits.
        const QHostAddress address(reinterpret_cast<const quint8*>(bytes.constData()));
        found << QStringLiteral("%1 [%2]:%3")
                     .arg(next.captured(3).toInt(nullptr, 16))
                     .arg(address.toString(), next.captured(1));
    }
    return found;
}

// A SOAP request of the machine's own, from its address: the router takes only a mapping to the address it comes from.
QString TestRouter::mapForAnotherMachine(const QString& address, quint16 port) {
    // The port differs from run to run, so it is taken from miniupnpd's log. If UPnP is off there
    // is no such line, and the call ends with a message.
    static const QRegularExpression listening(QStringLiteral("HTTP listening on port (\\d+)"));
    const QRegularExpressionMatch found = listening.match(QString::fromLocal8Bit(log()));
    if (!found.hasMatch())
        return QStringLiteral("the router does not say where it listens for UPnP");
    // The same port is asked for outside and inside, over TCP, for 7200 seconds, which is two
    // hours.
    const QByteArray body =
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
        "<NewExternalPort>" +
        QByteArray::number(port) +
        "</NewExternalPort><NewProtocol>TCP</NewProtocol>"
        "<NewInternalPort>" +
        QByteArray::number(port) +
        "</NewInternalPort>"
        "<NewInternalClient>" +
        address.toLatin1() +
        "</NewInternalClient><NewEnabled>1</NewEnabled>"
        "<NewPortMappingDescription>another machine</NewPortMappingDescription>"
        "<NewLeaseDuration>7200</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>\r\n";
    const QByteArray host = QByteArray(RouterAddress) + ':' + found.captured(1).toLatin1();
    const QByteArray request = "POST /ctl/IPConn HTTP/1.1\r\nHost: " + host +
                               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                               "SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n"
                               "Connection: close\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QTcpSocket socket;
    // Sets the address the request comes from. It must already be on an interface of the test's
    // namespace, or bind() fails; it has to equal NewInternalClient because the router runs with
    // secure_mode=yes.
    if (!socket.bind(QHostAddress(address)))
        return QStringLiteral("cannot send from %1: %2").arg(address, socket.errorString());
    socket.connectToHost(QString::fromLatin1(RouterAddress), found.captured(1).toUShort());
    if (!socket.waitForConnected(StartBound))
        return QStringLiteral("the router's UPnP: ") + socket.errorString();
    socket.write(request);
    QByteArray reply;
    // "Connection: close" makes the router end the connection after its reply, which ends this
    // loop. A router that falls silent without closing ends it after 10 seconds.
    while (socket.waitForReadyRead(StartBound))
        reply += socket.readAll();
    reply += socket.readAll();
    // A UPnP error comes with HTTP status 500 and the reason in the body, so the status line
    // decides and the whole reply goes into the message.
    return reply.startsWith("HTTP/1.1 200") ? QString()
                                            : QStringLiteral("the router answered: ") + QString::fromLatin1(reply);
}

QByteArray TestRouter::visit(quint16 port, const QByteArray& request, int bound) const {
    return visit(m_publicAddress, port, request, bound);
}

// Returns whatever the other side sent before the connection ended or time ran out. A refused
// connection, a timeout without data and a failed start all give an empty result.
QByteArray TestRouter::visit(const QString& address, quint16 port, const QByteArray& request, int bound) const {
    QProcess visitor;
    const int internet = m_internetFd;
    visitor.setChildProcessModifier([internet] {
        if (setns(internet, CLONE_NEWNET) != 0)
            _exit(127);
    });
    // bash's /dev/tcp: connect, send, read to the end; bounded by timeout(1).
    const QString script =
        QStringLiteral("exec 3<>/dev/tcp/%1/%2 || exit 1; printf '%s' \"$1\" >&3; cat <&3").arg(address).arg(port);
    // The request is passed as $1 ("visitor" fills $0), so the shell does not interpret its quotes
    // or dollar signs. timeout gets whole seconds: a bound of 2500 becomes 2, and 500 would become
    // 0, which means no limit to timeout, so it is raised to 1.
    visitor.start(QStringLiteral("timeout"),
                  {QString::number(std::max(1, bound / 1000)), QStringLiteral("bash"), QStringLiteral("-c"), script,
                   QStringLiteral("visitor"), QString::fromLatin1(request)});
    // An event loop, not waitForFinished(), so that a server living in this same thread can accept
    // the visitor and answer it. Other events of the test are handled meanwhile too.
    QEventLoop loop;
    QObject::connect(&visitor, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&visitor, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // A second limit in case timeout itself does not end: for a bound of 5000 the visitor gets 5
    // seconds and the loop 7.
    QTimer::singleShot(bound + 2000, &loop, &QEventLoop::quit);
    // If the visitor is already over, its signals may have come before they were connected, and
    // the loop would idle until the timer.
    if (visitor.state() != QProcess::NotRunning)
        loop.exec();
    if (visitor.state() != QProcess::NotRunning) {
        visitor.kill();
        visitor.waitForFinished();
    }
    return visitor.readAllStandardOutput();
}

// Runs a program in the router's namespace and waits for its end; empty text means exit code 0.
// Errors are told from its standard error, while `output`, if given, gets its standard output even
// when the program failed.
QString TestRouter::runInRouter(const QString& program, const QStringList& arguments, const QByteArray& input,
                                QByteArray* output) const {
    QProcess process;
    const int namespaceFd = m_namespaceFd;
    process.setChildProcessModifier([namespaceFd] {
        if (setns(namespaceFd, CLONE_NEWNET) != 0)
            _exit(127);
    });
    process.start(program, arguments);
    if (!process.waitForStarted())
        return QStringLiteral("%1 could not run (in the router's namespace): %2").arg(program, process.errorString());
    process.write(input);
    // Closing the channel gives the program its end of input. Without it, "nft -f -" would wait
    // for more rules until the wait below gives up.
    process.closeWriteChannel();
    if (!process.waitForFinished())
        return QStringLiteral("%1 did not end (in the router's namespace)").arg(program);
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 %2 (in the router's namespace): %3")
            .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}

// The old address goes first, so that zbwan does not carry two at once. If adding the new one
// fails, the router is left without a public address and m_publicAddress is empty, which matches
// the interface.
QString TestRouter::setPublicAddress(const QString& address) {
    if (const QString failed = removePublicAddress(); !failed.isEmpty())
        return failed;
    const QString failed = ipInRouter(QStringLiteral("addr add %1/24 dev zbwan").arg(address));
    if (failed.isEmpty())
        m_publicAddress = address;
    return failed;
}

QString TestRouter::removePublicAddress() {
    // An empty m_publicAddress means that zbwan has no IPv4 address, so removing twice does no
    // harm.
    if (m_publicAddress.isEmpty())
        return {};
    const QString failed = ipInRouter(QStringLiteral("addr del %1/24 dev zbwan").arg(m_publicAddress));
    // Cleared only on success: if the address is still on the interface, a later call must know
    // which one to remove.
    if (failed.isEmpty())
        m_publicAddress.clear();
    return failed;
}

QByteArray TestRouter::log() {
    // Also what it wrote while no event loop ran to read it.
    while (m_miniupnpd.state() == QProcess::Running && m_miniupnpd.waitForReadyRead(0)) {
    }
    // Adds to what was read before, so the result is the whole log since the last start. Standard
    // error is in it, as the channels are merged.
    m_log += m_miniupnpd.readAll();
    return m_log;
}

std::unique_ptr<QUdpSocket> TestRouter::bindInRouter(quint16 port) const {
    // A socket stays in the namespace it was made in: this thread makes it there and comes back.
    const int ownNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // Without a descriptor of its own namespace the thread could not come back, so it does not
    // leave.
    if (ownNamespace < 0)
        return nullptr;
    int fd = -1;
    // Only this thread moves, and it does nothing but create the socket before it returns.
    if (setns(m_namespaceFd, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Going on would put all later sockets of this thread into the router's namespace and make
        // the results of the tests meaningless, so the process ends here.
        if (setns(ownNamespace, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's network namespace: %s", std::strerror(errno));
    }
    close(ownNamespace);
    // Covers both a failed move and a failed socket(), as each leaves fd at -1.
    if (fd < 0)
        return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The router's address does not exist in the test's namespace, yet the bind below works: it
    // goes by the socket's namespace, not by the thread's.
    inet_pton(AF_INET, RouterAddress, &address.sin_addr);
    auto udp = std::make_unique<QUdpSocket>();
    // On success the QUdpSocket owns the descriptor and closes it; on failure it is closed here by
    // hand. It is opened for reading only, to receive what the LAN sends to the router.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !udp->setSocketDescriptor(fd, QUdpSocket::BoundState, QIODevice::ReadOnly)) {
        close(fd);
        return nullptr;
    }
    return udp;
}

QString TestRouter::ip(const QString& arguments) {
    // -1 stands for no namespace to enter: the command runs in the test's own, the LAN.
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
    // Split at each blank with empty parts kept, so commands must use single blanks: a double one
    // would hand ip an empty argument.
    process.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    const QString where = namespaceFd >= 0 ? QStringLiteral(" (in the router's namespace)") : QString();
    // Also false when ip could not be started at all, so a machine without iproute2 is told here.
    if (!process.waitForFinished())
        return QStringLiteral("ip (iproute2) could not run%1: %2").arg(where, process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ip %1%2: %3")
            .arg(arguments, where, QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}
