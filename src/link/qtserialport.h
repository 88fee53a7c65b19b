#pragma once

#include "serialport.h"

#include <QSerialPort>
#include <QStringList>
#include <functional>

namespace adapter {

// Port names as the operator sees them. On Windows they are the system's own
// (COM3). Elsewhere the i-th device of the last listing is called COM<i>:
// the paths in CANBREVIX_PORTS (':'-separated) when it is set, otherwise the
// serial devices the system lists, sorted by location.
class PortNames
{
public:
    // Lists the ports anew and returns their names ("COM1,COM2").
    static QString list();
    // The device that opening `name` opens; empty when the name is unknown.
    static QString device(const QString &name);
    // What the last listing found out about `name`.
    static PortInfo info(const QString &name);

    // False for a serial core port whose UART type is unknown (a /dev/ttyS*
    // with no UART behind it); true for anything else, pseudo-terminals and
    // USB bridges included. `ttyClass` is where the kernel describes ttys.
    static bool hasSerialHardware(const QString &device,
                                  const QString &ttyClass = QStringLiteral("/sys/class/tty"));

private:
    static QList<PortInfo> &listed();
};

// A serial port through QSerialPort: the port on Windows (Unix systems use
// TtyPort, which writes no lock file).
class QtSerialPort final : public SerialPort
{
public:
    ~QtSerialPort() override { close(); }

    void open(const QString &name) override;
    void configure() override;
    Task<> writeByte(quint8 byte) override;
    Task<bool> waitForInput(int ms) override;
    Task<> read(quint8 *buffer, int n) override;
    void close() noexcept override;

private:
    [[noreturn]] void fail(QSerialPort::SerialPortError code, const QString &description);
    [[noreturn]] void fail();
    // Suspends until `ready` holds (true) or `ms` have passed (false). A line
    // error is a PortError; the program ending meanwhile is WaitCancelled.
    Task<bool> waitUntil(int ms, std::function<bool()> ready);

    QSerialPort m_port;
    QString m_name;
};

class QtPortProvider final : public PortProvider
{
public:
    QString portListText() override { return PortNames::list(); }
    std::unique_ptr<SerialPort> createPort() override;
    PortInfo portInfo(const QString &name) override { return PortNames::info(name); }
};

#ifndef Q_OS_WIN
// The process that holds the lock file QSerialPort and the UUCP-style serial
// programs keep for `device` (LCK..<name> in the first usable lock folder),
// or 0 when there is none or its process has gone.
qint64 lockFileHolder(const QString &device);
#endif

} // namespace adapter
