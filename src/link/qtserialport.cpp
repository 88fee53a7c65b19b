#include "qtserialport.h"

#include <QDeadlineTimer>
#include <QSerialPortInfo>
#include <QtGlobal>
#include <algorithm>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace adapter {

QStringList &PortNames::devices()
{
    static QStringList listed;
    return listed;
}

#ifdef Q_OS_WIN

QString PortNames::list()
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t valueName[256];
            DWORD nameLength = 256;
            wchar_t data[256];
            DWORD dataBytes = sizeof(data);
            DWORD type = 0;
            const LONG rc = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<LPBYTE>(data), &dataBytes);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS || type != REG_SZ)
                continue;
            names
                << QString::fromWCharArray(data, int(dataBytes / sizeof(wchar_t))).remove(QChar());
        }
        RegCloseKey(key);
    }
    devices() = names;
    return names.join(u',');
}

QString PortNames::device(const QString &name)
{
    return name;
}

#else

QString PortNames::list()
{
    QStringList paths;
    if (qEnvironmentVariableIsSet("CANBREVIX_PORTS")) {
        paths = qEnvironmentVariable("CANBREVIX_PORTS").split(u':', Qt::SkipEmptyParts);
    } else {
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
            paths << info.systemLocation();
        std::sort(paths.begin(), paths.end());
    }
    devices() = paths;
    QStringList names;
    for (qsizetype i = 1; i <= paths.size(); ++i)
        names << QStringLiteral("COM%1").arg(i);
    return names.join(u',');
}

QString PortNames::device(const QString &name)
{
    if (!name.startsWith(QLatin1String("COM")))
        return {};
    bool ok = false;
    const int i = name.mid(3).toInt(&ok);
    if (!ok || i < 1 || i > devices().size())
        return {};
    return devices().at(i - 1);
}

#endif

void QtSerialPort::fail(QSerialPort::SerialPortError code, const QString &description)
{
    const QString name = m_name;
    close();
    throw PortError(name, int(code), description);
}

void QtSerialPort::fail()
{
    fail(m_port.error(), m_port.errorString());
}

void QtSerialPort::open(const QString &name)
{
    m_name = name;
    const QString device = PortNames::device(name);
    if (device.isEmpty())
        fail(QSerialPort::DeviceNotFoundError, QStringLiteral("No such serial port"));
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite))
        fail();
#ifndef Q_OS_WIN
    // Besides the lock file Qt checks, programs that open a port exclusively often take
    // an flock on it (and TIOCEXCL does not stop root): respect that too.
    if (::flock(m_port.handle(), LOCK_EX | LOCK_NB) != 0)
        fail(QSerialPort::PermissionError, QStringLiteral("The port is held by another program"));
#endif
    m_port.clear();
    // A pseudo-terminal or a USB bridge without modem lines refuses these.
    const auto modemLineOn = [this](bool ok) {
        if (!ok && m_port.error() != QSerialPort::UnsupportedOperationError)
            fail();
        m_port.clearError();
    };
    modemLineOn(m_port.setDataTerminalReady(true));
    modemLineOn(m_port.setRequestToSend(true));
}

void QtSerialPort::configure()
{
    if (!m_port.setBaudRate(QSerialPort::Baud38400) || !m_port.setDataBits(QSerialPort::Data8) ||
        !m_port.setParity(QSerialPort::NoParity) || !m_port.setStopBits(QSerialPort::OneStop) ||
        !m_port.setFlowControl(QSerialPort::NoFlowControl))
        fail();
}

void QtSerialPort::writeByte(quint8 byte)
{
    const char c = char(byte);
    if (m_port.write(&c, 1) != 1)
        fail();
    while (m_port.bytesToWrite() > 0) {
        if (!m_port.waitForBytesWritten(ReadTimeoutMs)) {
            if (m_port.error() == QSerialPort::TimeoutError ||
                m_port.error() == QSerialPort::NoError)
                fail(QSerialPort::TimeoutError,
                     QStringLiteral("Write timed out after %1 ms").arg(ReadTimeoutMs));
            fail();
        }
    }
}

bool QtSerialPort::waitForInput(int ms)
{
    if (m_port.bytesAvailable() > 0)
        return true;
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (m_port.waitForReadyRead(int(deadline.remainingTime())))
            return true;
        if (m_port.error() != QSerialPort::TimeoutError && m_port.error() != QSerialPort::NoError)
            fail();
        m_port.clearError();
    }
    return m_port.bytesAvailable() > 0;
}

void QtSerialPort::read(quint8 *buffer, int n)
{
    const QDeadlineTimer deadline(ReadTimeoutMs);
    int got = 0;
    while (true) {
        const qint64 r = m_port.read(reinterpret_cast<char *>(buffer) + got, n - got);
        if (r < 0)
            fail();
        got += int(r);
        if (got >= n)
            return;
        if (deadline.hasExpired())
            fail(QSerialPort::TimeoutError,
                 QStringLiteral("Read timed out: %1 of %2 bytes arrived in %3 ms")
                     .arg(got)
                     .arg(n)
                     .arg(ReadTimeoutMs));
        if (!m_port.waitForReadyRead(int(deadline.remainingTime()))) {
            if (m_port.error() != QSerialPort::TimeoutError &&
                m_port.error() != QSerialPort::NoError)
                fail();
            m_port.clearError();
        }
    }
}

void QtSerialPort::close() noexcept
{
    if (m_port.isOpen()) {
        m_port.clear();
        m_port.setDataTerminalReady(false);
        m_port.setRequestToSend(false);
        m_port.close();
    }
    m_port.clearError();
}

} // namespace adapter
