// Commands: `zabrell --link`, `--unlink` and `--status` for scripts. Each goes to the Zabrell that runs for this user,
// if one does, so that the two never disagree about the link; otherwise it sends its request itself. It prints one
// line and ends with a status a script can test (see CommandStatus).
#pragma once

#include <QString>
#include <functional>

class CredentialStore;
struct CommandLine;

// What a command ends with: the line it prints and its exit status.
struct CommandResult {
    int status;
    QString line;
};

// Carries out the command of `line`. `passwordStore` gives the password when the command sends a request itself; it
// is made only then, so that asking a running program never reaches a credential store.
CommandResult runCommand(const CommandLine& line, const std::function<CredentialStore&()>& passwordStore);
