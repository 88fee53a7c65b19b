#pragma once

#include "serialport.h"

#include <QSerialPort>
#include <functional>

namespace adapter {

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

} // namespace adapter
