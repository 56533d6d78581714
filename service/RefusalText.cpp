// The texts of the service's refusals.
#include "service/RefusalText.h"

namespace {

const RefusalText UnknownUser{QStringLiteral("Username not found"),
                              QStringLiteral("The username you entered could not be found."),
                              QStringLiteral("Username not found")};
const RefusalText WrongPassword{QStringLiteral("Password Incorrect"),
                                QStringLiteral("The password you entered is incorrect."),
                                QStringLiteral("Incorrect Password")};
const RefusalText LinkFailed{QStringLiteral("Link Failed"), QStringLiteral("Link failed. please try again later."),
                             QStringLiteral("Link Failed")};
const RefusalText UnlinkFailed{QStringLiteral("Unlink Failed"), QStringLiteral("Unlink failed. please try again."),
                               QStringLiteral("Unlink Failed")};

} // namespace

// A link and an unlink are refused for the same reasons; only the last resort reads differently.
const RefusalText& refusalText(LinkAction action, Refusal refusal) {
    switch (refusal) {
    case Refusal::UnknownUser:
        return UnknownUser;
    case Refusal::WrongPassword:
        return WrongPassword;
    case Refusal::Other:
        break;
    }
    return action == LinkAction::Link ? LinkFailed : UnlinkFailed;
}
