// LinkController: whether the user's server is linked, and every way the program links and unlinks it: the user's
// commands, the link at start-up, the re-link when the machine's address changes, and the keeping of a link that the
// network failed, tried again until it holds. It shows nothing itself: its owner presents each step.
#pragma once

#include "network/Clock.h"
#include "service/ServiceClient.h"

#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class AddressWatcher;
class RouterWatcher;

enum class LinkState {
    Unlinked,  // the user may link
    Linking,   // a link request waits
    Linked,    // the user may unlink; a new address links again
    Keeping,   // a link that the network failed, tried again; it counts as linked for the user's commands
    Unlinking, // an unlink request waits
};

enum class LinkAction { Link, Unlink };
// Why the service refused a link or an unlink.
enum class Refusal { UnknownUser, WrongPassword, Other };

// What the owner shows of the controller's work (a window's texts and boxes, a service's log lines). Each call comes
// at its point in the order the user sees: a refused link is unlinked before its box shows, a refused unlink stays
// busy until its box has been dismissed.
class LinkPresenter {
public:
    virtual ~LinkPresenter() = default;
    // A request is about to be sent.
    virtual void requestStarted(LinkAction action) = 0;
    // The service linked the server, just before the state becomes Linked.
    virtual void linked() = 0;
    // The service unlinked the server, just before the state becomes Unlinked.
    virtual void unlinked() = 0;
    // The service refused; refused() says so at once, tellRefusal() waits until the user has read it.
    virtual void refused(LinkAction action, Refusal refusal) = 0;
    virtual void tellRefusal(LinkAction action, Refusal refusal) = 0;
    // A link of the program's own failed for a reason of the network; it is tried again `retryIn` from now, or sooner
    // when the network changes.
    virtual void keepingLink(const QString& failure, std::chrono::milliseconds retryIn) = 0;
    // A link of the program's own failed in a way that waiting cannot cure; the tries have ended. Returns once the
    // user has read it.
    virtual void linkAbandoned(const std::exception& failure) = 0;
};

class LinkController : public QObject {
    Q_OBJECT
public:
    // The account and server type of the next request: as the user has them at that moment.
    using RequestSource = std::function<std::pair<Login, ServerType>()>;
    // Runs work that the controller starts of its own accord (a try that falls due, a re-link held back until a
    // request ended) as the owner runs its event handlers. The work does not throw.
    using EventRunner = std::function<void(const std::function<void()>& work)>;

    // A small budget of the links the program makes by itself, however fast the network flaps: this many at once,
    // then one more for each refill interval.
    static constexpr int BudgetLinks = 10;
    static constexpr std::chrono::milliseconds BudgetRefill{6'000};
    // A close waits this long at most for the requests it meets, the one under way and the unlink at close together: a
    // session that ends gives a program little more than a minute and a half in all.
    static constexpr std::chrono::milliseconds CloseBound{15'000};
    // The wait before a kept link is tried again doubles from the first to the longest.
    static constexpr std::chrono::milliseconds FirstRetry{1'000};
    static constexpr std::chrono::milliseconds LongestRetry{300'000};

    LinkController(ServiceClient& service, LinkPresenter& presenter, RequestSource request, EventRunner runner,
                   Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~LinkController() override;

    LinkState state() const { return m_state; }
    // Linked, or keeping a link: the user may unlink, and an unlink at close is due.
    bool countsAsLinked() const { return m_state == LinkState::Linked || m_state == LinkState::Keeping; }
    // Why the link that is kept failed last.
    const QString& keptLinkFailure() const { return m_keptLinkFailure; }
    // The server type of the last link request sent: the one a link, or a kept link's tries, tell the service.
    ServerType serverTypeSent() const { return m_serverTypeSent; }

    // The user's commands. A request that fails throws HttpError once the state is as the failure leaves it: a link
    // unlinked, an unlink as it found the link (linked, or kept with its tries). An unlink that succeeds ends the tries
    // of a kept link.
    void link();
    void unlink();
    // The link at start-up: kept when the network fails it, as a re-link is.
    void linkAtStartup();
    // The unlink sent when the program closes; the state stays whatever the service answers, which is returned for a
    // log to tell. Throws HttpError when the request fails.
    UnlinkOutcome unlinkAtClose(const Login& login);

    // What the program notices. The machine's address changed, or it went offline or came back: a linked server is
    // linked again at the new address.
    void addressChanged(bool online);
    // An interface, an address or a route changed: a kept link is tried again at once.
    void networkChanged();
    // The address the service sees may have changed without the machine's own changing (a router's public address),
    // or may have gone stale: a linked server is linked again.
    void relinkDue();

    // Links again as `addresses` and `router` notice the machine's address, the network or the public address
    // change, each through the event runner, from the address of the family `addresses` chose; Automatic goes over
    // IPv6 while `router` has no public address.
    void follow(AddressWatcher& addresses, const RouterWatcher& router);

    // For tests: the waits' random spread repeats from run to run.
    void seedRetrySpread(quint32 seed) { m_spread.seed(seed); }

    // Disabled (while the program closes), nothing is sent of the controller's own accord.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

Q_SIGNALS:
    void stateChanged(LinkState state);
    // The service refused, as soon as that is known: before the presenter tells the user, which may wait for them.
    void serviceRefused(LinkAction action, Refusal refusal);
    // A link of the program's own failed in a way that waiting cannot cure, as soon as that is known.
    void linkAbandoned(const QString& failure);
    // The user's own link or unlink failed; the failure is thrown to the user's command right after.
    void requestFailed(LinkAction action, const QString& failure);

private:
    // Who asked for a link: the user (a failure is thrown), the start-up (kept when the network fails it, else
    // thrown), or the program itself (kept, else presented).
    enum class Origin { User, Startup, Program };

    void sendLink(Origin origin);
    void keep(const HttpError& failure);
    void relinkWithinBudget();
    void onRequestEnded();
    void runDue();
    void setState(LinkState state);
    void endTries();

    ServiceClient& m_service;
    LinkPresenter& m_presenter;
    RequestSource m_request;
    EventRunner m_runner;
    class Budget;
    std::unique_ptr<Budget> m_budget;
    std::unique_ptr<Alarm> m_nextTry;
    QRandomGenerator m_spread = QRandomGenerator::securelySeeded();
    LinkState m_state = LinkState::Unlinked;
    QString m_keptLinkFailure;
    ServerType m_serverTypeSent = ServerType::Http;
    int m_failures = 0;       // of the kept link in a row
    bool m_relinkDue = false; // a change came while a request waited: link again once it has ended
    bool m_tryDue = false;    // the network changed while a request waited: try a kept link again
    bool m_duePosted = false;
    bool m_enabled = true;
};
