// NetworkLab: a network of the test's own, in network namespaces: the machine's LAN, where the test process runs, and
// an ISP beyond its router, where the service lives. Interfaces, addresses and routes come and go through `ip`, and
// the kernel tells the program of each change as it would on a real machine.
// IPv6 is off unless asked for: with only a link-local IPv6 address, the resolver drops the IPv4 answers of
// /etc/hosts.
#pragma once

#include <QHostAddress>
#include <QString>
#include <functional>

class NetworkLab {
public:
    enum class Ipv6 { Off, On };

    // The LAN sides of two links between the two, as a machine's cable and Wi-Fi: interfaces without an address, up,
    // with their carrier. The first is the one the tests use unless they move.
    static inline const QString LanInterface = QStringLiteral("lan0");
    static inline const QString OtherLanInterface = QStringLiteral("lan1");
    // The ISP's end of each link, the machine's gateway once it has a default route by it.
    static QHostAddress gateway() { return QHostAddress(QStringLiteral("10.66.0.1")); }
    static QHostAddress otherGateway() { return QHostAddress(QStringLiteral("10.67.0.1")); }
    // The service's address: beyond the gateway, reachable only by the default route.
    static QHostAddress serviceAddress() { return QHostAddress(QStringLiteral("10.88.0.1")); }
    // With IPv6 on: the ISP's end of each link in the link's prefix, 2001:db8:1::/64 and 2001:db8:11::/64; and the
    // service's IPv6 address, beyond either gateway.
    static QHostAddress ipv6Gateway() { return QHostAddress(QStringLiteral("2001:db8:1::1")); }
    static QHostAddress otherIpv6Gateway() { return QHostAddress(QStringLiteral("2001:db8:11::1")); }
    static QHostAddress ipv6ServiceAddress() { return QHostAddress(QStringLiteral("2001:db8:88::1")); }

    NetworkLab() = default;
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;
    ~NetworkLab();

    // Moves this process into the LAN's namespace and sets both up. Empty text when done, else why it cannot be done
    // here (it needs root). With IPv6 on, a new address is usable at once (no duplicate address detection), and one
    // added with `mngtmpaddr` gets a temporary address beside it, as on a desktop with privacy addresses.
    QString enter(Ipv6 ipv6 = Ipv6::Off);
    // Runs `ip` with these arguments in the LAN's namespace; empty text when it succeeded, else what went wrong.
    QString lan(const QString& arguments) const;
    // Sets a kernel setting of the LAN, `key` under /proc/sys/net/ ("ipv6/conf/lan0/use_tempaddr"); empty text when
    // done, else what went wrong.
    QString lanSetting(const QString& key, const QByteArray& value) const;
    // Runs `make` with this thread in the ISP's namespace: a socket it opens stays there.
    void inIsp(const std::function<void()>& make) const;

private:
    int m_isp = -1; // the namespaces, held open
    int m_lan = -1;
};

// Enters the lab in a test's initTestCase(), with IPv6 on when asked (NetworkLab::Ipv6::On): skips with the reason
// where it cannot run, and fails instead under CI, which runs as root and so must run it.
#define ENTER_NETWORK_LAB(lab, ...)                                                                                    \
    do {                                                                                                               \
        const QString unavailable = (lab).enter(__VA_ARGS__);                                                          \
        if (!unavailable.isEmpty()) {                                                                                  \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));         \
            QSKIP(qPrintable(unavailable));                                                                            \
        }                                                                                                              \
    } while (false)
