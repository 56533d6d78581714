// The link model's world: the controller and the commands as the window wires them, a scripted service whose answers
// and waits the input chooses, and the rules the link's state is held to after every step.
#include "support/LinkWorld.h"

#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/LinkCommands.h"
#include "service/LinkController.h"
#include "service/ServiceClient.h"
#include "support/FakeClock.h"
#include "support/ScriptedNetwork.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QScopeGuard>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The bytes as a source of choices; once they are used up, every choice is the first.
class Choices {
public:
    explicit Choices(QByteArrayView bytes)
        : m_bytes(bytes) {}

    bool exhausted() const { return m_at >= m_bytes.size(); }
    int pick(int count) { return exhausted() ? 0 : static_cast<unsigned char>(m_bytes[m_at++]) % count; }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

enum class Event {
    UserLink,
    UserUnlink,
    CommandLink,
    CommandUnlink,
    CommandStatus,
    AddressChanged,
    WentOffline,
    NetworkChanged,
    RouterChanged, // the router's public address, or a refresh where no router tells it
    Flapping,      // the address changes again and again, a tenth of a second apart
    ClockJump,
    DialogRequest, // the account setup's or the registration's request, which the link must wait for
    Close,
    CloseUnlinking, // a close with "Unlink On Close"
    TwoAtOnce,      // two of the events above in one turn of the event loop, before what the first posted has run
};
constexpr int EventCount = static_cast<int>(Event::TwoAtOnce) + 1;

const char* const EventNames[] = {
    "the user links",
    "the user unlinks",
    "a script runs --link",
    "a script runs --unlink",
    "a script runs --status",
    "the address changes",
    "the machine goes offline",
    "the network changes",
    "the router's public address changes",
    "the address flaps",
    "time passes",
    "a dialog sends its request",
    "the program closes",
    "the program closes and unlinks",
    "two events in one turn",
};
static_assert(std::size(EventNames) == EventCount);

// What the service does with a request.
enum class Answer { Linked, UnknownUser, WrongPassword, OtherCode, Unavailable, NotFound, NoAnswer, ConnectionRefused };
const char* const AnswerNames[] = {
    "\"10\"",
    "\"20\"",
    "\"21\"",
    "\"99\"",
    "503 Service Unavailable",
    "404 Not Found",
    "no answer",
    "connection refused",
};
static_assert(std::size(AnswerNames) == static_cast<int>(Answer::ConnectionRefused) + 1);

// The answers a choice picks from: a link as often as all the rest, so that a link lives long enough to meet
// everything else that can happen to it.
const std::array Answers{Answer::Linked,      Answer::Linked,        Answer::Linked,    Answer::Linked,
                         Answer::Linked,      Answer::Linked,        Answer::Linked,    Answer::Linked,
                         Answer::UnknownUser, Answer::WrongPassword, Answer::OtherCode, Answer::Unavailable,
                         Answer::Unavailable, Answer::NotFound,      Answer::NoAnswer,  Answer::ConnectionRefused};

const std::array<std::chrono::milliseconds, 5> ClockJumps{100ms, 1000ms, 6000ms, 60'000ms, 300'000ms};

// The longest a request waits in the program without a desktop, before it fails for want of an answer.
constexpr std::chrono::milliseconds RequestBound = 12s;
// Events nest while a request waits or a box shows, up to this depth: deep enough for a change during a change's
// request during a box.
constexpr int MostNesting = 2;

const QString Busy = QStringLiteral("HTTP component is busy");

// What the service made of the last link request that reached it.
enum class LastLink { None, Linked, Refused, NetworkFailed, Failed };

QString scriptOf(const QString& url) {
    const qsizetype start = url.indexOf(QLatin1String("/cgi-bin/zabrell/")) + 17;
    return url.mid(start, url.indexOf(QLatin1Char('?')) - start);
}

QString stateName(LinkState state) {
    switch (state) {
    case LinkState::Unlinked:
        return QStringLiteral("Unlinked");
    case LinkState::Linking:
        return QStringLiteral("Linking");
    case LinkState::Linked:
        return QStringLiteral("Linked");
    case LinkState::Keeping:
        return QStringLiteral("Keeping");
    case LinkState::Unlinking:
        break;
    }
    return QStringLiteral("Unlinking");
}

class World : private LinkPresenter {
public:
    explicit World(QByteArrayView input);
    QString play();

private:
    void requestStarted(LinkAction action) override;
    void linked() override {}
    void unlinked() override {}
    void refused(LinkAction, Refusal) override {}
    void tellRefusal(LinkAction action, Refusal refusal) override;
    void keepingLink(const QString& failure, std::chrono::milliseconds retryIn) override;
    void linkAbandoned(const std::exception& failure) override;

    Event nextEvent(int among = EventCount) { return static_cast<Event>(m_input.pick(among)); }
    void apply(Event event);
    void handle(const std::function<void()>& work);
    void command(const QByteArray& name);
    void askToClose(bool unlinkOnClose);
    void close(bool unlinkOnClose);
    void whileWaiting();
    void serve(const QString& url, QIODevice& body);
    Answer answerFor(const QString& script);
    void drain();
    void check();
    void checkBudget();
    void goQuiet();
    bool userMayAct() const { return m_handlers == 0 && !m_closed; }
    bool freshlyLinked() const { return m_linkedFrom > m_lastChange; }
    void tell(const QString& line);
    void breach(const QString& what);

    Choices m_input;
    FakeClock m_clock;
    ServiceClient m_service{[this](const QString& url, QIODevice& body) { serve(url, body); }};
    AddressWatcher m_addresses;
    RouterWatcher m_router;
    LinkController m_link;
    LinkCommands m_commands;
    const Login m_login{QStringLiteral("joe"), QStringLiteral("secret")};

    QStringList m_story;
    QString m_breach;
    int m_handlers = 0; // event handlers under way, nested in each other's waits
    int m_nesting = 0;  // waits (requests, boxes) in which further events come
    int m_boxes = 0;
    qint64 m_runs = 0;   // work run through the handlers, to tell when posted work has all run
    qint64 m_serial = 0; // orders changes and requests
    bool m_serving = false;
    bool m_startupLink = false;
    bool m_quiet = false;            // no more events: the service links at once
    std::optional<bool> m_closeHeld; // a close asked for while a handler ran, with or without the unlink
    bool m_closed = false;
    bool m_closeUnlinkDue = false;
    bool m_ended = false; // the close's unlink, if any, has been sent: nothing more may be
    int m_commandsWaiting = 0;
    std::vector<std::chrono::milliseconds> m_automaticLinks; // when each link of the program's own went out

    // What the service knows.
    LastLink m_lastLink = LastLink::None;
    QString m_lastLinkText;       // the answer to the last link, in words
    bool m_unlinkedSince = false; // an unlink succeeded after the last link
    qint64 m_linkedFrom = -1;     // when the request of the last link that succeeded went out
    qint64 m_lastChange = 0;      // when the address that the service should record last changed
};

World::World(QByteArrayView input)
    : m_input(input)
    , m_link(
          m_service, *this,
          [this] {
              return std::pair{m_login, ServerType::Http};
          },
          [this](const std::function<void()>& work) { handle(work); }, m_clock)
    , m_commands(m_link, m_service, m_addresses, m_router,
                 [this](const std::function<void()>& work) { handle(work); }) {
    m_link.seedRetrySpread(1); // so that an input replays as it ran
    m_addresses.setEnabled(false);
    m_addresses.setNetworkSource([] { return lanWith({"192.168.1.10"}); });
    m_addresses.look();
}

QString World::play() {
    if (m_input.pick(2) == 1) {
        tell(QStringLiteral("the program links at start-up"));
        m_startupLink = true;
        handle([this] { m_link.linkAtStartup(); });
        drain();
        check();
    }
    while (!m_input.exhausted() && m_breach.isEmpty()) {
        apply(nextEvent());
        drain();
        check();
    }
    if (m_breach.isEmpty())
        goQuiet();
    if (m_breach.isEmpty())
        return {};
    return m_breach + QStringLiteral("\nThe steps that led to it, the last ones last:\n") + m_story.join(u'\n');
}

void World::apply(Event event) {
    if (!m_breach.isEmpty())
        return;
    const auto told = [&] { tell(QString::fromLatin1(EventNames[static_cast<int>(event)])); };
    switch (event) {
    case Event::UserLink:
        if (userMayAct() && m_link.state() == LinkState::Unlinked) {
            told();
            handle([this] { m_link.link(); });
        }
        break;
    case Event::UserUnlink:
        if (userMayAct() && m_link.countsAsLinked()) {
            told();
            handle([this] { m_link.unlink(); });
        }
        break;
    case Event::CommandLink:
        command("link");
        break;
    case Event::CommandUnlink:
        command("unlink");
        break;
    case Event::CommandStatus:
        command("status");
        break;
    case Event::AddressChanged:
        told();
        m_lastChange = ++m_serial;
        handle([this] { m_link.addressChanged(true); });
        break;
    case Event::WentOffline:
        told();
        handle([this] { m_link.addressChanged(false); });
        break;
    case Event::NetworkChanged:
        told();
        handle([this] { m_link.networkChanged(); });
        break;
    case Event::RouterChanged:
        told();
        m_lastChange = ++m_serial;
        handle([this] { m_link.relinkDue(); });
        break;
    case Event::Flapping:
        for (int changes = 2 + m_input.pick(30); changes > 0 && m_breach.isEmpty(); --changes) {
            apply(Event::AddressChanged);
            m_clock.advance(100ms);
        }
        break;
    case Event::ClockJump: {
        const std::chrono::milliseconds jump = ClockJumps[static_cast<std::size_t>(m_input.pick(ClockJumps.size()))];
        tell(QStringLiteral("%1 ms pass").arg(jump.count()));
        m_clock.advance(jump);
        break;
    }
    case Event::DialogRequest:
        // The dialogs are modal and their commands off while a request waits.
        if (userMayAct()) {
            told();
            handle([this] { m_service.updateAccount(m_login, QStringLiteral("joe@example.org"), {}); });
        }
        break;
    case Event::Close:
    case Event::CloseUnlinking:
        if (!m_closed && !m_closeHeld) {
            told();
            askToClose(event == Event::CloseUnlinking);
        }
        break;
    case Event::TwoAtOnce:
        apply(nextEvent(EventCount - 1));
        apply(nextEvent(EventCount - 1));
        break;
    }
}

// As the window's message loop runs a handler: a failure is shown, and a close asked for meanwhile runs once the
// handlers have ended.
void World::handle(const std::function<void()>& work) {
    ++m_handlers;
    ++m_runs;
    try {
        work();
    } catch (const std::exception& failure) {
        tell(QStringLiteral("shown: ") + QString::fromUtf8(failure.what()));
        if (QString::fromUtf8(failure.what()) == Busy)
            breach(QStringLiteral("a request was started while another waited"));
    }
    --m_handlers;
    if (m_handlers == 0 && m_closeHeld)
        close(*std::exchange(m_closeHeld, std::nullopt));
}

void World::command(const QByteArray& name) {
    if (m_closed)
        return;
    tell(QStringLiteral("a script runs --") + QString::fromLatin1(name));
    ++m_commandsWaiting;
    m_commands.handle(name, [this, name](const QByteArray& line) {
        --m_commandsWaiting;
        tell(QStringLiteral("the script is answered: ") + QString::fromUtf8(line));
        // A success told to a script is the state it leaves.
        const CommandReply reply = readCommandAnswer(line);
        if (reply.status != static_cast<int>(CommandStatus::Done))
            return;
        if (name == "link" && m_link.state() != LinkState::Linked)
            breach(QStringLiteral("--link was answered as done in the state ") + stateName(m_link.state()));
        if (name == "unlink" && m_link.state() != LinkState::Unlinked)
            breach(QStringLiteral("--unlink was answered as done in the state ") + stateName(m_link.state()));
    });
}

// A close held while a handler waits for a request, as the window holds it.
void World::askToClose(bool unlinkOnClose) {
    if (m_handlers > 0)
        m_closeHeld = unlinkOnClose;
    else
        close(unlinkOnClose);
}

void World::close(bool unlinkOnClose) {
    tell(unlinkOnClose ? QStringLiteral("the close runs, with Unlink On Close") : QStringLiteral("the close runs"));
    m_closed = true;
    ++m_handlers;
    m_link.setEnabled(false);
    if (unlinkOnClose && m_link.countsAsLinked()) {
        m_closeUnlinkDue = true;
        try {
            m_link.unlinkAtClose(m_login);
        } catch (const std::exception& failure) {
            tell(QStringLiteral("shown: ") + QString::fromUtf8(failure.what()));
        }
    }
    m_ended = true;
    --m_handlers;
}

// Whatever the thread's events bring while a request waits or a box shows.
void World::whileWaiting() {
    if (m_quiet || m_nesting >= MostNesting || !m_breach.isEmpty())
        return;
    ++m_nesting;
    const auto back = qScopeGuard([this] { --m_nesting; });
    for (int events = m_input.pick(3); events > 0; --events) {
        apply(nextEvent());
        drain();
        check();
    }
}

void World::serve(const QString& url, QIODevice& body) {
    const QString script = scriptOf(url);
    if (m_serving)
        breach(QStringLiteral("two requests were under way at once"));
    if (m_ended)
        breach(QStringLiteral("a request went out after the close's unlink: ") + script);
    else if (m_closed && !std::exchange(m_closeUnlinkDue, false))
        breach(QStringLiteral("a request other than the close's unlink went out while closing: ") + script);
    if (!url.contains(QStringLiteral("user=joe&")))
        breach(QStringLiteral("a request went out for another account: ") + url);
    m_serving = true;
    const auto served = qScopeGuard([this] { m_serving = false; });
    const bool isLink = script == QLatin1String("post.cgi");
    const bool isUnlink = script == QLatin1String("unpost.cgi");
    const qint64 sentAt = ++m_serial;

    const Answer answer = answerFor(script);
    if (answer == Answer::NoAnswer)
        m_clock.advance(RequestBound);
    const auto failLink = [&](LastLink how) {
        if (isLink) {
            m_lastLink = how;
            m_lastLinkText = QString::fromLatin1(AnswerNames[static_cast<int>(answer)]);
        }
    };
    switch (answer) {
    case Answer::Linked:
        if (isLink) {
            m_lastLink = LastLink::Linked;
            m_unlinkedSince = false;
            m_linkedFrom = sentAt;
        } else if (isUnlink) {
            m_unlinkedSince = true;
        }
        body.write("10");
        return;
    case Answer::UnknownUser:
        failLink(LastLink::Refused);
        body.write("20");
        return;
    case Answer::WrongPassword:
        failLink(LastLink::Refused);
        body.write("21");
        return;
    case Answer::OtherCode:
        failLink(LastLink::Refused);
        body.write("99");
        return;
    case Answer::Unavailable:
        failLink(LastLink::NetworkFailed);
        throw HttpError(QStringLiteral("Service Unavailable"));
    case Answer::NotFound:
        failLink(LastLink::Failed);
        throw HttpError(QStringLiteral("Not Found"), HttpError::Cure::None);
    case Answer::NoAnswer:
        failLink(LastLink::NetworkFailed);
        throw HttpError(QStringLiteral("Timed out"));
    case Answer::ConnectionRefused:
        failLink(LastLink::NetworkFailed);
        throw HttpError(QStringLiteral("Connection refused"));
    }
}

// The input's answer, after whatever comes while the request waits; once quiet, or after a breach, a plain link.
Answer World::answerFor(const QString& script) {
    if (m_quiet || !m_breach.isEmpty()) {
        tell(script + QStringLiteral(" is answered \"10\""));
        return Answer::Linked;
    }
    const Answer answer = Answers[static_cast<std::size_t>(m_input.pick(Answers.size()))];
    tell(script + QStringLiteral(" goes out; it will be answered ") +
         QString::fromLatin1(AnswerNames[static_cast<int>(answer)]));
    whileWaiting();
    return answer;
}

void World::requestStarted(LinkAction action) {
    // The user's own link starts from Unlinked; every other link (the start-up's, a re-link, a kept link's try, a
    // script's --link while kept) is the program's, and spends the budget.
    if (action == LinkAction::Link && (m_link.state() != LinkState::Unlinked || std::exchange(m_startupLink, false))) {
        m_automaticLinks.push_back(m_clock.now());
        checkBudget();
    }
}

void World::tellRefusal(LinkAction action, Refusal) {
    tell(action == LinkAction::Link ? QStringLiteral("a box tells the refused link")
                                    : QStringLiteral("a box tells the refused unlink"));
    ++m_boxes;
    whileWaiting();
    --m_boxes;
}

void World::keepingLink(const QString& failure, std::chrono::milliseconds retryIn) {
    tell(QStringLiteral("the link is kept after \"%1\"; the next try is told for %2 ms from now")
             .arg(failure)
             .arg(retryIn.count()));
    if (failure == Busy)
        breach(QStringLiteral("a link was started while another request waited"));
    else if (!m_closed && m_clock.untilNextAlarm() != retryIn)
        breach(QStringLiteral("the next try is told for %1 ms from now, but set for %2 ms")
                   .arg(retryIn.count())
                   .arg(m_clock.untilNextAlarm().count()));
}

void World::linkAbandoned(const std::exception& failure) {
    tell(QStringLiteral("a box tells the abandoned link: ") + QString::fromUtf8(failure.what()));
    if (QString::fromUtf8(failure.what()) == Busy)
        breach(QStringLiteral("a link was started while another request waited"));
    ++m_boxes;
    whileWaiting();
    --m_boxes;
}

// Runs what the handlers posted (a re-link held back until a request ended, the scripts' commands), as the event
// loop would before the next event.
void World::drain() {
    for (qint64 before = -1; before != m_runs;) {
        before = m_runs;
        QCoreApplication::sendPostedEvents();
    }
}

// The state shown agrees with what the service last answered; a kept link has a try pending.
void World::check() {
    if (!m_breach.isEmpty() || m_closed)
        return;
    const bool serverLinked = m_lastLink == LastLink::Linked && !m_unlinkedSince;
    const QString lastAnswer = m_unlinkedSince ? QStringLiteral("an unlink has succeeded since the last link")
                                               : QStringLiteral("the last link was answered ") + m_lastLinkText;
    switch (m_link.state()) {
    case LinkState::Linked:
        if (!serverLinked)
            breach(QStringLiteral("linked is shown, but ") + lastAnswer);
        break;
    case LinkState::Keeping:
        if (m_lastLink != LastLink::NetworkFailed || m_unlinkedSince)
            breach(QStringLiteral("a kept link is shown, but ") + lastAnswer);
        else if (!m_service.isWaiting() && m_clock.untilNextAlarm() < 0ms)
            breach(QStringLiteral("a kept link has no try pending"));
        break;
    case LinkState::Unlinked:
        if (serverLinked)
            breach(QStringLiteral("unlinked is shown, but the last link succeeded and no unlink has since"));
        break;
    case LinkState::Linking:
    case LinkState::Unlinking:
        if (!m_service.isWaiting() && m_boxes == 0)
            breach(stateName(m_link.state()) + QStringLiteral(" is shown, but no request is under way"));
        break;
    }
}

// However the program's own links bunch, none goes beyond the bucket's links and its refills in any stretch of time.
void World::checkBudget() {
    const std::chrono::milliseconds now = m_automaticLinks.back();
    const auto count = static_cast<qint64>(m_automaticLinks.size());
    for (qint64 i = 0; i < count; ++i) {
        const std::chrono::milliseconds span = now - m_automaticLinks[static_cast<std::size_t>(i)];
        if (count - i > LinkController::BudgetLinks + span / LinkController::BudgetRefill)
            breach(
                QStringLiteral("%1 links of the program's own went out within %2 ms").arg(count - i).arg(span.count()));
    }
}

// The events stop and the service links: the last address is linked within the budget's refill, or the state says why
// not (a kept link, tried again at the end of its wait; an unlinked server, which the user or a refusal unlinked).
void World::goQuiet() {
    m_quiet = true;
    tell(QStringLiteral("the events stop, and the service links"));
    if (m_closed)
        return;
    m_clock.advance(LinkController::BudgetRefill);
    drain();
    check();
    if (m_link.state() == LinkState::Keeping) {
        if (m_link.keptLinkFailure().isEmpty())
            breach(QStringLiteral("a kept link does not say why it failed"));
        m_clock.advance(LinkController::LongestRetry);
        drain();
        check();
    }
    if (m_link.state() == LinkState::Linked && !freshlyLinked())
        breach(QStringLiteral("linked is shown, but the address last changed after the last link went out"));
    else if (m_link.state() != LinkState::Linked && m_link.state() != LinkState::Unlinked)
        breach(QStringLiteral("once quiet, the state is still ") + stateName(m_link.state()));
    if (m_commandsWaiting > 0)
        breach(QStringLiteral("a script's command was never answered"));
}

void World::tell(const QString& line) {
    if (!m_breach.isEmpty())
        return;
    constexpr qsizetype StoryLines = 200;
    m_story << QString(2 * (m_nesting + m_handlers), u' ') +
                   QStringLiteral("[%1 ms, %2] ").arg(m_clock.now().count()).arg(stateName(m_link.state())) + line;
    if (m_story.size() > StoryLines)
        m_story.removeFirst();
}

void World::breach(const QString& what) {
    if (m_breach.isEmpty())
        m_breach = what;
}

} // namespace

QString playLinkEvents(QByteArrayView input) {
    World world(input);
    return world.play();
}
