// RefusalText: what the user is told when the service refuses a link or an unlink, in the status bar, a box or a
// line of the log.
#pragma once

#include "service/LinkController.h"

#include <QString>

struct RefusalText {
    QString statusText;
    QString message;
    QString caption;
};

const RefusalText& refusalText(LinkAction action, Refusal refusal);

// Why the service refused, from what it answered a link or an unlink.
template <typename Outcome> Refusal refusalOf(Outcome outcome) {
    if (outcome == Outcome::UnknownUser)
        return Refusal::UnknownUser;
    if (outcome == Outcome::WrongPassword)
        return Refusal::WrongPassword;
    return Refusal::Other;
}
