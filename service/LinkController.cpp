// The link controller: the link state, the requests that change it, and the keeping of a link that the network failed.
#include "service/LinkController.h"

#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/LinkFamily.h"
#include "service/RefusalText.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The wait after the given number of failures in a row: doubling from the first wait to the longest, less up to a
// quarter at random, so that clients that failed together do not all try again in step.
std::chrono::milliseconds retryWait(int failures, QRandomGenerator& random) {
    const int doublings = std::min(failures - 1, 20);
    const std::chrono::milliseconds base = std::min<std::chrono::milliseconds>(
        LinkController::FirstRetry * (qint64(1) << doublings), LinkController::LongestRetry);
    const double spread = 1.0 - 0.25 * random.generateDouble();
    return std::chrono::milliseconds(std::llround(static_cast<double>(base.count()) * spread));
}

} // namespace

// A token bucket: BudgetLinks tokens at first, one more each BudgetRefill, never more than BudgetLinks.
class LinkController::Budget {
public:
    explicit Budget(Clock& clock)
        : m_clock(clock)
        , m_since(clock.now()) {}

    bool take() {
        refill();
        if (m_tokens == 0)
            return false;
        --m_tokens;
        return true;
    }
    // How long until a token is there; zero when one is.
    std::chrono::milliseconds untilNext() {
        refill();
        return m_tokens > 0 ? std::chrono::milliseconds(0) : BudgetRefill - (m_clock.now() - m_since);
    }

private:
    void refill() {
        const std::chrono::milliseconds now = m_clock.now();
        const auto gained = (now - m_since) / BudgetRefill;
        m_tokens = static_cast<int>(std::min<qint64>(BudgetLinks, m_tokens + gained));
        m_since = m_tokens == BudgetLinks ? now : m_since + gained * BudgetRefill;
    }

    Clock& m_clock;
    int m_tokens = BudgetLinks;
    std::chrono::milliseconds m_since; // when the refill that is under way began
};

LinkController::LinkController(ServiceClient& service, LinkPresenter& presenter, RequestSource request,
                               EventRunner runner, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_presenter(presenter)
    , m_request(std::move(request))
    , m_runner(std::move(runner))
    , m_budget(std::make_unique<Budget>(clock))
    , m_nextTry(clock.alarm([this] { m_runner([this] { relinkWithinBudget(); }); })) {
    connect(&m_service, &ServiceClient::waitingChanged, this, [this](bool waiting) {
        if (!waiting)
            onRequestEnded();
    });
}

LinkController::~LinkController() = default;

void LinkController::link() {
    sendLink(Origin::User);
}

void LinkController::linkAtStartup() {
    m_budget->take();
    sendLink(Origin::Startup);
}

void LinkController::unlink() {
    const LinkState before = m_state;
    m_presenter.requestStarted(LinkAction::Unlink);
    setState(LinkState::Unlinking);
    // A refused or failed unlink leaves the link as it found it, once the user has read why: a linked server linked, a
    // kept link kept, with its tries.
    auto asItWas = qScopeGuard([this, before] { setState(before); });
    UnlinkOutcome outcome;
    try {
        outcome = m_service.unlink(m_request().first);
    } catch (const HttpError& failure) {
        Q_EMIT requestFailed(LinkAction::Unlink, QString::fromUtf8(failure.what()));
        throw;
    }
    if (outcome == UnlinkOutcome::Unlinked) {
        asItWas.dismiss();
        endTries();
        m_relinkDue = false;
        m_presenter.unlinked();
        setState(LinkState::Unlinked);
        return;
    }
    const Refusal refusal = refusalOf(outcome);
    m_presenter.refused(LinkAction::Unlink, refusal);
    Q_EMIT serviceRefused(LinkAction::Unlink, refusal);
    m_presenter.tellRefusal(LinkAction::Unlink, refusal);
}

UnlinkOutcome LinkController::unlinkAtClose(const Login& login) {
    setEnabled(false);
    return m_service.unlink(login);
}

void LinkController::addressChanged(bool online) {
    if (online)
        relinkDue();
}

void LinkController::networkChanged() {
    if (m_state == LinkState::Keeping)
        relinkWithinBudget();
    else if (m_state == LinkState::Linking || m_state == LinkState::Unlinking)
        m_tryDue = true; // should the link be kept once the request under way has ended, the network changed since
}

void LinkController::relinkDue() {
    // A request under way could not tell whether it reached the service before the change or after it.
    if (m_state == LinkState::Linking || m_state == LinkState::Unlinking || m_service.isWaiting())
        m_relinkDue = true;
    else
        relinkWithinBudget();
}

void LinkController::follow(AddressWatcher& addresses, const RouterWatcher& router) {
    followRouterReach(addresses, router);
    // The source first: the re-link that a new address or family brings leaves from it.
    connect(&addresses, &AddressWatcher::statusChanged, this, [this, &addresses] {
        m_service.setSourceAddress(requestSource(addresses));
        m_runner([&] { addressChanged(addresses.isOnline()); });
    });
    connect(&addresses, &AddressWatcher::networkChanged, this, [this] { m_runner([this] { networkChanged(); }); });
    // A new public address behind the router, or a link that may have gone stale where no router tells it.
    for (const auto signal : {&RouterWatcher::publicAddressChanged, &RouterWatcher::refreshDue})
        connect(&router, signal, this, [this] { m_runner([this] { relinkDue(); }); });
}

void LinkController::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled)
        m_nextTry->cancel();
    else if (m_state == LinkState::Keeping)
        m_nextTry->set(FirstRetry);
}

void LinkController::sendLink(Origin origin) {
    m_nextTry->cancel();
    // This link goes out after every change so far.
    m_relinkDue = false;
    m_tryDue = false;
    m_presenter.requestStarted(LinkAction::Link);
    setState(LinkState::Linking);
    const auto [login, serverType] = m_request();
    m_serverTypeSent = serverType;
    LinkOutcome outcome;
    try {
        outcome = m_service.link(login, serverType);
    } catch (const HttpError& failure) {
        if (origin != Origin::User && failure.curedByWaiting())
            return keep(failure);
        endTries();
        setState(LinkState::Unlinked);
        if (origin == Origin::User)
            Q_EMIT requestFailed(LinkAction::Link, QString::fromUtf8(failure.what()));
        if (origin != Origin::Program)
            throw;
        Q_EMIT linkAbandoned(QString::fromUtf8(failure.what()));
        m_presenter.linkAbandoned(failure);
        return;
    }
    endTries();
    if (outcome == LinkOutcome::Linked) {
        m_presenter.linked();
        setState(LinkState::Linked);
        return;
    }
    const Refusal refusal = refusalOf(outcome);
    m_presenter.refused(LinkAction::Link, refusal);
    setState(LinkState::Unlinked);
    Q_EMIT serviceRefused(LinkAction::Link, refusal);
    m_presenter.tellRefusal(LinkAction::Link, refusal);
}

void LinkController::keep(const HttpError& failure) {
    ++m_failures;
    // A token is never further away later than it is now.
    const std::chrono::milliseconds wait = std::max(retryWait(m_failures, m_spread), m_budget->untilNext());
    if (m_enabled)
        m_nextTry->set(wait);
    m_keptLinkFailure = QString::fromUtf8(failure.what());
    m_presenter.keepingLink(m_keptLinkFailure, wait);
    setState(LinkState::Keeping);
}

// Links again as soon as the budget allows: at once while it lasts, otherwise once, when the next token comes, for
// however many changes came meanwhile.
void LinkController::relinkWithinBudget() {
    if (!m_enabled)
        return;
    // Once the request under way has ended (an unlink's refusal once read), if the link is still wanted then.
    if (m_service.isWaiting() || m_state == LinkState::Linking || m_state == LinkState::Unlinking) {
        m_relinkDue = true;
        return;
    }
    if (!countsAsLinked())
        return;
    if (!m_budget->take()) {
        m_nextTry->set(m_budget->untilNext());
        return;
    }
    sendLink(Origin::Program);
}

// Not from inside the request that has just ended: once its caller has dealt with the outcome.
void LinkController::onRequestEnded() {
    if ((m_relinkDue || m_tryDue) && !std::exchange(m_duePosted, true))
        QTimer::singleShot(0, this, [this] {
            m_duePosted = false;
            m_runner([this] { runDue(); });
        });
}

void LinkController::runDue() {
    // An operation that has not ended yet (its box still shows) brings this back when it does.
    if (m_service.isWaiting() || m_state == LinkState::Linking || m_state == LinkState::Unlinking)
        return;
    const bool relink = std::exchange(m_relinkDue, false);
    const bool retry = std::exchange(m_tryDue, false);
    if ((m_state == LinkState::Linked && relink) || (m_state == LinkState::Keeping && (relink || retry)))
        relinkWithinBudget();
}

void LinkController::setState(LinkState state) {
    m_state = state;
    Q_EMIT stateChanged(state);
    if (state != LinkState::Linking && state != LinkState::Unlinking)
        onRequestEnded();
}

void LinkController::endTries() {
    m_failures = 0;
    m_tryDue = false;
    m_nextTry->cancel();
}
