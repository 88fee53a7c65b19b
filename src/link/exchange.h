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

    // Each byte goes out by its own write, in order. The bytes are taken now.
    template <typename... Bytes> Task<> send(Bytes... bytes)
    {
        const char message[] = {char(quint8(bytes))...};
        return sendBytes(QByteArray(message, qsizetype(sizeof...(bytes))));
    }
    Task<> sendBlock(const quint8 *bytes, int n);
    Task<bool> waitForReply(int ms);
    Task<> read(quint8 *buffer, int n);
    // Ends the exchange early (the port is closed at once).
    void close() noexcept;

    // True while any exchange holds a port.
    static bool active() { return s_active > 0; }

private:
    Task<> sendBytes(QByteArray bytes);

    std::unique_ptr<SerialPort> m_port;
    bool m_open = false;
    static int s_active;
};

} // namespace adapter
