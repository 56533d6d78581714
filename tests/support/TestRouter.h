// TestRouter: a home router for tests, miniupnpd (real router software) in a network namespace of its own. A veth
// pair joins it to the test's own namespace, the LAN 192.168.50.0/24 with the router at .1, the test at .20 and the
// default route through the router. A second veth pair is its WAN side: the router's end holds the public address,
// which must lie outside every reserved range for miniupnpd to call it public, and the other end is the Internet, a
// namespace of its own where a visitor at 81.2.69.1 connects to the public address. The router forwards with
// nftables, as miniupnpd's nftables backend expects it: what it maps, a visitor reaches. With IPv6 on, the LAN is also
// 2001:db8:50::/64 (router ::1, test ::20, the default route through the router) and the WAN 2001:db8:ff::/64 (router
// ::1, visitor ::2); the router routes IPv6 without NAT, and its firewall lets a visitor in only through a pinhole that
// miniupnpd opened (UPnP IGD's WANIPv6FirewallControl). Needs root, and is meant for a test process of its own, which
// it moves into the LAN's namespace.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <memory>

class TestRouter {
public:
    static constexpr char LanAddress[] = "192.168.50.20";
    static constexpr char RouterAddress[] = "192.168.50.1";
    // The visitor's address, on the WAN side: public addresses of the router in 81.2.69.0/24 are reached directly.
    static constexpr char VisitorAddress[] = "81.2.69.1";
    // With IPv6 on.
    static constexpr char LanAddress6[] = "2001:db8:50::20";
    static constexpr char RouterAddress6[] = "2001:db8:50::1";
    static constexpr char VisitorAddress6[] = "2001:db8:ff::2";

    enum class Ipv6 { Off, On };

    struct Protocols {
        bool natPmp = true; // NAT-PMP, and PCP with it
        bool upnp = true;
        // The LAN may have ports 80 and 21 forwarded to the same ports; without, the router keeps the ports below
        // 1024 to itself, and NAT-PMP offers one from 1024 instead. It opens no pinhole to a port below 1024 either
        // way.
        bool lowPorts = true;
        // With IPv6 on, the gateway device describes its WANIPv6FirewallControl service; without, it describes itself
        // as an IGD of version 1, which has none.
        bool ipv6FirewallControl = true;
    };

    TestRouter() = default;
    TestRouter(const TestRouter&) = delete;
    TestRouter& operator=(const TestRouter&) = delete;
    // Ends miniupnpd and the router's namespace. Should the test process die first, the kernel ends them.
    ~TestRouter();

    // Moves this process into a namespace of its own, makes the router's namespace with its WAN at `publicAddress`,
    // and turns IPv6 off in both unless it is to be on. Empty text when done, else why it cannot be done here.
    QString setUp(const QString& publicAddress, Ipv6 ipv6 = Ipv6::Off);

    // Starts miniupnpd and waits until it serves what it was asked to; empty text when done, else what went wrong.
    QString start(Protocols protocols);
    QString start() { return start(Protocols{}); }
    // Ends miniupnpd and waits for it to end; nothing when it is not running. Its mappings go with it, as at a
    // router's restart.
    void stop();
    // Replaces the WAN address, as a new lease does: the old address goes, then the new one comes.
    QString setPublicAddress(const QString& address);
    // Takes the WAN address away, as between two leases; setPublicAddress() then only gives the new one.
    QString removePublicAddress();
    // What miniupnpd has logged since it last started.
    QByteArray log();

    // The router's NAT table loses its port mappings without a word, as a router with a full table or a restart that
    // kept its epoch would; miniupnpd's own list of them stays.
    void forgetMappings() const;
    // The router's port mappings as its NAT table holds them, one "PORT ADDRESS:PORT" each (public port, and where it
    // leads); empty text in `failure` unless nft could not tell.
    QStringList mappings(QString* failure = nullptr) const;
    // The pinholes in the router's IPv6 firewall, one "PROTOCOL [ADDRESS]:PORT" each (the protocol's number, where it
    // leads); empty text in `failure` unless nft could not tell.
    QStringList pinholes(QString* failure = nullptr) const;
    // Another machine of the LAN, at `address` (which this namespace must hold), has the router forward `port` to
    // itself over UPnP; empty text when the router did.
    QString mapForAnotherMachine(const QString& address, quint16 port);
    // A visitor on the Internet connects to `port` of the router's public address, sends `request` and reads until
    // the other end closes or `bound` milliseconds have passed; what it read, empty when it could not connect. The
    // thread's events run meanwhile, so that a server of the test's own can answer.
    QByteArray visit(quint16 port, const QByteArray& request, int bound = 5000) const;
    // The same, to `port` of `address`: this machine's own IPv6 address, say.
    QByteArray visit(const QString& address, quint16 port, const QByteArray& request, int bound = 5000) const;

    // A UDP socket bound to `port` at the router's LAN address, inside the router's namespace; null when it cannot be
    // had. It takes what is sent there, and answers nothing.
    std::unique_ptr<QUdpSocket> bindInRouter(quint16 port) const;

    // The router's network namespace, for a process to join (setns) in order to watch it.
    int routerNamespace() const { return m_namespaceFd; }

    // Runs `ip` with these arguments, space-separated, in the LAN's namespace (this process's) or the router's.
    // Empty text when it succeeded, else what went wrong.
    static QString ip(const QString& arguments);
    QString ipInRouter(const QString& arguments) const;

private:
    // In the namespace that `namespaceFd` stands for; in this process's when it is -1.
    static QString runIp(const QString& arguments, int namespaceFd);
    // Runs `program` in the router's namespace with `input` on its standard input; empty text when it succeeded.
    QString runInRouter(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                        QByteArray* output = nullptr) const;
    static QString holdNamespace(QProcess& holder, int& namespaceFd, Ipv6 ipv6);
    QString addIpv6() const;

    QTemporaryDir m_directory;
    QProcess m_namespaceHolder; // a process that keeps the router's namespace while miniupnpd comes and goes
    int m_namespaceFd = -1;
    QProcess m_internetHolder; // and one that keeps the Internet's, where the visitor is
    int m_internetFd = -1;
    QProcess m_miniupnpd;
    QByteArray m_log;
    QString m_publicAddress; // empty while the WAN has none
    Ipv6 m_ipv6 = Ipv6::Off;
};
