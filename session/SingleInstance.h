// SingleInstance: one running program per user. The first start holds a lock in the user's runtime folder and listens
// on a local socket beside it; a later start finds it there, asks it to come forward, and ends. A command of a script
// (a link, say) goes to the running program the same way, and its answer comes back.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` names the lock and the socket, e.g. "org.zabrell.Zabrell".
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);

    // Makes this start the running program and returns true; or, when another one runs, asks it to come forward and
    // returns false. When the running one is closing, waits for it to end and then makes this start the running one.
    // A lock left by a program that was killed is taken over. `patience` bounds the wait for a running program that
    // holds the lock but does not listen yet (it may be starting at the same moment).
    // When the lock cannot be taken for any other reason (no runtime folder of the user's own, or one that refuses the
    // lock file), says so on standard error and returns true: the program runs without the guard rather than not at
    // all.
    bool claim(std::chrono::milliseconds patience = std::chrono::seconds(5));

    // While closing, this program tells a later start so instead of coming forward: that start waits for it to end
    // and then runs in its place, so that a start during a close still leaves a program running.
    void setClosing(bool closing) { m_closing = closing; }

    // Gives the running program's answer line to the command that asked; at most once, and later if need be.
    using Answer = std::function<void(const QByteArray& line)>;
    // What the running program does with a command line of a later start (any line but the one that asks it to come
    // forward), without its line end. Without a handler, commands are refused.
    using CommandHandler = std::function<void(const QByteArray& command, Answer answer)>;
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }

    // A running program's answer to a command: `reached` when one was running; `line`, its answer, empty when none
    // came in time.
    struct Reply {
        bool reached = false;
        QByteArray line;
    };
    // Sends `command` to the running program, if there is one, and waits for its answer, at most `timeout`. Takes no
    // lock: the asking start does not become the running program.
    Reply ask(const QByteArray& command, std::chrono::milliseconds timeout) const;
    // The same, of the program named `name` that listens in `folder`: a system service's runtime folder, which the
    // one-instance guard of the asking user does not cover.
    static Reply askIn(const QString& folder, const QString& name, const QByteArray& command,
                       std::chrono::milliseconds timeout);

Q_SIGNALS:
    // A later start asked this one to come forward.
    void activationRequested();

private:
    enum class Handover { CameForward, Closing, Unanswered };
    Handover askRunningToComeForward(std::chrono::milliseconds timeout) const;
    bool claimAfterClose();
    static Reply askAt(const QString& socketPath, const QByteArray& command, std::chrono::milliseconds timeout);
    bool listen();
    static bool runUnguarded(const QString& reason);
    void answer(QLocalSocket* socket);

    QString m_folder;
    QString m_folderProblem; // why the folder cannot hold the lock and the socket; empty when it can
    QString m_socketPath;
    QString m_lockPath;
    QLockFile m_lock;
    QLocalServer m_server;
    CommandHandler m_commandHandler;
    bool m_closing = false;
};
