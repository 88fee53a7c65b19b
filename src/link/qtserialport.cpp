#include "qtserialport.h"

#include "ttyport.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace adapter {

namespace {

// Description, manufacturer, serial number and USB ids, as far as known.
QStringList detailsOf(const QSerialPortInfo &port)
{
    QStringList details;
    if (!port.description().isEmpty())
        details << port.description();
    if (!port.manufacturer().isEmpty() && !port.description().contains(port.manufacturer()))
        details << port.manufacturer();
    if (!port.serialNumber().isEmpty())
        details << QStringLiteral("serial ") + port.serialNumber();
    if (port.hasVendorIdentifier() && port.hasProductIdentifier())
        details << QStringLiteral("USB %1:%2")
                       .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                       .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'))
                       .toUpper();
    return details;
}

} // namespace

QList<PortInfo> &PortNames::listed()
{
    static QList<PortInfo> ports;
    return ports;
}

PortInfo PortNames::info(const QString &name)
{
    const QString path = device(name);
    for (const PortInfo &port : listed()) {
        if (port.device == path)
            return port;
    }
    return {path, {}, {}, true};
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
    QList<PortInfo> ports;
    for (const QString &name : names) {
        const QSerialPortInfo port(name);
        ports << PortInfo{name, port.isNull() ? QStringList() : detailsOf(port), {}, true};
    }
    listed() = ports;
    return names.join(u',');
}

QString PortNames::device(const QString &name)
{
    return name;
}

bool PortNames::hasSerialHardware(const QString &, const QString &)
{
    return true;
}

#else

QString PortNames::list()
{
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    QStringList paths;
    if (qEnvironmentVariableIsSet("CANBREVIX_PORTS")) {
        paths = qEnvironmentVariable("CANBREVIX_PORTS").split(u':', Qt::SkipEmptyParts);
    } else {
        for (const QSerialPortInfo &port : available)
            paths << port.systemLocation();
        std::sort(paths.begin(), paths.end());
    }
    QList<PortInfo> ports;
    for (const QString &path : paths) {
        // A link such as /dev/serial/by-id/... names the device it points to.
        const QFileInfo file(path);
        const QString real = file.exists() ? file.canonicalFilePath() : path;
        PortInfo port{path, {}, file.exists() ? file.group() : QString(), hasSerialHardware(real)};
        for (const QSerialPortInfo &known : available) {
            if (known.systemLocation() == path || known.systemLocation() == real) {
                port.details = detailsOf(known);
                break;
            }
        }
        ports << port;
    }
    listed() = ports;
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
    if (!ok || i < 1 || i > listed().size())
        return {};
    return listed().at(i - 1).device;
}

bool PortNames::hasSerialHardware(const QString &device, const QString &ttyClass)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return true;
    // The kernel names nested devices with '!' (pts/3 would be pts!3).
    QString node = device.mid(5);
    node.replace(u'/', u'!');
    QFile type(ttyClass + u'/' + node + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true;
    bool ok = false;
    const int uart = type.readAll().trimmed().toInt(&ok);
    return !ok || uart != 0; // 0: PORT_UNKNOWN
}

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

Task<bool> QtSerialPort::waitUntil(int ms, std::function<bool()> ready)
{
    if (ready())
        co_return true;
    // The window goes on meanwhile: this exchange is suspended, not the event loop.
    Wait wait(ms);
    QObject context; // the connections below end with it
    const auto check = [&] {
        if (ready())
            wait.finish(Wait::End::Ready);
    };
    QObject::connect(&m_port, &QSerialPort::readyRead, &context, check);
    QObject::connect(&m_port, &QSerialPort::bytesWritten, &context, check);
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &context,
                     [&](QSerialPort::SerialPortError error) {
                         if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
                             wait.finish(Wait::End::LineError);
                     });
    switch (co_await wait) {
    case Wait::End::Ready:
        co_return true;
    case Wait::End::TimedOut:
        co_return ready();
    case Wait::End::LineError:
        break;
    }
    fail();
}

Task<> QtSerialPort::writeByte(quint8 byte)
{
    const char c = char(byte);
    if (m_port.write(&c, 1) != 1)
        fail();
    // A port that takes the byte at once needs no wait.
    m_port.flush();
    if (m_port.error() != QSerialPort::NoError)
        fail();
    if (!co_await waitUntil(ReadTimeoutMs, [this] { return m_port.bytesToWrite() == 0; }))
        fail(QSerialPort::TimeoutError,
             QStringLiteral("Write timed out after %1 ms").arg(ReadTimeoutMs));
}

Task<bool> QtSerialPort::waitForInput(int ms)
{
    co_return co_await waitUntil(ms, [this] { return m_port.bytesAvailable() > 0; });
}

Task<> QtSerialPort::read(quint8 *buffer, int n)
{
    // Whatever arrives goes into the buffer at once, so that it is there on every way out.
    int got = 0;
    const auto take = [this, buffer, n, &got] {
        const qint64 r = m_port.read(reinterpret_cast<char *>(buffer) + got, n - got);
        got += int(std::max<qint64>(r, 0));
        return got >= n;
    };
    if (!co_await waitUntil(ReadTimeoutMs, take))
        fail(QSerialPort::TimeoutError,
             QStringLiteral("Read timed out: %1 of %2 bytes arrived in %3 ms")
                 .arg(got)
                 .arg(n)
                 .arg(ReadTimeoutMs));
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

std::unique_ptr<SerialPort> QtPortProvider::createPort()
{
#ifdef Q_OS_WIN
    return std::make_unique<QtSerialPort>();
#else
    return std::make_unique<TtyPort>();
#endif
}

} // namespace adapter
