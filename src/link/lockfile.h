#pragma once

#include <QString>
#include <QtGlobal>

namespace adapter {

// The process that holds the lock file QSerialPort and the UUCP-style serial
// programs keep for `device` (LCK..<name> in the first usable lock folder),
// or 0 when there is none or its process has gone. Unix only.
qint64 lockFileHolder(const QString &device);

} // namespace adapter
