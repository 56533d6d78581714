// The private IPv4 ranges.
#include "network/PrivateAddress.h"

// Compares the masked address with each range's network in turn; an address with no IPv4 form is
// turned away first.
bool isPrivateAddress(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ip = address.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return false;
    struct Range {
        quint32 network;
        quint32 mask;
    };
    static constexpr Range Ranges[] = {
        {0x0A000000, 0xFF000000}, // 10/8
        {0xAC100000, 0xFFF00000}, // 172.16/12
        {0xC0A80000, 0xFFFF0000}, // 192.168/16
        {0x64400000, 0xFFC00000}, // 100.64/10
    };
    for (const Range& range : Ranges) {
        if ((ip & range.mask) == range.network)
            return true;
    }
    return false;
}
