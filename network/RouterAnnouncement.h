// RouterAnnouncement: the datagrams that routers multicast to 224.0.0.1 port 5350 when their public address may have
// changed, told apart from anything else that arrives there.
#pragma once

#include <QByteArray>

// The group and port of the announcements (NAT-PMP and PCP alike).
inline constexpr char RouterAnnouncementGroup[] = "224.0.0.1";
inline constexpr quint16 RouterAnnouncementPort = 5350;

// True for a NAT-PMP public address announcement (version 0, opcode 128, 12 bytes or more) and for a PCP ANNOUNCE
// response (version 2, the response bit with opcode 0, a whole number of 4-byte words from its 24-byte header up to
// PCP's 1100 bytes). What the datagram says beyond that does not matter: it is only a reason to ask the router.
bool isRouterAnnouncement(const QByteArray& datagram);
