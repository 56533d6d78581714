// RouterWatcher: learns the public address of the home router that the machine's private address sits behind, and
// notices at once when it changes, so that the program can link again. It asks the router on the default route with
// NAT-PMP and, when that gets no answer, with UPnP IGD; it hears the router's NAT-PMP and PCP announcements of a new
// address, and asks again on them, on the program's notices of network changes, and on a timer where announcements
// cannot be had. A router that answers that it has no public address of its own is told apart from one that does not
// answer.
#pragma once

#include "network/Clock.h"
#include "network/RouterAnnouncements.h"
#include "network/UpnpQuery.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class AddressWatcher;
class NatPmpQuery;
struct NatPmpAnswer;

class RouterWatcher : public QObject {
    Q_OBJECT
public:
    enum class Status {
        Unknown,    // not started, offline, or the first answer is still awaited
        NotPrivate, // the machine's own address is public: there is no router to ask
        NatPmp,     // the router answered over NAT-PMP and announces its changes
        Upnp,       // the router answered over UPnP only, and is asked again every 30 seconds
        NoRouter,   // none answered: asked again after 30 s, 1, 2, 4, then every 5 minutes; see refreshDue()
        // The router answered, over two questions at least ConfirmWait apart, that it has no public address of its own
        // (none, or a private or shared one: a provider's carrier-grade NAT, a second router before it); asked again
        // as while none answers.
        NoPublicAddress,
    };
    Q_ENUM(Status)

    // A router between two leases has no public address for a moment: its answer that it has none counts once it
    // holds this long.
    static constexpr std::chrono::milliseconds ConfirmWait{10'000};

    // Waits for start(): it neither asks nor listens before. The clock times its waits (the re-asks and refreshes);
    // the protocols' own time-outs are real time.
    explicit RouterWatcher(Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Does not wait for a UPnP query under way.
    ~RouterWatcher() override;

    // Begins with the local address set so far.
    void start();
    // Follows the machine's IPv4 address, also while it links over IPv6 (NAT-PMP and UPnP are asked over IPv4), and the
    // kernel's notices of network changes, as `addresses` reports them.
    void follow(const AddressWatcher& addresses);

    // The machine's chosen IPv4 address; empty while offline. Another one starts afresh: the first answer behind it
    // is not a change. Only a private one (see isPrivateAddress()) is behind a router.
    void setLocalAddress(const QString& address);

    // To be called on every notice of the kernel that an interface, address or route changed: the router (or a new
    // one) is asked again, once for a burst of calls.
    void networkChanged();
    // Asks the router again now, as an announcement does; nothing happens unless it is started behind a router. NAT-PMP
    // is asked at once even while UPnP is being asked, and once more after a NAT-PMP question under way; a UPnP
    // question under way runs to its end, and is asked once more after it unless NAT-PMP answers first.
    void askRouter();

    Status status() const { return m_status; }
    // The router's answer; empty unless the status is NatPmp or Upnp.
    const QString& publicAddress() const { return m_publicAddress; }

Q_SIGNALS:
    // The status or the public address changed. A slot must not throw: nothing here would catch it.
    void statusChanged();
    // A router answered a public address other than the last one known since start() or since the local address
    // last changed, also after a time in which no router answered; follows statusChanged().
    void publicAddressChanged();
    // Every 30 minutes while no router answers behind a private address, or the router has no public address: a link
    // made then may no longer point at the address the Internet sees, which nothing here can see change.
    void refreshDue();
    // The router answered over NAT-PMP, at `epoch` seconds since its mappings began (RFC 6886, section 3.6): a router
    // that restarted shows an epoch that went back. A slot must not throw.
    void routerEpoch(quint32 epoch);

private:
    bool isBehindRouter() const;
    void restart();
    void stopAsking();
    void dropUpnp();
    void askSoon();
    void natPmpFinished(const NatPmpAnswer& answer);
    void upnpFinished(const UpnpAnswer& answer);
    void answered(const QHostAddress& publicAddress, Status via);
    void answeredNoPublicAddress();
    void unanswered();
    void announcementHeard(const QHostAddress& sender);
    void listen();
    void setState(Status status, const QString& publicAddress);

    Clock& m_clock;
    std::unique_ptr<Alarm> m_askAlarm;     // the next question: the UPnP re-ask, or the back-off while none answers
    std::unique_ptr<Alarm> m_refreshAlarm; // refreshDue() while no router answers
    QTimer m_soon;                         // one question for a burst of network changes
    RouterAnnouncements m_announcements;
    NatPmpQuery* m_natPmp = nullptr; // the questions under way: NAT-PMP, UPnP, or a NAT-PMP one beside a UPnP one
    UpnpQuery* m_upnp = nullptr;
    bool m_askAgain = false;     // asked for during the NAT-PMP question under way
    bool m_upnpOutdated = false; // asked for during the UPnP question under way
    bool m_started = false;
    bool m_listenFailureLogged = false;
    int m_unanswered = 0; // questions in a row without an answer or without a public address, for the back-off
    std::optional<std::chrono::milliseconds> m_noneSince; // the first of the answers in a row without a public address
    QString m_localAddress;
    QHostAddress m_gateway;    // the default route's gateway, whose announcements count
    UpnpControl m_upnpControl; // where the router answered UPnP last
    QString m_lastKnown;       // the latest answer since the local address changed
    QString m_publicAddress;
    Status m_status = Status::Unknown;
};

// Whether an address a router answered is one the Internet can reach it at: IPv4, neither 0.0.0.0 nor private or
// shared.
bool isPublicRouterAddress(const QHostAddress& address);

// Why a router without a public address of its own matters, in words.
QString noPublicAddressReason();

// The address the Internet sees, in words: the router's answer, the machine's own address where that is public, or
// why it is not known.
QString publicAddressText(RouterWatcher::Status status, const QString& publicAddress, const QString& localAddress);
