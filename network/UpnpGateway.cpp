// The UPnP calls: discovery, the choice of a gateway device, and its public address.
#include "network/UpnpGateway.h"

#include "network/RouterLibraries.h"
#include "network/SystemNetwork.h"

#include <QUrl>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace {

// How long discovery waits for routers to answer, for each of the searched types in turn while none has answered.
// Routers answer within a random part of the second that the search allows them (its MX), so the wait is twice that.
constexpr int DiscoveryWait = 2000;
// The gateway device, and its WANIPConnection service for routers that answer only a search for the service.
constexpr const char* SearchedTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                         "urn:schemas-upnp-org:service:WANIPConnection:1", nullptr};
// Stay on the local network (the standard's recommended TTL of SSDP searches).
constexpr unsigned char SearchTtl = 2;

} // namespace

QHostAddress UpnpControl::host() const {
    return QHostAddress(QUrl(QString::fromLatin1(url)).host());
}

UpnpGatewayServices discoverGatewayServices(const QByteArray& localAddress) {
    // Over IPv6 the library takes the interface to search on by its name, over IPv4 by its address.
    const QHostAddress address(QString::fromLatin1(localAddress));
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const QByteArray searchFrom = ipv6 ? interfaceHolding(address).name().toLatin1() : localAddress;
    if (searchFrom.isEmpty())
        return {};
    int error = 0;
    UPNPDev* devices = miniUpnpLibrary().call<decltype(upnpDiscoverDevices)>(
        "upnpDiscoverDevices", nullptr, SearchedTypes, DiscoveryWait, searchFrom.constData(), nullptr,
        UPNP_LOCAL_PORT_ANY, ipv6 ? 1 : 0, SearchTtl, &error, 0);
    if (!devices)
        return {};
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    // 1: a gateway device that is connected, 2: one that says it is not (it may still know its address, or say that
    // it has none).
    const int found = miniUpnpLibrary().call<decltype(UPNP_GetValidIGD)>("UPNP_GetValidIGD", 0, devices, &urls, &data,
                                                                         lanAddress, int(sizeof lanAddress));
    miniUpnpLibrary().run<decltype(freeUPNPDevlist)>("freeUPNPDevlist", devices);
    UpnpGatewayServices services;
    if (found == 1 || found == 2) {
        services.connection = {QByteArray(urls.controlURL), QByteArray(data.first.servicetype)};
        // A device that does not describe the service still gets a control URL for it, its own base URL.
        if (data.IPv6FC.servicetype[0] != '\0')
            services.ipv6Firewall = {QByteArray(urls.controlURL_6FC), QByteArray(data.IPv6FC.servicetype)};
    }
    if (found != 0)
        miniUpnpLibrary().run<decltype(FreeUPNPUrls)>("FreeUPNPUrls", &urls);
    return services;
}

UpnpControl discoverGateway(const QByteArray& localAddress) {
    return discoverGatewayServices(localAddress).connection;
}

UpnpExternalAddress externalAddress(const UpnpControl& control) {
    char text[64] = {}; // the library writes at most 16 bytes
    const int result = miniUpnpLibrary().call<decltype(UPNP_GetExternalIPAddress)>(
        "UPNP_GetExternalIPAddress", UPNPCOMMAND_UNKNOWN_ERROR, control.url.constData(),
        control.serviceType.constData(), text);
    // A UPnP error is the router's answer; the library's own (negative) mean that none came.
    if (result != UPNPCOMMAND_SUCCESS)
        return {result > 0, {}};
    const QHostAddress address(QString::fromLatin1(text));
    return {true, address.protocol() == QAbstractSocket::IPv4Protocol ? address : QHostAddress()};
}

QString upnpErrorText(int code) {
    const char* text = miniUpnpLibrary().call<decltype(strupnperror)>("strupnperror", nullptr, code);
    return text ? QStringLiteral("UPnP error %1 (%2)").arg(code).arg(QString::fromLatin1(text))
                : QStringLiteral("UPnP error %1").arg(code);
}
