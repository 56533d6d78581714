// StalledSecretService: a session bus of a test's own on which the Secret Service's name has an owner that never
// answers a call, as a keyring that hangs (or waits on an unlock prompt nobody answers) does; or one that answers
// each call only late, with the error a call gets when it times out.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class StalledSecretService {
public:
    // Never answers when `timesOutAfter` is not given; otherwise answers each call that long after it came with
    // D-Bus's "no reply" error, as a bus whose calls time out after that long.
    explicit StalledSecretService(std::optional<std::chrono::milliseconds> timesOutAfter = std::nullopt);
    ~StalledSecretService();
    StalledSecretService(const StalledSecretService&) = delete;
    StalledSecretService& operator=(const StalledSecretService&) = delete;

    // The bus's address, for DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start or the name was not taken.
    const QString& address() const { return m_address; }
    // How many calls have reached the Secret Service so far. Counted as this process's events are dispatched.
    int calls() const { return m_calls->load(); }

private:
    class Owner;

    QString m_connectionName; // of this process's connection to the bus, which owns the name
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Owner> m_owner;
};
