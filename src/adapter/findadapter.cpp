#include "findadapter.h"

#include "link/discovery.h"
#include "link/exchange.h"

#include <QSerialPort>
#include <algorithm>

namespace adapter {

QString notFoundText(const FoundAdapter &found)
{
    if (!found.anyPort)
        return QStringLiteral("no adapter found: no serial ports");
    QStringList why;
    for (const PassedOver &port : found.passedOver)
        why << QStringLiteral("%1: %2").arg(portDescription(port.name, port.info), port.why);
    return QStringLiteral("no adapter found: ") + why.join(u"; ");
}

bool everyPortFailed(const FoundAdapter &found)
{
    return !found.passedOver.isEmpty() &&
           std::all_of(found.passedOver.begin(), found.passedOver.end(),
                       [](const PassedOver &port) { return port.portFailed; });
}

QString portDescription(const QString &name, const PortInfo &info)
{
    QStringList parts{name};
    if (!info.device.isEmpty() && info.device != name)
        parts.first() += QStringLiteral(" = ") + info.device;
    parts += info.details;
    return parts.join(QStringLiteral(", "));
}

QString passedOverBecause(const PortError &error, const PortInfo &info)
{
    if (error.held())
        return QStringLiteral("held by another program");
    if (error.code() == QSerialPort::PermissionError)
        return QStringLiteral("permission denied: add your user to the group that owns the "
                              "device, e.g. %1, then log in again")
            .arg(info.group.isEmpty() || info.group == QLatin1String("root")
                     ? QStringLiteral("dialout")
                     : info.group);
    return QStringLiteral("failed: ") + error.description();
}

Task<FoundAdapter> findAdapter(PortProvider &ports, QString portList,
                               std::function<void(int position, const ProbeResult &)> answered)
{
    FoundAdapter found;
    PortTable table;
    table.fill(portList);
    for (int position = 1; position <= PortTable::Size && table.at(position) > 0; ++position) {
        found.anyPort = true;
        const QString name = portName(table.at(position));
        const PortInfo info = ports.portInfo(name);
        QString why;
        bool portFailed = false;
        if (!info.serialHardware) {
            // Nothing is sent to a device that is not there.
            why = QStringLiteral("no serial hardware behind it, not probed");
        } else {
            try {
                const ProbeResult answer = co_await probe(ports, name);
                if (answer.outcome == ProbeResult::Outcome::Adapter) {
                    found.position = position;
                    found.name = name;
                    found.info = info;
                    found.answer = answer;
                    if (answered)
                        answered(position, answer);
                } else if (answer.outcome == ProbeResult::Outcome::OtherAnswer) {
                    why = QStringLiteral("an answer that is not the adapter's");
                } else {
                    why = QStringLiteral("no answer");
                }
            } catch (const PortError &e) {
                // A port that is missing, held elsewhere or breaks off is passed over.
                why = passedOverBecause(e, info);
                portFailed = true;
            }
        }
        if (!why.isEmpty())
            found.passedOver.append({name, info, why, portFailed});
    }
    co_return found;
}

} // namespace adapter
