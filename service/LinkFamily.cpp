// The family a link goes over, and the address its requests leave from.
#include "service/LinkFamily.h"

#include "network/RouterWatcher.h"

// Turns the family choice into text and back, and derives the requests' source address and the
// status words from the family the address watcher currently has. Nothing is stored here: the
// router's status is passed to that watcher, and later calls read the result from it.
QString linkOverText(LinkOver choice) {
    switch (choice) {
    case LinkOver::Ipv4:
        return QStringLiteral("ipv4");
    case LinkOver::Ipv6:
        return QStringLiteral("ipv6");
    case LinkOver::Automatic:
        break;
    }
    return QStringLiteral("auto");
}

LinkOver linkOverFromText(const QString& text) {
    // Case does not matter: "IPv6" is read as Ipv6, while an empty or misspelt text falls through
    // to Automatic.
    if (text.compare(QLatin1String("ipv4"), Qt::CaseInsensitive) == 0)
        return LinkOver::Ipv4;
    if (text.compare(QLatin1String("ipv6"), Qt::CaseInsensitive) == 0)
        return LinkOver::Ipv6;
    return LinkOver::Automatic;
}

QHostAddress requestSource(const AddressWatcher& addresses) {
    if (addresses.family() != AddressFamily::Ipv6)
        return {};
    // Offline, a request still goes over IPv6, from whatever address the system has by then.
    return addresses.isOnline() ? QHostAddress(addresses.address()) : QHostAddress(QHostAddress::AnyIPv6);
}

void followRouterReach(AddressWatcher& addresses, const RouterWatcher& router) {
    // With the watcher as context object, the connection ends when either object is destroyed, so
    // neither reference outlives its object.
    QObject::connect(&router, &RouterWatcher::statusChanged, &addresses, [&addresses, &router] {
        addresses.setRouterLacksPublicAddress(router.status() == RouterWatcher::Status::NoPublicAddress);
    });
}

QString familyWords(const AddressWatcher& addresses) {
    // The leading blank belongs to the text, so callers join it directly to the address.
    return addresses.family() == AddressFamily::Ipv6 ? QStringLiteral(" (over IPv6)") : QString();
}

QString seenAddressText(const AddressWatcher& addresses, const RouterWatcher& router) {
    if (addresses.family() == AddressFamily::Ipv6)
        return addresses.address();
    return publicAddressText(router.status(), router.publicAddress(), addresses.address());
}
