// LinkCommands: what the running program answers to the commands of scripts (`zabrell --link`, `--unlink`,
// `--status`) that reach it through the one-instance socket, so that a command and the program never disagree about
// the link. Each answer is one line: an exit status a script can test, a blank, and a text for the user.
#pragma once

#include "service/LinkController.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class AddressWatcher;
class RouterWatcher;
class ServerForwarding;

enum class CommandStatus {
    Done = 0,
    Refused = 1,    // by the service, with its text
    Failed = 2,     // the request failed, with its message
    UsageError = 64 // as sysexits.h has it
};

// An answer line, "<status> <text>", and its reading.
QByteArray commandAnswer(CommandStatus status, const QString& text);
struct CommandReply {
    int status = static_cast<int>(CommandStatus::Failed);
    QString text;
};
CommandReply readCommandAnswer(const QByteArray& line);

// The local address and the public address as a status line tells them.
QString addressesText(const AddressWatcher& addresses, const RouterWatcher& router);

class LinkCommands : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(const QByteArray& line)>;

    LinkCommands(LinkController& link, ServiceClient& service, const AddressWatcher& addresses,
                 const RouterWatcher& router, LinkController::EventRunner runner, QObject* parent = nullptr);

    // Runs `command` ("link", "unlink" or "status") as the user's own command, once no request is under way, and
    // gives its answer line to `answer`.
    void handle(const QByteArray& command, Answer answer);
    // While held (the remembered password is not in yet), commands wait.
    void setHeld(bool held);
    // Gives every command that waits the answer `status` and `text` instead of running it: the program ends before it
    // could.
    void answerWaiting(CommandStatus status, const QString& text);
    // The status line tells what comes of `forwarding` too.
    void setForwarding(const ServerForwarding* forwarding) { m_forwarding = forwarding; }

private:
    struct Pending {
        QByteArray command;
        Answer answer;
    };
    void runWhenSettled();
    void run(const QByteArray& command, const Answer& answer);
    void linkOrUnlink(LinkAction action, const Answer& answer);
    bool settled() const;
    QString statusText() const;

    LinkController& m_link;
    ServiceClient& m_service;
    const AddressWatcher& m_addresses;
    const RouterWatcher& m_router;
    LinkController::EventRunner m_runner;
    const ServerForwarding* m_forwarding = nullptr;
    QList<Pending> m_pending;
    bool m_held = false;
};
