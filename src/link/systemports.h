#pragma once

#include "serialport.h"

#include <QStringList>
#include <optional>

namespace adapter {

// The ports of the system the program runs on: its port names (PortNames) and
// its port, TtyPort on Unix, QtSerialPort on Windows. Given paths, a listing
// lists exactly those devices (Unix), as the command line asks; given none,
// the system's serial devices.
class SystemPorts final : public PortProvider
{
public:
    explicit SystemPorts(std::optional<QStringList> paths = std::nullopt)
        : m_paths(std::move(paths))
    {
    }

    // The devices the next listing lists; none: the system's own.
    void setPaths(std::optional<QStringList> paths) { m_paths = std::move(paths); }

    QString portListText() override;
    std::unique_ptr<SerialPort> createPort() override;
    PortInfo portInfo(const QString &name) override;

private:
    std::optional<QStringList> m_paths;
};

} // namespace adapter
