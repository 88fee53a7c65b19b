#include "systemports.h"

#include "portnames.h"

#ifdef Q_OS_WIN
#include "qtserialport.h"
#else
#include "ttyport.h"
#endif

namespace adapter {

QString SystemPorts::portListText()
{
    return PortNames::list(m_paths);
}

std::unique_ptr<SerialPort> SystemPorts::createPort()
{
#ifdef Q_OS_WIN
    return std::make_unique<QtSerialPort>();
#else
    return std::make_unique<TtyPort>();
#endif
}

PortInfo SystemPorts::portInfo(const QString &name)
{
    return PortNames::info(name);
}

} // namespace adapter
