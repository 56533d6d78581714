// The name the running program is known by for this user: its lock and its socket in the runtime folder.
#pragma once

#include <QString>

inline const QString InstanceName = QStringLiteral("org.zabrell.Zabrell");
