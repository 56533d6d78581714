// The QtKeychain credential store: one job per call, awaited in a nested event loop under what is left of a guard time.
#include "storage/KeychainCredentialStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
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
    if (m_guardLeft <= std::chrono::milliseconds::zero()) // the store has had all the time it may have
        return PasswordRead::failure(timedOut());
    QElapsedTimer waited;
    waited.start();
    const auto answer = awaitJob(newPasswordJob<QKeychain::ReadPasswordJob>(), m_guardLeft);
    PasswordRead read = PasswordRead::failure(timedOut());
    if (answer && answer->error == QKeychain::NoError)
        read = PasswordRead::entry(answer->text);
    else if (answer && answer->error == QKeychain::EntryNotFound)
        read = PasswordRead::noEntry();
    else if (answer)
        read = PasswordRead::failure(reasonOf(*answer));
    spent(std::chrono::milliseconds(waited.elapsed()), read.outcome != PasswordRead::Outcome::Failure, !answer);
    return read;
}

PasswordWrite KeychainCredentialStore::writePassword(const QString& password) {
    if (m_guardLeft <= std::chrono::milliseconds::zero())
        return PasswordWrite::failure(timedOut());
    auto* job = newPasswordJob<QKeychain::WritePasswordJob>();
    // A null text would make the KWallet back end delete the entry, but an empty password is to stay an entry.
    job->setTextData(password.isNull() ? QStringLiteral("") : password);
    QElapsedTimer waited;
    waited.start();
    const auto answer = awaitJob(job, m_guardLeft);
    PasswordWrite write = PasswordWrite::success();
    if (!answer)
        write = PasswordWrite::failure(timedOut());
    else if (answer->error != QKeychain::NoError)
        write = PasswordWrite::failure(reasonOf(*answer));
    spent(std::chrono::milliseconds(waited.elapsed()), write.succeeded, !answer);
    return write;
}

// An answer gives the store the whole guard time again. A failure spends what it waited, and a wait the guard ended
// all that was left: the guard's timer may fire a little early, and the store has not answered within it.
void KeychainCredentialStore::spent(std::chrono::milliseconds waited, bool answered, bool gaveUp) {
    if (answered)
        m_guardLeft = m_guardTimeout;
    else if (gaveUp)
        m_guardLeft = std::chrono::milliseconds::zero();
    else
        m_guardLeft = std::max(m_guardLeft - waited, std::chrono::milliseconds::zero());
}
