#pragma once

#include "task.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <stdexcept>

namespace adapter {

// Every failure of the serial port layer: which port, a numeric code (the
// QSerialPort::SerialPortError value) and a description. A port that another
// program holds is refused with PermissionError and marked as held, so that
// it can be told apart from a port the user may not open. An exchange asked
// for while no adapter has been selected names just that.
class PortError : public std::runtime_error
{
public:
    enum Cause { Failed, Held, NotSelected };

    PortError(const QString &port, int code, const QString &description, Cause cause = Failed);

    const QString &port() const { return m_port; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    bool held() const { return m_cause == Held; }

private:
    QString m_port;
    int m_code;
    QString m_description;
    Cause m_cause;
};

// Ends a wait for the adapter that the program itself broke off because it is
// ending: it unwinds the exchange, which closes its port, and is not reported.
class WaitCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The wait for the adapter was cancelled"; }
};

// The operations an adapter exchange needs of a serial port. Every failure is
// a PortError; nothing fails silently. The waits are tasks: the exchange
// suspends there and the event loop runs on until the port or a time-out
// resumes it.
class SerialPort
{
public:
    static constexpr int ReadTimeoutMs = 30000;

    virtual ~SerialPort() = default;

    // Opens exclusively, discards anything received or queued before, and
    // switches DTR and RTS on where the device has modem lines.
    virtual void open(const QString &name) = 0;
    // 38400 baud, 8 data bits, no parity, one stop bit, no flow control.
    virtual void configure() = 0;
    // Done when the byte has left.
    virtual Task<> writeByte(quint8 byte) = 0;
    // True as soon as a received byte is waiting, false after `ms` without one.
    // WaitCancelled when the program ends meanwhile.
    virtual Task<bool> waitForInput(int ms) = 0;
    // Exactly n bytes into `buffer`; a time-out error after ReadTimeoutMs, with
    // the bytes that came in `buffer`. WaitCancelled as for waitForInput.
    virtual Task<> read(quint8 *buffer, int n) = 0;
    // Discards pending input and output, drops DTR and RTS, releases the port.
    // Never throws; safe to call when not open.
    virtual void close() noexcept = 0;
};

// What the system tells about the device behind a port name, for the
// operator's eyes only.
struct PortInfo
{
    QString device;      // what opening the name opens ("/dev/ttyACM0"); empty when unknown
    QStringList details; // description, manufacturer, "serial 0001", "USB 10C4:EA60", as known
    QString group;       // the group that owns the device, where the system has one
    // False when nothing that could be an adapter is behind the name, e.g. a
    // /dev/ttyS* without a UART: such a port is not probed.
    bool serialHardware = true;
};

// Where ports come from: the platform's list of port names and port objects.
class PortProvider
{
public:
    virtual ~PortProvider() = default;
    // Port names joined by commas ("COM3,COM7").
    virtual QString portListText() = 0;
    virtual std::unique_ptr<SerialPort> createPort() = 0;
    // About a name of the last listing; nothing is known by default.
    virtual PortInfo portInfo(const QString &name)
    {
        Q_UNUSED(name);
        return {};
    }
};

} // namespace adapter
