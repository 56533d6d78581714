// The address family the server is linked over: the user's choice as the settings file writes it, the address the
// requests leave from, and how the status texts name the family.
#pragma once

#include "network/AddressWatcher.h"

#include <QHostAddress>
#include <QString>

class RouterWatcher;

// "auto", "ipv4" or "ipv6", as the settings file holds the choice.
QString linkOverText(LinkOver choice);
// Anything but "ipv4" and "ipv6" is Automatic, the default.
LinkOver linkOverFromText(const QString& text);

// Where the requests leave from: the watcher's IPv6 address while it links over IPv6, so that the service records the
// stable address and not a temporary one the system would pick (any IPv6 address while it has none); otherwise any
// IPv4 address, as always.
QHostAddress requestSource(const AddressWatcher& addresses);

// Automatic links over IPv6 while the router has no public address of its own.
void followRouterReach(AddressWatcher& addresses, const RouterWatcher& router);

// " (over IPv6)" while the link goes over IPv6, else nothing: what the status texts add after the local address.
QString familyWords(const AddressWatcher& addresses);

// The address the Internet sees, in words: over IPv6 the machine's own, else what the router tells.
QString seenAddressText(const AddressWatcher& addresses, const RouterWatcher& router);
