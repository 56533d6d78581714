// The running program's answers to the commands of scripts.
#include "service/LinkCommands.h"

#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/LinkFamily.h"
#include "service/RefusalText.h"
#include "service/ServerForwarding.h"

#include <QScopeGuard>
#include <QTimer>

namespace {

// Queues script commands and answers each with one line once nothing is under way. A command goes
// into the pending list; a settled link and service start a run from the event loop, which takes
// commands in order of arrival. Link and unlink go through the controller, and its signals, its
// exceptions and the state it ends in decide the answer. The status texts are built from the same
// controller and watchers, so a command sees the link as the program does.
QString stateText(const LinkController& link) {
    switch (link.state()) {
    case LinkState::Linked:
        return QStringLiteral("linked");
    case LinkState::Keeping:
        return QStringLiteral("keeping the link, which failed: ") + link.keptLinkFailure();
    case LinkState::Linking:
        return QStringLiteral("linking");
    case LinkState::Unlinking:
        return QStringLiteral("unlinking");
    case LinkState::Unlinked:
        break;
    }
    return QStringLiteral("unlinked");
}

} // namespace

QByteArray commandAnswer(CommandStatus status, const QString& text) {
    QString line = text;
    // A line break inside a failure text would split the answer, which must stay one line; a CR LF
    // pair becomes two blanks.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QByteArray::number(static_cast<int>(status)) + ' ' + line.toUtf8();
}

// "0 linked" gives status 0 and the text "linked"; blanks after the first stay in the text.
// Without a blank, left(-1) returns the whole line, so a bare "0" would parse as a number: hence
// the separate test for the blank.
CommandReply readCommandAnswer(const QByteArray& line) {
    const qsizetype blank = line.indexOf(' ');
    bool isNumber = false;
    const int status = line.left(blank).toInt(&isNumber);
    if (blank < 0 || !isNumber)
        return {static_cast<int>(CommandStatus::Failed), QStringLiteral("the running program's answer was unreadable")};
    return {status, QString::fromUtf8(line.mid(blank + 1))};
}

QString addressesText(const AddressWatcher& addresses, const RouterWatcher& router) {
    if (!addresses.isOnline())
        return QStringLiteral("offline");
    // One arg() call fills all three places at once, so a percent sign in an inserted text is not
    // taken for a place.
    return QStringLiteral("local IP %1%2; public IP %3")
        .arg(addresses.address(), familyWords(addresses), seenAddressText(addresses, router));
}

LinkCommands::LinkCommands(LinkController& link, ServiceClient& service, const AddressWatcher& addresses,
                           const RouterWatcher& router, LinkController::EventRunner runner, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_service(service)
    , m_addresses(addresses)
    , m_router(router)
    , m_runner(std::move(runner)) {
    // settled() reads both the link's state and the service's waiting, and either may be the last
    // to clear, so both signals must wake the queue.
    connect(&m_link, &LinkController::stateChanged, this, &LinkCommands::runWhenSettled);
    connect(&m_service, &ServiceClient::waitingChanged, this, &LinkCommands::runWhenSettled);
}

void LinkCommands::handle(const QByteArray& command, Answer answer) {
    m_pending.append({command, std::move(answer)});
    runWhenSettled();
}

void LinkCommands::setHeld(bool held) {
    m_held = held;
    runWhenSettled();
}

void LinkCommands::answerWaiting(CommandStatus status, const QString& text) {
    // The list is emptied before the first answer goes out, so a command added by an answer
    // neither disturbs this loop nor gets this text.
    for (const Pending& waiting : std::exchange(m_pending, {}))
        waiting.answer(commandAnswer(status, text));
}

// A command waits for the request under way (the user's, or a dialog's) and for a refusal's box to be read; it runs
// from the event loop, not inside whatever settled.
void LinkCommands::runWhenSettled() {
    if (m_pending.isEmpty() || !settled())
        return;
    QTimer::singleShot(0, this, [this] {
        m_runner([this] {
            // Checked again before each command: things may have changed since the timer was set,
            // and several timers may be posted for one queue. A later one finds the list empty and
            // does nothing.
            while (!m_pending.isEmpty() && settled()) {
                // Taken out before it runs, so that answerWaiting() during its request cannot
                // answer it a second time.
                const Pending next = m_pending.takeFirst();
                run(next.command, next.answer);
            }
        });
    });
}

QString LinkCommands::statusText() const {
    QString text = stateText(m_link) + QStringLiteral("; ") + addressesText(m_addresses, m_router);
    if (const QString forwarding = m_forwarding ? m_forwarding->text() : QString(); !forwarding.isEmpty())
        text += QStringLiteral("; ") + forwarding;
    return text;
}

// Keeping counts as settled: its tries may go on for long, and a command must be able to end or
// hasten them.
bool LinkCommands::settled() const {
    return !m_held && !m_service.isWaiting() && m_link.state() != LinkState::Linking &&
           m_link.state() != LinkState::Unlinking;
}

void LinkCommands::run(const QByteArray& command, const Answer& answer) {
    if (command == "status")
        answer(commandAnswer(CommandStatus::Done, statusText()));
    else if (command != "link" && command != "unlink")
        answer(commandAnswer(CommandStatus::UsageError, QStringLiteral("unknown command")));
    else if (!m_link.isEnabled()) // a command that waited for the request under way must not outlast the close
        answer(commandAnswer(CommandStatus::Failed, QStringLiteral("the program is closing")));
    else
        linkOrUnlink(command == "link" ? LinkAction::Link : LinkAction::Unlink, answer);
}

// As the user's own button would: a refusal is answered as soon as it is known, not once its box has been read.
void LinkCommands::linkOrUnlink(LinkAction action, const Answer& answer) {
    // The first reply wins. A refused link answers "1 refused: ..." from the signal; when link()
    // then returns, the closing reply, "0 unlinked", is dropped.
    bool answered = false;
    const auto reply = [&](CommandStatus status, const QString& text) {
        if (!std::exchange(answered, true))
            answer(commandAnswer(status, text));
    };
    const auto refusals = connect(&m_link, &LinkController::serviceRefused, this, [&](LinkAction by, Refusal refusal) {
        reply(CommandStatus::Refused, QStringLiteral("refused: ") + refusalText(by, refusal).message);
    });
    // A kept link's try that fails for good throws nothing here and leaves the state Unlinked,
    // which would otherwise be answered as done.
    const auto abandoned = connect(&m_link, &LinkController::linkAbandoned, this, [&](const QString& failure) {
        reply(CommandStatus::Failed, QStringLiteral("failed: ") + failure);
    });
    // The handlers hold references to this call's locals, so they must be disconnected on every
    // way out, before those locals go.
    const auto unwatch = qScopeGuard([&] {
        disconnect(refusals);
        disconnect(abandoned);
    });
    try {
        if (action == LinkAction::Unlink && !m_link.countsAsLinked())
            return reply(CommandStatus::Done, QStringLiteral("not linked"));
        if (action == LinkAction::Unlink)
            m_link.unlink();
        else if (m_link.state() == LinkState::Keeping)
            m_link.relinkDue(); // try the kept link now, within the budget
        else if (m_link.state() == LinkState::Unlinked)
            m_link.link();
    } catch (const std::exception& failure) {
        return reply(CommandStatus::Failed, QStringLiteral("failed: ") + QString::fromUtf8(failure.what()));
    }
    // Reached when the try failed again or the budget had no token left, so that none was sent
    // yet.
    if (m_link.state() == LinkState::Keeping)
        return reply(CommandStatus::Failed,
                     QStringLiteral("link failed: %1; the program keeps trying").arg(m_link.keptLinkFailure()));
    // A link asked for while already linked sends nothing and is answered "0 linked".
    reply(CommandStatus::Done, stateText(m_link));
}
