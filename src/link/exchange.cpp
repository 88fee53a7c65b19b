#include "exchange.h"

#include "wait.h"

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

Exchange::Exchange(PortProvider &provider, const QString &name) : m_port(provider.createPort())
{
    stopWhenEnding();
    ++s_active;
    m_open = true;
    try {
        m_port->open(name);
        m_port->configure();
    } catch (...) {
        close();
        throw;
    }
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
        co_await m_port->writeByte(quint8(b));
    }
}

Task<bool> Exchange::waitForReply(int ms)
{
    stopWhenEnding();
    co_return co_await m_port->waitForInput(ms);
}

Task<> Exchange::read(quint8 *buffer, int n)
{
    stopWhenEnding();
    co_await m_port->read(buffer, n);
}

} // namespace adapter
