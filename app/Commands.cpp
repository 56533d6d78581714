// The commands of scripts, through the running program or on their own.
#include "app/Commands.h"

#include "app/CommandLine.h"
#include "app/ProgramName.h"
#include "app/ServiceSettings.h"
#include "network/AddressWatcher.h"
#include "network/PrivateAddress.h"
#include "network/RouterWatcher.h"
#include "service/LinkCommands.h"
#include "service/LinkFamily.h"
#include "service/RefusalText.h"
#include "session/SingleInstance.h"
#include "settings/Settings.h"
#include "storage/CredentialStore.h"

#include <QEventLoop>
#include <QTimer>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A running program answers once the service has: a request may take a minute, and one under way goes first.
constexpr std::chrono::milliseconds RunningProgramPatience = 3min;
// How long a status waits for the router to tell the public address: NAT-PMP's retries, then UPnP's discovery.
constexpr std::chrono::milliseconds RouterPatience = 15s;
// The system service's runtime folder (its unit's RuntimeDirectory=), where it listens for commands.
const QString SystemServiceFolder = QStringLiteral("/run/zabrell");

QByteArray commandName(CommandLine::Mode mode) {
    switch (mode) {
    case CommandLine::Mode::Link:
        return "link";
    case CommandLine::Mode::Unlink:
        return "unlink";
    default:
        break;
    }
    return "status";
}

CommandResult result(CommandStatus status, const QString& line) {
    return {static_cast<int>(status), line};
}

// No program runs: the addresses as a look and the router tell them now.
CommandResult statusHere() {
    AddressWatcher addresses;
    addresses.look();
    RouterWatcher router;
    router.setLocalAddress(addresses.ipv4Address());
    if (addresses.isOnline() && isPrivateAddress(QHostAddress(addresses.ipv4Address()))) {
        QEventLoop loop;
        QObject::connect(&router, &RouterWatcher::statusChanged, &loop, [&] {
            if (router.status() != RouterWatcher::Status::Unknown)
                loop.quit();
        });
        QTimer::singleShot(RouterPatience, &loop, &QEventLoop::quit);
        router.start();
        loop.exec();
    } else {
        router.start();
    }
    return result(CommandStatus::Done, QStringLiteral("not running; ") + addressesText(addresses, router));
}

// No program runs: the request goes from here, once; nothing keeps a link it makes.
CommandResult requestHere(CommandLine::Mode mode, CredentialStore& passwordStore) {
    const ServiceSettings settings = ServiceSettings::load(passwordStore);
    if (settings.username.isEmpty())
        return result(CommandStatus::Failed,
                      QStringLiteral("failed: no user name in %1 ([Login] Username=)").arg(settingsFilePath()));
    const PasswordRead password = passwordStore.readPassword();
    if (password.outcome != PasswordRead::Outcome::Entry)
        return result(CommandStatus::Failed,
                      QStringLiteral("failed: ") + (password.outcome == PasswordRead::Outcome::Failure
                                                        ? password.reason
                                                        : QStringLiteral("no password was found")));
    const Login login{settings.username, password.password};
    AddressWatcher addresses;
    addresses.setLinkOver(settings.linkOver);
    addresses.look();
    ServiceClient service;
    service.setSourceAddress(requestSource(addresses));
    try {
        if (mode == CommandLine::Mode::Link) {
            const LinkOutcome outcome = service.link(login, settings.serverType);
            if (outcome == LinkOutcome::Linked)
                return result(CommandStatus::Done, QStringLiteral("linked"));
            return result(CommandStatus::Refused,
                          QStringLiteral("refused: ") + refusalText(LinkAction::Link, refusalOf(outcome)).message);
        }
        const UnlinkOutcome outcome = service.unlink(login);
        if (outcome == UnlinkOutcome::Unlinked)
            return result(CommandStatus::Done, QStringLiteral("unlinked"));
        return result(CommandStatus::Refused,
                      QStringLiteral("refused: ") + refusalText(LinkAction::Unlink, refusalOf(outcome)).message);
    } catch (const std::exception& failure) {
        return result(CommandStatus::Failed, QStringLiteral("failed: ") + QString::fromUtf8(failure.what()));
    }
}

} // namespace

CommandResult runCommand(const CommandLine& line, const std::function<CredentialStore&()>& passwordStore) {
    const SingleInstance instance(InstanceName);
    SingleInstance::Reply reply = instance.ask(commandName(line.mode), RunningProgramPatience);
    // Root, who runs no Zabrell of its own, means the system service, whose runtime folder is its own user's.
    if (!reply.reached && ::geteuid() == 0)
        reply =
            SingleInstance::askIn(SystemServiceFolder, InstanceName, commandName(line.mode), RunningProgramPatience);
    if (reply.reached) {
        if (reply.line.isEmpty())
            return result(CommandStatus::Failed, QStringLiteral("failed: the running Zabrell gave no answer"));
        const CommandReply answer = readCommandAnswer(reply.line);
        return {answer.status, answer.text};
    }
    if (line.mode == CommandLine::Mode::Status)
        return statusHere();
    return requestHere(line.mode, passwordStore());
}
