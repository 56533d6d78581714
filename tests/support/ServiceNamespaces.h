// ServiceNamespaces: network and mount namespaces of a process's own in which the service's web host names this
// machine's 127.0.0.1, so that the real program started there meets a stand-in service on port 80.
#pragma once

#include <QString>
#include <QStringList>

// Runs `program` with `arguments` to its end; empty text when it succeeded, else what went wrong.
QString runToEnd(const QString& program, const QStringList& arguments);

// Moves this process into a mount namespace of its own whose mounts stay in it, for it and the programs it starts.
// Empty text when done, else why not.
QString enterOwnMountNamespace();

// In this process's own mount namespace (see enterOwnMountNamespace()): the service's host names 127.0.0.1 in
// /etc/hosts, for this process and those it starts. `scratch`, a folder of the caller's that outlives them, holds what
// is mounted over /etc/hosts. Empty text when done, else why not.
QString pointServiceHostHere(const QString& scratch);

// Moves this process into network and mount namespaces of its own: loopback and one veth interface, zb0, up (zb0
// without an address yet, promoting secondary addresses), IPv6 off, and the service's host naming 127.0.0.1 in
// /etc/hosts, for this process and those it starts. `scratch`, a folder of the caller's that outlives them, holds what
// is mounted over /etc/hosts. Empty text when done, else why it cannot be done here (it needs root).
QString enterServiceNamespaces(const QString& scratch);
