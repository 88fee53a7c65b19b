#pragma once

#include <QByteArrayList>
#include <QString>
#include <QtGlobal>

namespace adapter {

// Where the lock file QSerialPort and the UUCP-style serial programs keep for
// `device` (LCK..<name>) may be, in the order they are looked at: the readable
// lock folders up to the first one this program could write to. Looked up
// once, when the ports are listed. Unix only.
QByteArrayList lockFilePaths(const QString &device);

// The process that holds the lock file at the first of `paths` that exists, or
// 0 when there is none or its process has gone: one open() where no program
// holds the port. The file is read, never taken or removed. Unix only.
qint64 lockFileHolder(const QByteArrayList &paths);
// The same for `device`, its lock folders looked up now.
qint64 lockFileHolder(const QString &device);

} // namespace adapter
