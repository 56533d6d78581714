// Telling router announcements apart by their version, opcode and size.
#include "network/RouterAnnouncement.h"

namespace {

constexpr char NatPmpVersion = 0;
constexpr unsigned char NatPmpPublicAddressResponse = 128;
constexpr qsizetype NatPmpResponseSize = 12;

constexpr char PcpVersion = 2;
constexpr unsigned char PcpAnnounceResponse = 0x80; // the response bit, opcode ANNOUNCE (0)
constexpr qsizetype PcpHeaderSize = 24;
constexpr qsizetype PcpMaximumSize = 1100;

} // namespace

bool isRouterAnnouncement(const QByteArray& datagram) {
    // The version and opcode bytes are read below, so an empty or one-byte datagram must stop
    // here.
    if (datagram.size() < 2)
        return false;
    // Plain char may be signed: without the cast, byte 0x80 would read as -128 and never equal
    // 128.
    const unsigned char opcode = static_cast<unsigned char>(datagram[1]);
    switch (datagram[0]) {
    case NatPmpVersion:
        return opcode == NatPmpPublicAddressResponse && datagram.size() >= NatPmpResponseSize;
    case PcpVersion:
        // A bare 24-byte header passes, 26 bytes fail as no multiple of 4, and 1100 is the largest
        // size accepted.
        return opcode == PcpAnnounceResponse && datagram.size() >= PcpHeaderSize && datagram.size() <= PcpMaximumSize &&
               datagram.size() % 4 == 0;
    default:
        return false;
    }
}
