#include "serialport.h"

namespace adapter {

PortError::PortError(const QString &port, int code, const QString &description, Cause cause)
    : std::runtime_error((cause == NotSelected ? QStringLiteral("%1: %2").arg(port, description)
                                               : QStringLiteral("Serial port %1: error %2, %3")
                                                     .arg(port)
                                                     .arg(code)
                                                     .arg(description))
                             .toStdString()),
      m_port(port), m_code(code), m_description(description), m_cause(cause)
{
}

} // namespace adapter
