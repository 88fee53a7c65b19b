#include "outputfile.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

OutputFile::OutputFile(QString path, Mode mode) : m_path(std::move(path)), m_mode(mode) {}

OutputFile::~OutputFile()
{
    cancel();
}

bool OutputFile::fail(const QString &reason)
{
    m_error = QStringLiteral("Cannot write %1: %2").arg(m_path, reason);
    return false;
}

OutputFile::Open OutputFile::open()
{
    cancel();
    m_error.clear();
    m_special = false;
    if (m_path.isEmpty()) {
        fail(QStringLiteral("no file named"));
        return Open::Failed;
    }
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(m_path);
    struct stat status = {};
    if (::stat(name.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            fail(QStringLiteral("it is a folder"));
            return Open::Failed;
        }
        m_special = !S_ISREG(status.st_mode);
    }
    if (m_special) {
        // Never created, emptied or replaced; O_NONBLOCK so that a pipe without a
        // reader answers at once (ENXIO) rather than holding the program.
        const int fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == ENXIO && S_ISFIFO(status.st_mode)) {
                fail(QStringLiteral("no program reads the named pipe"));
                return Open::NoReader;
            }
            fail(QString::fromLocal8Bit(std::strerror(error)));
            return Open::Failed;
        }
        if (!m_neverWait)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto file = std::make_unique<QFile>();
        if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                        QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            fail(file->errorString());
            return Open::Failed;
        }
        m_file = std::move(file);
        m_device = m_file.get();
        return Open::Ready;
    }
#else
    const QFileInfo info(m_path);
    if (info.isDir()) {
        fail(QStringLiteral("it is a folder"));
        return Open::Failed;
    }
    m_special = info.exists() && !info.isFile();
    if (m_special) {
        auto file = std::make_unique<QFile>(m_path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            fail(file->errorString());
            return Open::Failed;
        }
        m_file = std::move(file);
        m_device = m_file.get();
        return Open::Ready;
    }
#endif
    if (m_mode == Mode::Whole) {
        auto file = std::make_unique<QSaveFile>(m_path);
        file->setDirectWriteFallback(m_directWrite);
        if (!file->open(QIODevice::WriteOnly)) {
            fail(file->errorString());
            return Open::Failed;
        }
        m_file = std::move(file);
    } else {
        // Unbuffered: each write goes to the system as one write.
        auto file = std::make_unique<QFile>(m_path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            fail(file->errorString());
            return Open::Failed;
        }
        m_file = std::move(file);
    }
    m_device = m_file.get();
    return Open::Ready;
}

bool OutputFile::write(const QByteArray &bytes)
{
    if (!m_device)
        return fail(QStringLiteral("not open"));
    const qint64 n = m_device->write(bytes);
    if (n == bytes.size())
        return true;
    QString reason = m_device->errorString();
    if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
        reason =
            QStringLiteral("only %1 of %2 bytes written").arg(qMax<qint64>(n, 0)).arg(bytes.size());
    return fail(reason);
}

bool OutputFile::commit()
{
    if (!m_device)
        return m_error.isEmpty() ? fail(QStringLiteral("not open")) : false;
    bool done = false;
    if (auto *save = qobject_cast<QSaveFile *>(m_device)) {
        done = save->commit();
    } else {
        done = m_device->flush();
        m_device->close();
        done = done && m_device->error() == QFileDevice::NoError;
    }
    if (!done)
        fail(m_device->errorString());
    m_device = nullptr;
    m_file.reset();
    return done;
}

void OutputFile::cancel()
{
    if (auto *save = qobject_cast<QSaveFile *>(m_device))
        save->cancelWriting();
    m_device = nullptr;
    m_file.reset(); // a QSaveFile not committed removes its temporary file
}

bool OutputFile::writeAll(const QString &path, const QByteArray &bytes, QString *error, Mode mode)
{
    OutputFile file(path, mode);
    file.setNeverWait(true);
    const bool done = file.open() == Open::Ready && file.write(bytes) && file.commit();
    if (!done && error)
        *error = file.errorString();
    return done;
}
