#include "lockfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace adapter {

namespace {

struct LockFolder
{
    QString path;
    bool writable = false;
};

// The folders where QSerialPort may keep its lock files that can be read,
// in its order of preference. Every exchange asks, 20 times a second during
// a search; the folders are looked at again after a few seconds.
const QList<LockFolder> &lockFolders()
{
    static QList<LockFolder> folders;
    static QElapsedTimer age;
    if (age.isValid() && age.elapsed() < 5000)
        return folders;
    folders.clear();
    for (const QString &folder :
         {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
          QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
          QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/var/lock/lockdev"),
          QStringLiteral("/run/lock"),
          QStandardPaths::writableLocation(QStandardPaths::TempLocation)}) {
        const QFileInfo info(folder);
        if (info.isReadable())
            folders.append({folder, info.isWritable()});
    }
    age.start();
    return folders;
}

} // namespace

qint64 lockFileHolder(const QString &device)
{
    // Where and under which name QSerialPort keeps its lock file.
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    name.prepend(QStringLiteral("/LCK.."));
    QString path;
    for (const LockFolder &folder : lockFolders()) {
        if (folder.writable || QFile::exists(folder.path + name)) {
            path = folder.path + name;
            break;
        }
    }
    // Mostly there is none: asked at every exchange, so without QFile's
    // error text.
    const int fd =
        path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    if (size <= 0)
        return 0;
    // QLockFile writes "pid\nprogram\nhost\n"; UUCP-style locks hold the pid
    // alone, padded with spaces. The file is read, never taken or removed.
    const QList<QByteArray> lines = QByteArray(text, size).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return 0;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

} // namespace adapter
