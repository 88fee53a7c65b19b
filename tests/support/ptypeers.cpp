#include "ptypeers.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

bool VirtualAdapter::start(const QStringList &options)
{
    m_process.setProgram(m_program);
    m_process.setArguments(options);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    // The adapter stands for a device, whose replies keep their time whatever loads the
    // computer: where allowed (root, as CI runs), it goes before the tests' other work, so
    // that a busy machine does not push its reply past a wait of 200 ms.
    ::setpriority(PRIO_PROCESS, id_t(m_process.processId()), -10);
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    m_path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    return !m_path.isEmpty();
}

void VirtualAdapter::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

SilentPty::SilentPty()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return;
    if (const char *name = ptsname(m_master))
        m_path = QString::fromLocal8Bit(name);
}

SilentPty::~SilentPty()
{
    if (m_master >= 0)
        ::close(m_master);
}

PortHolder::PortHolder(const QString &program, const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
}

bool PortHolder::held()
{
    if (!m_process.waitForStarted(10000))
        return false;
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    return m_process.readLine().trimmed() == "held";
}

void PortHolder::release()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray receivedBytes(const QString &logPath)
{
    QFile log(logPath);
    QByteArray bytes;
    if (!log.open(QIODevice::ReadOnly))
        return bytes;
    // A line: the time, then the bytes as hex pairs.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        for (qsizetype i = 1; i < fields.size(); ++i)
            bytes += QByteArray::fromHex(fields[i]);
    }
    return bytes;
}
