// The service's status line.
#include "app/ServiceStatus.h"

#include <QStringList>

namespace {

// The link's part: its state, and a failure that stands with what follows from it.
QStringList linkParts(const ServiceStatus& status) {
    QString why = status.why;
    // A refusal's text is a sentence; inside the line its full stop would stand before a semicolon.
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    const QString failure = status.failure == ServiceStatus::Failure::Refused ? QStringLiteral("link refused: ") + why
                                                                              : QStringLiteral("link failed: ") + why;
    switch (status.link) {
    case LinkState::Linked:
        return {QStringLiteral("linked")};
    case LinkState::Linking:
        return {QStringLiteral("linking")};
    case LinkState::Unlinking:
        return {QStringLiteral("unlinking")};
    case LinkState::Keeping:
        if (status.nextTry.isNull())
            return {failure};
        return {failure, QStringLiteral("trying again at ") + status.nextTry.time().toString(Qt::ISODate)};
    case LinkState::Unlinked:
        break;
    }
    if (status.failure == ServiceStatus::Failure::None)
        return {QStringLiteral("unlinked")};
    return {failure, QStringLiteral("not trying again until the next command or start")};
}

} // namespace

QString serviceStatusLine(const ServiceStatus& status) {
    QStringList parts = linkParts(status);
    if (status.online)
        parts << QStringLiteral("local IP ") + status.localAddress
              << QStringLiteral("public IP ") + status.publicAddress;
    else
        parts << QStringLiteral("offline");
    if (!status.forwarding.isEmpty())
        parts << status.forwarding;
    return parts.join(QStringLiteral("; "));
}
