// ServiceMode: the program without a desktop, for a home server: the window's settings file and link controller, the
// machine's address and the router's public address followed as the window follows them, the server's port forwarded
// by the router while linked when asked to, one line of the log for each event, the link's status line and the
// watchdog's pings for systemd, the commands of scripts answered, and an end at SIGTERM or SIGINT that removes the
// forwarding and unlinks when asked to.
#pragma once

#include "app/ServiceStatus.h"
#include "network/AddressWatcher.h"
#include "network/FirewallPinhole.h"
#include "network/PortForwarding.h"
#include "network/RouterWatcher.h"
#include "service/CloseWait.h"
#include "service/LinkCommands.h"
#include "service/LinkController.h"
#include "service/ServerForwarding.h"
#include "service/ServiceClient.h"
#include "session/SingleInstance.h"
#include "session/SystemdNotifier.h"
#include "session/TerminationSignals.h"

#include <QDeadlineTimer>
#include <QObject>
#include <functional>

class PasswordSources;
struct CommandLine;

class LinkService : public QObject, private LinkPresenter {
    Q_OBJECT
public:
    using Log = std::function<void(const QString& line)>;

    // The exit status when the settings or the password do not allow a start (sysexits.h's EX_CONFIG).
    static constexpr int ConfigurationError = 78;

    // A request may take this long: a stop waits for the one under way, then for the unlink, and systemd for both.
    static constexpr std::chrono::milliseconds RequestBound{12'000};

    // Takes the password from `passwordStore`; ends at the first of `signals`; writes each event as one line to `log`.
    LinkService(PasswordSources& passwordStore, TerminationSignals& signals, Log log, QObject* parent = nullptr);

    // Runs until SIGTERM or SIGINT (exit status 0), or returns at once with the reason logged when another Zabrell
    // runs for the user (0) or the settings or the password do not allow a start (ConfigurationError). A stop that
    // comes while the start waits for the password ends it there (0), before anything is sent. Commands of scripts
    // wait for the start; when there is none, they are told why. Under systemd (Type=notify) the service is ready
    // once it has its login, and its status line follows the link from then on.
    int run();

    // What the service knows of its link now, as its status line tells it.
    ServiceStatus status() const;

private:
    void requestStarted(LinkAction action) override;
    void linked() override;
    void unlinked() override;
    void refused(LinkAction action, Refusal refusal) override;
    void tellRefusal(LinkAction action, Refusal refusal) override;
    void keepingLink(const QString& failure, std::chrono::milliseconds retryIn) override;
    void linkAbandoned(const std::exception& failure) override;

    void runEvent(const std::function<void()>& work);
    void logAddresses();
    void logForwarding();
    void tellStatus();
    void failed(ServiceStatus::Failure failure, const QString& why);
    void stop();
    void end();
    int notStarted(int status, const QString& why);

    PasswordSources& m_passwordStore;
    Log m_log;
    Login m_login;
    ServerType m_serverType = ServerType::Http;
    bool m_unlinkOnClose = false;
    ServiceClient m_service;
    AddressWatcher m_addresses;
    RouterWatcher m_router;
    LinkController m_link;
    PortForwarding m_portForwarding;
    FirewallPinhole m_pinhole;
    ServerForwarding m_forwarding;
    LinkCommands m_commands;
    CloseWait m_closeWait;
    SingleInstance m_instance;
    SystemdNotifier m_systemd;
    QString m_loggedLocal, m_loggedPublic, m_loggedForwarding;
    QDeadlineTimer m_endOfForwarding; // from the stop on
    // Why the last link did not go through, and when a kept link is tried again.
    ServiceStatus::Failure m_failure = ServiceStatus::Failure::None;
    QString m_failureWhy;
    QDateTime m_nextTry;
    bool m_ready = false;     // systemd has been told
    bool m_statusDue = false; // a new status line waits for the event at hand to end
    bool m_stopping = false;
    bool m_ended = false; // end() has run, maybe before the loop did
};

// How long a keyring may keep the program without a desktop waiting before the next source of the password is asked:
// on a machine nobody logs into, it may be there but locked.
inline constexpr std::chrono::milliseconds PasswordWaitWithoutDesktop{10'000};

// Runs the service with the password from the sources a machine without a desktop has (see CommandLine).
int runService(const CommandLine& line);
