// Program: the five windows created as the program creates them, with the service on a loopback port,
// a scripted address watcher, and message boxes recorded instead of shown.
#pragma once

#include "FakeService.h"
#include "InMemoryCredentialStore.h"
#include "TApplication.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class Program {
public:
    // The settings file lives under `configHome` (a folder of its own when empty); the remembered password in
    // `store` (a new empty one when null). Two programs given the same ones are two runs on one desktop.
    explicit Program(const QString& configHome = {}, std::shared_ptr<InMemoryCredentialStore> store = nullptr);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    FakeService service;
    std::shared_ptr<InMemoryCredentialStore> store;
    // Every message box the program showed, in order.
    QList<TApplication::Message> messages;
    // Runs while a message box is showing, before it is answered.
    std::function<void(const TApplication::Message&)> whileMessageShows;

    // Shows the main window, which runs its show handler.
    void start();
    // The address the machine's name resolves to from now on; empty means no address.
    void setAddresses(const QList<QHostAddress>& addresses) { m_addresses = addresses; }
    // One poll of the watcher, run as its timer would run it.
    void poll();
    // Starts and links with the reply "10".
    void startLinked();

    bool linked() const;
    bool unlinked() const;
    bool busy() const;
    QString statusText() const;

    // The settings file's path, and its whole text ("" when there is none).
    QString settingsPath() const;
    QByteArray settingsText() const;
    void writeSettings(const QByteArray& text) const;

private:
    std::unique_ptr<QTemporaryDir> m_ownConfigHome; // only when no folder was given
    QList<QHostAddress> m_addresses;
};
