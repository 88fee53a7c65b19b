#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <stdexcept>

namespace adapter {

// Every failure of the serial port layer: which port, a numeric code (the
// QSerialPort::SerialPortError value) and a description.
class PortError : public std::runtime_error
{
public:
    PortError(const QString &port, int code, const QString &description);

    const QString &port() const { return m_port; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }

private:
    QString m_port;
    int m_code;
    QString m_description;
};

// The operations an adapter exchange needs of a serial port. Every failure is
// a PortError; nothing fails silently.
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
    virtual void writeByte(quint8 byte) = 0;
    // True as soon as a received byte is waiting, false after `ms` without one.
    virtual bool waitForInput(int ms) = 0;
    // Exactly n bytes into `buffer`; a time-out error after ReadTimeoutMs.
    virtual void read(quint8 *buffer, int n) = 0;
    // Discards pending input and output, drops DTR and RTS, releases the port.
    // Never throws; safe to call when not open.
    virtual void close() noexcept = 0;
};

// Where ports come from: the platform's list of port names and port objects.
class PortProvider
{
public:
    virtual ~PortProvider() = default;
    // Port names joined by commas ("COM3,COM7").
    virtual QString portListText() = 0;
    virtual std::unique_ptr<SerialPort> createPort() = 0;
};

} // namespace adapter
