// The password's sources without a desktop: asked in order, and the three of them put together.
#include "storage/PasswordSources.h"

#include "storage/PasswordFile.h"
#include "storage/SecretServicePresence.h"

#include <QFileInfo>
#include <utility>

namespace {

// Builds a list of password stores once, then walks it afresh on each read until one gives a
// password that is not empty. passwordSourceWithoutDesktop() decides which sources are in the
// list, and the order in which it adds them is the order in which readPassword() asks them. A read
// either returns at the first password or the first failure that may not be passed over, or falls
// through to one failure made of the general advice and the reasons gathered on the way. Source
// names serve both lastSource() and the messages, where capitalised() lets one open a sentence.
QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

const QString ThreeWays = QStringLiteral(
    "Zabrell has no password for the account. Without a desktop it takes the password from the desktop's credential "
    "store (the Secret Service) when the session has one that holds it; from the systemd credential \"password\" "
    "(LoadCredential=password:FILE in the service's unit); or from a file that only the user running Zabrell can "
    "read, named with --password-file FILE.");

} // namespace

PasswordSources::PasswordSources(std::vector<Source> sources)
    : m_sources(std::move(sources)) {
}

PasswordRead PasswordSources::readPassword() {
    // Cleared before the search, so that every return without a password leaves lastSource()
    // empty.
    m_lastSource.clear();
    QString passedOver;
    for (Source& source : m_sources) {
        PasswordRead read = source.store->readPassword();
        switch (read.outcome) {
        case PasswordRead::Outcome::Entry:
            // An empty password is none (a keyring entry the window saved with an empty box): no account has one.
            if (read.password.isEmpty())
                continue;
            m_lastSource = source.name;
            return read;
        case PasswordRead::Outcome::NoEntry:
            continue;
        case PasswordRead::Outcome::Failure:
            if (!source.failurePassable)
                return read;
            // The leading space parts this sentence from the full stop before it. Both texts go
            // into one arg() call, so a "%2" inside a source's name is not taken for the reason's
            // place.
            passedOver += QStringLiteral(" %1 could not be read: %2").arg(capitalised(source.name), read.reason);
            continue;
        }
    }
    return PasswordRead::failure(ThreeWays + passedOver);
}

PasswordWrite PasswordSources::writePassword(const QString&) {
    return PasswordWrite::failure(QStringLiteral(
        "Without a desktop Zabrell does not store the password: it only reads it, from the desktop's credential "
        "store, the systemd credential \"password\" or the file named with --password-file."));
}

std::unique_ptr<PasswordSources> passwordSourceWithoutDesktop(const std::optional<QString>& passwordFile,
                                                              std::chrono::milliseconds secretServiceGuard) {
    std::vector<PasswordSources::Source> sources;
    if (sessionHasSecretService(SecretServiceCheckBound)) {
        sources.push_back({QStringLiteral("the desktop's credential store"),
                           std::make_unique<KeychainOnFirstUse>(secretServiceGuard), true});
    }
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    // A service may be given credentials but none called "password"; then this source is left out
    // and a read goes straight on to the password file.
    if (!credentials.isEmpty()) {
        const QString credential = credentials + QStringLiteral("/password");
        if (QFileInfo::exists(credential))
            sources.push_back({QStringLiteral("the systemd credential '%1'").arg(credential),
                               std::make_unique<PasswordFile>(credential, PasswordFile::Check::SystemdCredential),
                               false});
    }
    // Added without looking whether the file is there, unlike the credential, so a mistyped name
    // still reaches PasswordFile when the password is read.
    if (passwordFile)
        sources.push_back({QStringLiteral("the password file '%1'").arg(*passwordFile),
                           std::make_unique<PasswordFile>(*passwordFile, PasswordFile::Check::OwnerOnly), false});
    return std::make_unique<PasswordSources>(std::move(sources));
}
