#pragma once

#include "protocol.h"
#include "serialport.h"

#include <QByteArray>
#include <initializer_list>
#include <memory>

namespace adapter {

QString portName(qint32 number);

// One adapter exchange: the port is opened and configured on construction and
// closed on destruction, whichever way the exchange ends. `purpose` names the
// exchange in the wire trace (the logging category "canbrevix.wire", off
// unless switched on, e.g. QT_LOGGING_RULES="canbrevix.wire.debug=true"),
// which shows every byte sent and received with its time.
class Exchange
{
public:
    Exchange(PortProvider &provider, const QString &name, const char *purpose = "exchange");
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

    void trace(const char *what, const quint8 *bytes = nullptr, int n = 0) const;

    std::unique_ptr<SerialPort> m_port;
    QString m_name;
    const char *m_purpose;
    bool m_open = false;
    static int s_active;
};

} // namespace adapter
