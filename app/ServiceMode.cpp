// The service: its start, its log, and its end.
#include "app/ServiceMode.h"

#include "app/CommandLine.h"
#include "app/ProgramName.h"
#include "app/ServiceSettings.h"
#include "service/LinkFamily.h"
#include "service/RefusalText.h"
#include "settings/Settings.h"
#include "storage/PasswordSources.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <cstdio>

namespace {

QString seconds(std::chrono::milliseconds duration) {
    return QString::number((duration.count() + 999) / 1000);
}

} // namespace

LinkService::LinkService(PasswordSources& passwordStore, TerminationSignals& signals, Log log, QObject* parent)
    : QObject(parent)
    , m_passwordStore(passwordStore)
    , m_log(std::move(log))
    , m_link(
          m_service, *this,
          [this] {
              return std::pair{m_login, m_serverType};
          },
          [this](const std::function<void()>& work) { runEvent(work); })
    , m_forwarding(m_portForwarding, m_pinhole, m_link, m_addresses, m_router)
    , m_commands(m_link, m_service, m_addresses, m_router,
                 [this](const std::function<void()>& work) { runEvent(work); })
    , m_closeWait(m_service, LinkController::CloseBound)
    , m_instance(InstanceName) {
    m_portForwarding.setDescription(QStringLiteral("Zabrell"));
    m_portForwarding.follow(m_router);
    m_commands.setForwarding(&m_forwarding);
    connect(&m_forwarding, &ServerForwarding::changed, this, &LinkService::logForwarding);
    m_service.http().setRequestTimeout(RequestBound);
    m_router.follow(m_addresses);
    // A new address is logged before the re-link it brings.
    connect(&m_addresses, &AddressWatcher::statusChanged, this, &LinkService::logAddresses);
    connect(&m_router, &RouterWatcher::statusChanged, this, &LinkService::logAddresses);
    m_link.follow(m_addresses, m_router);
    // A command's link or unlink that fails is answered to the script; the log tells it too, as every request.
    connect(&m_link, &LinkController::requestFailed, this, [this](LinkAction action, const QString& failure) {
        m_log(QStringLiteral("%1 failed: %2")
                  .arg(action == LinkAction::Link ? QStringLiteral("link") : QStringLiteral("unlink"), failure));
        // A failed unlink leaves the link as it was; a failed link leaves it unlinked, for this reason.
        if (action == LinkAction::Link)
            failed(ServiceStatus::Failure::Failed, failure);
    });
    // systemd's status line follows the link, the addresses and the forwarding.
    connect(&m_link, &LinkController::stateChanged, this, &LinkService::tellStatus);
    connect(&m_addresses, &AddressWatcher::statusChanged, this, &LinkService::tellStatus);
    connect(&m_router, &RouterWatcher::statusChanged, this, &LinkService::tellStatus);
    connect(&m_forwarding, &ServerForwarding::changed, this, &LinkService::tellStatus);
    connect(&signals, &TerminationSignals::received, this, &LinkService::stop);
    // The socket listens, and the keyring's wait delivers commands, before the service has its login: they wait for
    // the start.
    m_commands.setHeld(true);
    m_instance.setCommandHandler([this](const QByteArray& command, const SingleInstance::Answer& answer) {
        m_commands.handle(command, answer);
    });
}

int LinkService::run() {
    m_systemd.setStatus(QStringLiteral("starting: reading the settings and the password"));
    if (!m_instance.claim()) {
        m_log(QStringLiteral("another Zabrell runs for this user; this one ends"));
        return 0;
    }
    const ServiceSettings settings = ServiceSettings::load(m_passwordStore);
    if (settings.username.isEmpty())
        return notStarted(ConfigurationError,
                          QStringLiteral("no user name in %1 ([Login] Username=)").arg(settingsFilePath()));
    const PasswordRead password = m_passwordStore.readPassword();
    // A stop that came while the start waited (on the session bus, on the keyring) is taken here, before anything is
    // sent: end() has logged the last line, and the exit it asked for ended only the keyring's wait.
    QCoreApplication::processEvents();
    if (m_stopping)
        return notStarted(0, {});
    if (password.outcome != PasswordRead::Outcome::Entry)
        return notStarted(ConfigurationError, password.outcome == PasswordRead::Outcome::Failure
                                                  ? password.reason
                                                  : QStringLiteral("no password was found"));
    m_login = {settings.username, password.password};
    m_serverType = settings.serverType;
    m_unlinkOnClose = settings.unlinkOnClose;
    m_forwarding.setOn(settings.forwardPort);
    m_addresses.setLinkOver(settings.linkOver);
    m_log(QStringLiteral("started for the user %1, with the password from %2")
              .arg(m_login.user, m_passwordStore.lastSource()));

    // The address first, so that the link's log line follows it and no first look links a second time.
    m_addresses.setInterval(2000);
    m_addresses.look();
    // Ready as soon as it has its login: the link at start-up may wait for the network, which systemd need not.
    m_ready = true;
    m_systemd.ready(serviceStatusLine(status()));
    runEvent([this] { m_link.linkAtStartup(); });
    m_commands.setHeld(false);
    m_router.start();
    // A stop during the link at start-up may have ended the service already, and its exit would be lost on a loop
    // that starts after it.
    if (m_ended)
        return 0;
    return QCoreApplication::exec();
}

// The service ends without having started: with `why` logged unless a stop ended it, and the commands that waited for
// the start told so.
int LinkService::notStarted(int status, const QString& why) {
    QString answer = QStringLiteral("failed: the Zabrell service was stopped before it started");
    if (!m_stopping) {
        m_log(QStringLiteral("cannot start: ") + why);
        m_systemd.setStatus(QStringLiteral("cannot start: ") + why);
        answer = QStringLiteral("failed: the Zabrell service cannot start: ") + why;
    }
    m_commands.answerWaiting(CommandStatus::Failed, answer);
    return status;
}

// A failure that the controller does not keep or present (a link at start-up that waiting cannot cure) ends in the
// log; the service runs on.
void LinkService::runEvent(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        m_log(QStringLiteral("link failed: %1; not trying again until the next command or start")
                  .arg(QString::fromUtf8(failure.what())));
        failed(ServiceStatus::Failure::Failed, QString::fromUtf8(failure.what()));
    }
}

void LinkService::requestStarted(LinkAction) {
}

void LinkService::linked() {
    m_log(QStringLiteral("linked"));
    m_failure = ServiceStatus::Failure::None;
}

void LinkService::unlinked() {
    m_log(QStringLiteral("unlinked"));
    m_failure = ServiceStatus::Failure::None;
}

void LinkService::refused(LinkAction action, Refusal refusal) {
    m_log(QStringLiteral("%1 refused: %2")
              .arg(action == LinkAction::Link ? QStringLiteral("link") : QStringLiteral("unlink"),
                   refusalText(action, refusal).message));
    // A refused unlink leaves the link as it was.
    if (action == LinkAction::Link) {
        m_failure = ServiceStatus::Failure::Refused;
        m_failureWhy = refusalText(action, refusal).message;
    }
}

void LinkService::tellRefusal(LinkAction, Refusal) {
}

void LinkService::keepingLink(const QString& failure, std::chrono::milliseconds retryIn) {
    m_log(QStringLiteral("link failed: %1; trying again in %2 s").arg(failure, seconds(retryIn)));
    m_failure = ServiceStatus::Failure::Failed;
    m_failureWhy = failure;
    m_nextTry = QDateTime::currentDateTime().addMSecs(retryIn.count());
}

void LinkService::linkAbandoned(const std::exception& failure) {
    m_log(QStringLiteral("link failed: %1; not trying again until the next command or start")
              .arg(QString::fromUtf8(failure.what())));
    failed(ServiceStatus::Failure::Failed, QString::fromUtf8(failure.what()));
}

// A link that did not go through, once the state is as it leaves it.
void LinkService::failed(ServiceStatus::Failure failure, const QString& why) {
    m_failure = failure;
    m_failureWhy = why;
    tellStatus();
}

ServiceStatus LinkService::status() const {
    ServiceStatus status;
    status.link = m_link.state();
    status.failure = m_failure;
    status.why = m_failureWhy;
    if (m_link.state() == LinkState::Keeping && m_link.isEnabled())
        status.nextTry = m_nextTry;
    status.online = m_addresses.isOnline();
    status.localAddress = m_addresses.address() + familyWords(m_addresses);
    status.publicAddress = seenAddressText(m_addresses, m_router);
    status.forwarding = m_forwarding.text();
    return status;
}

// Once the service is ready, and once the event at hand has been dealt with: a link's outcome comes in more than one
// call, and a change of the network in more than one signal. A stop has its own line.
void LinkService::tellStatus() {
    if (!m_ready || std::exchange(m_statusDue, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_statusDue = false;
        if (!m_stopping)
            m_systemd.setStatus(serviceStatusLine(status()));
    });
}

// Each address once, when it changes.
void LinkService::logAddresses() {
    const QString local =
        m_addresses.isOnline() ? m_addresses.address() + familyWords(m_addresses) : QStringLiteral("[Offline]");
    if (local != std::exchange(m_loggedLocal, local))
        m_log(QStringLiteral("local IP: ") + local);
    if (!m_addresses.isOnline() || m_router.status() == RouterWatcher::Status::Unknown)
        return;
    const QString seen = seenAddressText(m_addresses, m_router);
    if (seen != std::exchange(m_loggedPublic, seen))
        m_log(QStringLiteral("public IP: ") + seen);
}

// What the router says of the forwarding, once for each change; and that it ended.
void LinkService::logForwarding() {
    const QString text = m_forwarding.text();
    if (text == m_loggedForwarding)
        return;
    const QString before = std::exchange(m_loggedForwarding, text);
    if (!text.isEmpty())
        m_log(text);
    else if (before.endsWith(QLatin1String(" forwarded")))
        m_log(before.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" no longer forwarded"));
    else if (before.endsWith(QLatin1String(" opened on the router's IPv6 firewall")))
        m_log(before.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" no longer open on the router's IPv6 firewall"));
}

// Nothing more of the service's own accord; a request under way is let finish first. The router is told at once to
// remove the forwarding: no program is left to renew it.
void LinkService::stop() {
    if (std::exchange(m_stopping, true))
        return;
    m_endOfForwarding = QDeadlineTimer(ServerForwarding::EndBound);
    m_forwarding.end();
    m_systemd.stopping(m_unlinkOnClose && m_link.countsAsLinked() ? QStringLiteral("stopping: unlinking first")
                                                                  : QStringLiteral("stopping"));
    m_addresses.setEnabled(false);
    m_link.setEnabled(false);
    m_closeWait.begin();
    m_instance.setClosing(true);
    if (!m_service.isWaiting())
        return end();
    connect(&m_service, &ServiceClient::waitingChanged, this, [this](bool waiting) {
        if (!waiting)
            QTimer::singleShot(0, this, &LinkService::end);
    });
}

// Nothing is saved: the service changes no setting.
void LinkService::end() {
    if (m_unlinkOnClose && m_link.countsAsLinked()) {
        try {
            const UnlinkOutcome outcome = m_link.unlinkAtClose(m_login);
            m_log(outcome == UnlinkOutcome::Unlinked ? QStringLiteral("unlinked at the end")
                                                     : QStringLiteral("unlink refused at the end: ") +
                                                           refusalText(LinkAction::Unlink, refusalOf(outcome)).message);
        } catch (const std::exception& failure) {
            m_log(QStringLiteral("unlink failed at the end: ") + QString::fromUtf8(failure.what()));
        }
    }
    if (!m_forwarding.waitForEnd(m_endOfForwarding))
        m_log(QStringLiteral("the router did not confirm the forwarding's removal in time; it lapses within 2 hours"));
    m_log(QStringLiteral("ended"));
    m_ended = true;
    QCoreApplication::exit(0);
}

int runService(const CommandLine& line) {
    // Taken before the password's sources are looked for, as asking the session bus may take seconds: a stop meanwhile
    // ends the service once it can, instead of killing it.
    TerminationSignals signals;
    const std::unique_ptr<PasswordSources> password =
        passwordSourceWithoutDesktop(line.passwordFile, PasswordWaitWithoutDesktop);
    LinkService service(*password, signals, [](const QString& text) {
        std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    });
    return service.run();
}
