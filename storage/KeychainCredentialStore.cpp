// The QtKeychain credential store: one job per call, awaited in a nested event loop under a guard time.
#include "storage/KeychainCredentialStore.h"

#include <QEventLoop>
#include <QTimer>
#include <optional>
#include <qt6keychain/keychain.h>

namespace {

const QString ServiceName = QStringLiteral("Zabrell");
const QString PasswordKey = QStringLiteral("password");

// What a finished job reported, copied while it was finishing: it deletes itself right after.
struct JobAnswer {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text; // a read job's password
};

// A job for the password entry. It has no parent and deletes itself once finished, so that a job the guard gave up
// on can still finish later without anything of ours having to outlive it.
template <typename Job> Job* newPasswordJob() {
    auto* job = new Job(ServiceName);
    job->setKey(PasswordKey);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    return job;
}

// Starts `job` and runs the thread's events until it finishes or `guard` has passed; std::nullopt when the time ran
// out. QtKeychain runs one job at a time, so the guard also bounds the wait behind a job given up on earlier.
std::optional<JobAnswer> awaitJob(QKeychain::Job* job, std::chrono::milliseconds guard) {
    QEventLoop loop;
    std::optional<JobAnswer> answer;
    // The loop is the connection's context: once this call has returned, a late finish reaches none of its locals.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(finished);
        answer = JobAnswer{finished->error(), finished->errorString(), read ? read->textData() : QString()};
        loop.quit();
    });
    QTimer::singleShot(guard, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return answer;
}

QString timedOut() {
    return QStringLiteral("The credential store did not answer in time; it may be waiting to be unlocked.");
}

QString reasonOf(const JobAnswer& answer) {
    if (answer.errorString.isEmpty())
        return QStringLiteral("The credential store failed without giving a reason.");
    return answer.errorString;
}

} // namespace

PasswordRead KeychainCredentialStore::readPassword() {
    const auto answer = awaitJob(newPasswordJob<QKeychain::ReadPasswordJob>(), m_guardTimeout);
    if (!answer)
        return PasswordRead::failure(timedOut());
    if (answer->error == QKeychain::NoError)
        return PasswordRead::entry(answer->text);
    if (answer->error == QKeychain::EntryNotFound)
        return PasswordRead::noEntry();
    return PasswordRead::failure(reasonOf(*answer));
}

PasswordWrite KeychainCredentialStore::writePassword(const QString& password) {
    auto* job = newPasswordJob<QKeychain::WritePasswordJob>();
    // A null text would make the KWallet back end delete the entry, but an empty password is to stay an entry.
    job->setTextData(password.isNull() ? QStringLiteral("") : password);
    const auto answer = awaitJob(job, m_guardTimeout);
    if (!answer)
        return PasswordWrite::failure(timedOut());
    if (answer->error != QKeychain::NoError)
        return PasswordWrite::failure(reasonOf(*answer));
    return PasswordWrite::success();
}
