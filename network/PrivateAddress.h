// PrivateAddress: whether an IPv4 address is one that a home router hands out behind its public address.
#pragma once

#include <QHostAddress>

// True for 10/8, 172.16/12 and 192.168/16 (private networks) and 100.64/10 (shared by a provider's carrier-grade
// NAT); an IPv4 address mapped into IPv6 counts as itself. Every other address, IPv6 included, is not private.
bool isPrivateAddress(const QHostAddress& address);
