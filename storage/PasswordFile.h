// PasswordFile: the account's password read from a file that the user or systemd provides, never written.
#pragma once

#include "storage/CredentialStore.h"

#include <QString>

// The password is the file's first line, without its line ending (LF or CR LF); an empty file, or an empty first
// line, is refused, as no account has an empty password. The file is read anew at every readPassword(), so a changed
// password is taken at the next read.
//
// A symbolic link is followed, and the file it leads to is checked: what matters is who can read the password, and
// a link has no permissions of its own. The checks are made on the file as opened, so they see the very file read.
class PasswordFile : public CredentialStore {
public:
    enum class Check {
        // A file the user names: it must be a regular file of the user who runs the program, which neither the group
        // nor others may read, write or execute (mode 0600 or 0400), as ssh asks of a private key.
        OwnerOnly,
        // A file in systemd's credentials directory: systemd keeps that folder from everyone but the service and may
        // leave the file to root, readable by the service's user through an access list; it must be a regular file.
        SystemdCredential,
    };

    // The longest first line read, in bytes: a longer one is no password, more likely the wrong file.
    static constexpr qsizetype MaxLineBytes = 4096;

    explicit PasswordFile(QString path, Check check = Check::OwnerOnly);

    const QString& path() const { return m_path; }

    // The first line as an entry, or a failure that says what is wrong with the file. Never "no entry": a file that
    // is missing is a failure too. No reason ever holds any of the file's contents.
    PasswordRead readPassword() override;
    // Always fails: the program never writes the file, which stays the user's (or systemd's) to change.
    PasswordWrite writePassword(const QString& password) override;

private:
    QString m_path;
    Check m_check;
};
