#include "exchange.h"

namespace adapter {

int Exchange::s_active = 0;

QString portName(qint32 number)
{
    return QStringLiteral("COM%1").arg(number);
}

Exchange::Exchange(PortProvider &provider, const QString &name) : m_port(provider.createPort())
{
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

void Exchange::send(std::initializer_list<quint8> bytes)
{
    for (const quint8 b : bytes)
        m_port->writeByte(b);
}

void Exchange::send(const quint8 *bytes, int n)
{
    for (int i = 0; i < n; ++i)
        m_port->writeByte(bytes[i]);
}

} // namespace adapter
