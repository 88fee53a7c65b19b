#include "portnames.h"

#include <QSerialPortInfo>

namespace adapter {

QList<PortInfo> &PortNames::listed()
{
    static QList<PortInfo> ports;
    return ports;
}

PortInfo PortNames::info(const QString &name)
{
    const QString path = device(name);
    for (const PortInfo &port : listed()) {
        if (port.device == path)
            return port;
    }
    return {path, {}, {}, true};
}

QStringList PortNames::detailsOf(const QSerialPortInfo &port)
{
    QStringList details;
    if (!port.description().isEmpty())
        details << port.description();
    if (!port.manufacturer().isEmpty() && !port.description().contains(port.manufacturer()))
        details << port.manufacturer();
    if (!port.serialNumber().isEmpty())
        details << QStringLiteral("serial ") + port.serialNumber();
    if (port.hasVendorIdentifier() && port.hasProductIdentifier())
        details << QStringLiteral("USB %1:%2")
                       .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                       .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'))
                       .toUpper();
    return details;
}

} // namespace adapter
