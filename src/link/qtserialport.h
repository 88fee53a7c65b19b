#pragma once

#include "serialport.h"

#include <QSerialPort>
#include <QStringList>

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

private:
    static QStringList &devices();
};

class QtSerialPort final : public SerialPort
{
public:
    ~QtSerialPort() override { close(); }

    void open(const QString &name) override;
    void configure() override;
    void writeByte(quint8 byte) override;
    bool waitForInput(int ms) override;
    void read(quint8 *buffer, int n) override;
    void close() noexcept override;

private:
    [[noreturn]] void fail(QSerialPort::SerialPortError code, const QString &description);
    [[noreturn]] void fail();

    QSerialPort m_port;
    QString m_name;
};

class QtPortProvider final : public PortProvider
{
public:
    QString portListText() override { return PortNames::list(); }
    std::unique_ptr<SerialPort> createPort() override { return std::make_unique<QtSerialPort>(); }
};

} // namespace adapter
