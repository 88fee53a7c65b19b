#pragma once

#include "protocol.h"

#include <QByteArray>
#include <array>

namespace adapter {

// The settings command: preamble, code, filter minimum and maximum (most
// significant byte first), the bit-rate code with SetBitRate only, mode byte.
QByteArray settingsMessage(quint8 command, const std::array<quint8, 4> &minimum,
                           const std::array<quint8, 4> &maximum, quint8 bitRateCode, bool extended);

} // namespace adapter
