// SingleInstance: one running program per user. The first start holds a lock in the user's runtime folder and listens
// on a local socket beside it; a later start finds it there, asks it to come forward, and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` names the lock and the socket, e.g. "org.zabrell.Zabrell".
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);

    // Makes this start the running program and returns true; or, when another one runs, asks it to come forward and
    // returns false. A lock left by a program that was killed is taken over. `patience` bounds the wait for a
    // running program that holds the lock but does not listen yet (it may be starting at the same moment).
    // When the lock cannot be taken for any other reason (no runtime folder of the user's own, or one that refuses the
    // lock file), says so on standard error and returns true: the program runs without the guard rather than not at
    // all.
    bool claim(std::chrono::milliseconds patience = std::chrono::seconds(5));

Q_SIGNALS:
    // A later start asked this one to come forward.
    void activationRequested();

private:
    bool askRunningToComeForward(std::chrono::milliseconds timeout) const;
    bool listen();
    static bool runUnguarded(const QString& reason);
    void answer(QLocalSocket* socket);

    QString m_folder;
    QString m_folderProblem; // why the folder cannot hold the lock and the socket; empty when it can
    QString m_socketPath;
    QString m_lockPath;
    QLockFile m_lock;
    QLocalServer m_server;
};
