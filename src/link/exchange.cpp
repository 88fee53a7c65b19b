#include "exchange.h"

#include "wait.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWire, "canbrevix.wire", QtInfoMsg)

namespace adapter {

int Exchange::s_active = 0;

namespace {

// Once the program is ending, an exchange stops at its next step: nothing
// more is written or waited for.
void stopWhenEnding()
{
    if (Wait::cancelled())
        throw WaitCancelled();
}

} // namespace

QString portName(qint32 number)
{
    return QStringLiteral("COM%1").arg(number);
}

Exchange::Exchange(PortProvider &provider, const QString &name, const char *purpose)
    : m_port(provider.createPort()), m_name(name), m_purpose(purpose)
{
    stopWhenEnding();
    ++s_active;
    m_open = true;
    trace("open");
    try {
        m_port->open(name);
        m_port->configure();
    } catch (const PortError &e) {
        trace(e.what());
        close();
        throw;
    } catch (...) {
        close();
        throw;
    }
}

void Exchange::trace(const char *what, const quint8 *bytes, int n) const
{
    if (!lcWire().isDebugEnabled())
        return;
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const qint64 us = clock.nsecsElapsed() / 1000;
    QByteArray hex;
    if (bytes)
        hex = QByteArray(reinterpret_cast<const char *>(bytes), n).toHex(' ').toUpper();
    qCDebug(lcWire).noquote()
        << QStringLiteral("%1.%2").arg(us / 1000000).arg(us % 1000000, 6, 10, QLatin1Char('0'))
        << m_name << m_purpose << what << hex;
}

Exchange::~Exchange()
{
    close();
}

void Exchange::close() noexcept
{
    if (!m_open)
        return;
    m_open = false;
    m_port->close();
    trace("close");
    --s_active;
}

Task<> Exchange::sendBlock(const quint8 *bytes, int n)
{
    return sendBytes(QByteArray(reinterpret_cast<const char *>(bytes), n));
}

Task<> Exchange::sendBytes(QByteArray bytes)
{
    for (const char b : std::as_const(bytes)) {
        stopWhenEnding();
        const quint8 byte = quint8(b);
        co_await m_port->writeByte(byte);
        trace("sent", &byte, 1);
    }
}

Task<bool> Exchange::waitForReply(int ms)
{
    stopWhenEnding();
    const bool input = co_await m_port->waitForInput(ms);
    if (!input && lcWire().isDebugEnabled())
        trace(qPrintable(QStringLiteral("no reply within %1 ms").arg(ms)));
    co_return input;
}

Task<> Exchange::read(quint8 *buffer, int n)
{
    stopWhenEnding();
    try {
        co_await m_port->read(buffer, n);
    } catch (const PortError &e) {
        trace(e.what());
        throw;
    }
    trace("received", buffer, n);
}

} // namespace adapter
