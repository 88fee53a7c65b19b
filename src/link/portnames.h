#pragma once

#include "serialport.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QSerialPortInfo;

namespace adapter {

// Port names as the operator sees them. On Windows they are the system's own
// (COM3). Elsewhere the i-th device of the last listing is called COM<i>: the
// listing is the paths it was given, or, given none, the serial devices the
// system lists, sorted by location.
class PortNames
{
public:
    // Lists the ports anew and returns their names ("COM1,COM2"). `paths`
    // are the devices to list; without them, the system's own. Windows
    // always lists the system's ports.
    static QString list(const std::optional<QStringList> &paths);
    // The device that opening `name` opens; empty when the name is unknown.
    static QString device(const QString &name);
    // What the last listing found out about `name`.
    static PortInfo info(const QString &name);

    // What opening `name` needs, looked up when the ports were listed rather than at
    // every exchange (Unix): the device's path as the system takes it, and where the
    // lock file of a program that holds the port would be. Empty when the name is unknown.
    struct Opening
    {
        QByteArray device;
        QByteArrayList lockFiles;
    };
    static Opening opening(const QString &name);

    // False for a serial core port whose UART type is unknown (a /dev/ttyS*
    // with no UART behind it); true for anything else, pseudo-terminals and
    // USB bridges included. `ttyClass` is where the kernel describes ttys.
    static bool hasSerialHardware(const QString &device,
                                  const QString &ttyClass = QStringLiteral("/sys/class/tty"));

    // Linux: the details of one device (as detailsOf() words them), read where the kernel
    // describes its USB device (`ttyClass`/<node>/device and up), without listing every
    // port of the system.
    static QStringList detailsOfDevice(const QString &device,
                                       const QString &ttyClass = QStringLiteral("/sys/class/tty"));

private:
    static QList<PortInfo> &listed();
    static QList<Opening> &openings(); // Unix: one for each port of listed()
    // Description, manufacturer, serial number and USB ids, as far as known.
    static QStringList detailsOf(const QSerialPortInfo &port);
    static QStringList details(const QString &description, const QString &manufacturer,
                               const QString &serialNumber, std::optional<quint16> vendor,
                               std::optional<quint16> product);
};

} // namespace adapter
