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
    return details(
        port.description(), port.manufacturer(), port.serialNumber(),
        port.hasVendorIdentifier() ? std::optional(port.vendorIdentifier()) : std::nullopt,
        port.hasProductIdentifier() ? std::optional(port.productIdentifier()) : std::nullopt);
}

QStringList PortNames::details(const QString &description, const QString &manufacturer,
                               const QString &serialNumber, std::optional<quint16> vendor,
                               std::optional<quint16> product)
{
    QStringList details;
    if (!description.isEmpty())
        details << description;
    if (!manufacturer.isEmpty() && !description.contains(manufacturer))
        details << manufacturer;
    if (!serialNumber.isEmpty())
        details << QStringLiteral("serial ") + serialNumber;
    if (vendor && product)
        details << QStringLiteral("USB %1:%2")
                       .arg(*vendor, 4, 16, QLatin1Char('0'))
                       .arg(*product, 4, 16, QLatin1Char('0'))
                       .toUpper();
    return details;
}

} // namespace adapter
