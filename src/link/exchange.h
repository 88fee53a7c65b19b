#pragma once

#include "serialport.h"

#include <QByteArray>
#include <initializer_list>
#include <memory>

namespace adapter {

constexpr quint8 Preamble0 = 0xE1;
constexpr quint8 Preamble1 = 0xC1;

QString portName(qint32 number);

// One adapter exchange: the port is opened and configured on construction and
// closed on destruction, whichever way the exchange ends.
class Exchange
{
public:
    Exchange(PortProvider &provider, const QString &name);
    ~Exchange();
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Each byte goes out by its own write, in order.
    void send(std::initializer_list<quint8> bytes);
    void send(const quint8 *bytes, int n);
    bool waitForReply(int ms) { return m_port->waitForInput(ms); }
    void read(quint8 *buffer, int n) { m_port->read(buffer, n); }
    // Ends the exchange early (the port is closed at once).
    void close() noexcept;

    // True while any exchange holds a port: a timer tick or a click that
    // falls into the wait or a message box of an exchange must not start
    // another one.
    static bool active() { return s_active > 0; }

private:
    std::unique_ptr<SerialPort> m_port;
    bool m_open = false;
    static int s_active;
};

} // namespace adapter
