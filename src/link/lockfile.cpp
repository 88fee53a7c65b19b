#include "lockfile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace adapter {

QByteArrayList lockFilePaths(const QString &device)
{
    // Where and under which name QSerialPort keeps its lock file: the first of its
    // folders it may write to, or one before it where another program left one.
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    name.prepend(QStringLiteral("/LCK.."));
    QByteArrayList paths;
    for (const QString &folder :
         {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
          QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
          QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/var/lock/lockdev"),
          QStringLiteral("/run/lock"),
          QStandardPaths::writableLocation(QStandardPaths::TempLocation)}) {
        const QFileInfo info(folder);
        if (!info.isReadable())
            continue;
        paths.append(QFile::encodeName(folder + name));
        if (info.isWritable())
            break;
    }
    return paths;
}

qint64 lockFileHolder(const QByteArrayList &paths)
{
    // Mostly there is none: asked at every exchange, so with open(2) alone.
    int fd = -1;
    for (const QByteArray &path : paths) {
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
    }
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    if (size <= 0)
        return 0;
    // QLockFile writes "pid\nprogram\nhost\n"; UUCP-style locks hold the pid
    // alone, padded with spaces.
    const QList<QByteArray> lines = QByteArray(text, size).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return 0;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

qint64 lockFileHolder(const QString &device)
{
    return lockFileHolder(lockFilePaths(device));
}

} // namespace adapter
