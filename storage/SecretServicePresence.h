// SecretServicePresence: whether the session has a Secret Service that could hold the remembered password.
#pragma once

#include <chrono>

// The session has a Secret Service when its session bus is reachable and the name org.freedesktop.secrets has an
// owner there: a keyring that runs. One the bus could start on demand (D-Bus activation) is not asked for, and so not
// started.
//
// The session bus is the one named by DBUS_SESSION_BUS_ADDRESS, or else $XDG_RUNTIME_DIR/bus when that socket is
// there, as libdbus and GLib find it too; only its unix:path= and unix:abstract= entries are tried, in order. No bus is
// ever started: an "autolaunch:" entry is passed over, and without an address or a socket there is no session bus.
// Each entry must first answer a greeting within `bound` before D-Bus is spoken over it, because connecting to a bus
// that takes the connection but never answers would otherwise wait for ever; the questions asked after that have
// what is left of `bound` to be answered, so the whole check never takes much longer than `bound`. Only a bus that
// answers the greeting and then not the connection's first call would hold the check longer: libdbus waits 25 s for
// that call's answer, and cannot be told otherwise (and Qt 6.4 then drops the connection in a way libdbus ends the
// program for).
bool sessionHasSecretService(std::chrono::milliseconds bound);
