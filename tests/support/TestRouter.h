// TestRouter: a home router for tests, miniupnpd (real router software) in a network namespace of its own. A veth
// pair joins it to the test's own namespace, the LAN 192.168.50.0/24 with the router at .1, the test at .20 and the
// default route through the router. A second veth pair in the router's namespace is its WAN side and holds the public
// address, which must lie outside every reserved range (miniupnpd accepts no other) but exists only there: the router
// has no route out. Needs root, and is meant for a test process of its own, which it moves into the LAN's namespace.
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

    struct Protocols {
        bool natPmp = true; // NAT-PMP, and PCP with it
        bool upnp = true;
    };

    TestRouter() = default;
    TestRouter(const TestRouter&) = delete;
    TestRouter& operator=(const TestRouter&) = delete;
    // Ends miniupnpd and the router's namespace. Should the test process die first, the kernel ends them.
    ~TestRouter();

    // Moves this process into a namespace of its own, makes the router's namespace with its WAN at `publicAddress`,
    // and turns IPv6 off in both. Empty text when done, else why it cannot be done here.
    QString setUp(const QString& publicAddress);

    // Starts miniupnpd and waits until it serves what it was asked to; empty text when done, else what went wrong.
    QString start(Protocols protocols);
    QString start() { return start(Protocols{}); }
    // Ends miniupnpd and waits for it to end; nothing when it is not running.
    void stop();
    // Replaces the WAN address, as a new lease does: the old address goes, then the new one comes.
    QString setPublicAddress(const QString& address);
    // Takes the WAN address away, as between two leases; setPublicAddress() then only gives the new one.
    QString removePublicAddress();
    // What miniupnpd has logged since it last started.
    QByteArray log();

    // A UDP socket bound to `port` at the router's LAN address, inside the router's namespace; null when it cannot be
    // had. It takes what is sent there, and answers nothing.
    std::unique_ptr<QUdpSocket> bindInRouter(quint16 port) const;

    // Runs `ip` with these arguments, space-separated, in the LAN's namespace (this process's) or the router's.
    // Empty text when it succeeded, else what went wrong.
    static QString ip(const QString& arguments);
    QString ipInRouter(const QString& arguments) const;

private:
    // In the namespace that `namespaceFd` stands for; in this process's when it is -1.
    static QString runIp(const QString& arguments, int namespaceFd);

    QTemporaryDir m_directory;
    QProcess m_namespaceHolder; // a process that keeps the router's namespace while miniupnpd comes and goes
    int m_namespaceFd = -1;
    QProcess m_miniupnpd;
    QByteArray m_log;
    QString m_publicAddress; // empty while the WAN has none
};
