#include "portnames.h"

#include "lockfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace adapter {

QString PortNames::list(const std::optional<QStringList> &given)
{
    // Listing every port walks the kernel's descriptions of all its ttys (thousands of
    // files); given the devices, Linux looks at just theirs.
#ifdef Q_OS_LINUX
    const QList<QSerialPortInfo> available =
        given ? QList<QSerialPortInfo>() : QSerialPortInfo::availablePorts();
#else
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
#endif
    QStringList paths;
    if (given) {
        paths = *given;
    } else {
        for (const QSerialPortInfo &port : available)
            paths << port.systemLocation();
        std::sort(paths.begin(), paths.end());
    }
    QList<PortInfo> ports;
    QList<Opening> opened;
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
#ifdef Q_OS_LINUX
        if (given)
            port.details = detailsOfDevice(real);
#endif
        ports << port;
        opened << Opening{QFile::encodeName(path), lockFilePaths(path)};
    }
    listed() = ports;
    openings() = opened;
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

QList<PortNames::Opening> &PortNames::openings()
{
    static QList<Opening> ports;
    return ports;
}

PortNames::Opening PortNames::opening(const QString &name)
{
    // Listed together with listed(): a name device() knows has its opening.
    if (device(name).isEmpty())
        return {};
    return openings().value(name.mid(3).toInt() - 1);
}

QStringList PortNames::detailsOfDevice(const QString &device, const QString &ttyClass)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return {};
    QString node = device.mid(5);
    node.replace(u'/', u'!');
    // The tty's device, then up its parents to the USB device that has the ids.
    QString dir = QFileInfo(ttyClass + u'/' + node + QStringLiteral("/device")).canonicalFilePath();
    const auto text = [&dir](const char *name) {
        QFile file(dir + u'/' + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                              : QString();
    };
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        bool vendorOk = false, productOk = false;
        const quint16 vendor = text("idVendor").toUShort(&vendorOk, 16);
        const quint16 product = text("idProduct").toUShort(&productOk, 16);
        if (vendorOk && productOk)
            return details(text("product"), text("manufacturer"), text("serial"), vendor, product);
        dir = QFileInfo(dir).path();
    }
    return {};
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
