#include "portnames.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace adapter {

QString PortNames::list(const std::optional<QStringList> &given)
{
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    QStringList paths;
    if (given) {
        paths = *given;
    } else {
        for (const QSerialPortInfo &port : available)
            paths << port.systemLocation();
        std::sort(paths.begin(), paths.end());
    }
    QList<PortInfo> ports;
    for (const QString &path : paths) {
        // A link such as /dev/serial/by-id/... names the device it points to.
        const QFileInfo file(path);
        const QString real = file.exists() ? file.canonicalFilePath() : path;
        PortInfo port{path, {}, file.exists() ? file.group() : QString(), hasSerialHardware(real)};
        for (const QSerialPortInfo &known : available) {
            if (known.systemLocation() == path || known.systemLocation() == real) {
                port.details = detailsOf(known);
                break;
            }
        }
        ports << port;
    }
    listed() = ports;
    QStringList names;
    for (qsizetype i = 1; i <= paths.size(); ++i)
        names << QStringLiteral("COM%1").arg(i);
    return names.join(u',');
}

QString PortNames::device(const QString &name)
{
    if (!name.startsWith(QLatin1String("COM")))
        return {};
    bool ok = false;
    const int i = name.mid(3).toInt(&ok);
    if (!ok || i < 1 || i > listed().size())
        return {};
    return listed().at(i - 1).device;
}

bool PortNames::hasSerialHardware(const QString &device, const QString &ttyClass)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return true;
    // The kernel names nested devices with '!' (pts/3 would be pts!3).
    QString node = device.mid(5);
    node.replace(u'/', u'!');
    QFile type(ttyClass + u'/' + node + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true;
    bool ok = false;
    const int uart = type.readAll().trimmed().toInt(&ok);
    return !ok || uart != 0; // 0: PORT_UNKNOWN
}

} // namespace adapter
