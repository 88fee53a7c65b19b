#pragma once

#include "exchanges.h"

#include <QList>
#include <QString>
#include <functional>

namespace adapter {

// Discovery: every listed port is probed in turn, and the last one whose
// adapter answers is kept.
struct PassedOver
{
    QString name;
    PortInfo info;
    QString why;             // "no answer", "held by another program", ...
    bool portFailed = false; // the port itself failed: held, missing, refused
};
struct FoundAdapter
{
    int position = 0; // in the port table; 0: none answered
    QString name;     // "COM2"
    PortInfo info;
    ProbeResult answer;
    QList<PassedOver> passedOver;
    bool anyPort = false; // the system listed at least one port
};

// Probes the ports of `portList` (the provider's port list text, as listed);
// `answered` is told of each port whose adapter answers, as it answers.
Task<FoundAdapter>
findAdapter(PortProvider &ports, QString portList,
            std::function<void(int position, const ProbeResult &)> answered = {});

// Why a search for the adapter found none: "no adapter found: " and each port passed over
// with its reason, or "no serial ports".
QString notFoundText(const FoundAdapter &found);
// Every port listed failed as a port (held by another program, missing, refused): a port
// error rather than an adapter that is not there.
bool everyPortFailed(const FoundAdapter &found);

// "COM2 = /dev/ttyACM0, CP2102 USB to UART, serial 0001": the device behind a
// port name, for a user who knows the device rather than the name.
QString portDescription(const QString &name, const PortInfo &info);
// Why a port that failed to open was passed over.
QString passedOverBecause(const PortError &error, const PortInfo &info);

} // namespace adapter
