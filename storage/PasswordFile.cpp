// The password file: opened once, checked on the open descriptor, its first line read.
#include "storage/PasswordFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// "name (uid N)", or "uid N" for a user the system does not know.
QString describeUser(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

// What is wrong with the opened file for `check`, or nothing.
std::optional<QString> unsuitability(const struct stat& status, PasswordFile::Check check, const QString& name) {
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("The password file %1 is a folder, not a file.").arg(name);
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("The password file %1 is not a regular file.").arg(name);
    if (check == PasswordFile::Check::SystemdCredential)
        return std::nullopt;
    const uid_t user = ::geteuid();
    if (status.st_uid != user)
        return QStringLiteral("The password file %1 belongs to %2, not to %3, who runs Zabrell: it must belong to the "
                              "user who runs Zabrell.")
            .arg(name, describeUser(status.st_uid), describeUser(user));
    const mode_t permissions = status.st_mode & 07777;
    if (permissions & (S_IRWXG | S_IRWXO))
        return QStringLiteral("Permissions %1 for the password file %2 are too open: it must be readable by its "
                              "owner alone. Make it so with chmod 600.")
            .arg(QStringLiteral("%1").arg(permissions, 4, 8, QLatin1Char('0')), name);
    return std::nullopt;
}

// The bytes up to the first LF (without it), or up to the end; std::nullopt with `error` set when reading failed.
// It stops early, with `ended` false, once the line is too long for a password even with a CR at its end.
std::optional<QByteArray> readFirstLine(int fd, int& error, bool& ended) {
    QByteArray line;
    char chunk[512];
    ended = false;
    while (!ended && line.size() <= PasswordFile::MaxLineBytes + 1) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return std::nullopt;
        }
        const QByteArrayView piece(chunk, got);
        const qsizetype end = piece.indexOf('\n');
        line.append(end < 0 ? piece : piece.first(end));
        ended = got == 0 || end >= 0;
    }
    return line;
}

} // namespace

PasswordFile::PasswordFile(QString path, Check check)
    : m_path(std::move(path))
    , m_check(check) {
}

PasswordRead PasswordFile::readPassword() {
    const QString name = QLatin1Char('\'') + m_path + QLatin1Char('\'');
    // Without blocking: a FIFO named by mistake would otherwise hold the open until something writes to it.
    const Descriptor file(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return PasswordRead::failure(QStringLiteral("The password file %1 does not exist.").arg(name));
        return PasswordRead::failure(
            QStringLiteral("The password file %1 cannot be opened: %2.").arg(name, qt_error_string(errno)));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return PasswordRead::failure(
            QStringLiteral("The password file %1 cannot be examined: %2.").arg(name, qt_error_string(errno)));
    if (const std::optional<QString> reason = unsuitability(status, m_check, name))
        return PasswordRead::failure(*reason);

    int error = 0;
    bool ended = false;
    const std::optional<QByteArray> line = readFirstLine(file.get(), error, ended);
    if (!line)
        return PasswordRead::failure(
            QStringLiteral("The password file %1 cannot be read: %2.").arg(name, qt_error_string(error)));
    QByteArrayView password(*line);
    while (password.endsWith('\r'))
        password.chop(1);
    if (!ended || password.size() > MaxLineBytes)
        return PasswordRead::failure(QStringLiteral("The first line of the password file %1 is longer than %2 bytes, "
                                                    "too long for a password: is it the right file?")
                                         .arg(name, QString::number(MaxLineBytes)));
    // No account has an empty password: sent, it would only be refused, with the file's mistake untold.
    if (password.isEmpty())
        return PasswordRead::failure(
            QStringLiteral("The password file %1 is empty: its first line must be the account's password.").arg(name));
    return PasswordRead::entry(QString::fromUtf8(password));
}

PasswordWrite PasswordFile::writePassword(const QString&) {
    return PasswordWrite::failure(
        QStringLiteral("Zabrell only reads the password file '%1', never writes it: to change the password, change "
                       "the file.")
            .arg(m_path));
}
