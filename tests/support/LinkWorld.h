// LinkWorld: the link controller and the commands of scripts driven through a long sequence of events read from bytes
// (the user's link and unlink, scripts' commands, address, network and router changes, clock jumps, a close, a
// dialog's request, and the service's answers with what happens while each waits), on a fake clock and a scripted
// service, with the link's invariants checked after every step. The fuzz target and the seeded test play the same
// bytes the same way, so that an input one finds replays in the other.
#pragma once

#include <QByteArrayView>
#include <QString>

// Plays `input` from its first byte to its last, then lets the world go quiet with a service that links, and checks
// that the last address is linked. Returns the first broken invariant and the story of the steps that led to it;
// empty when every invariant held.
QString playLinkEvents(QByteArrayView input);
