#pragma once

#include <QByteArray>
#include <array>

namespace adapter {

namespace code {
constexpr quint8 Probe = 0xF1;
constexpr quint8 StartSearch = 0xEE;
constexpr quint8 StopSearch = 0xFE;
constexpr quint8 SetBitRate = 0x0E;
constexpr quint8 ListenOn = 0x03;
constexpr quint8 ListenOff = 0x05;
constexpr quint8 CaptureRequest = 0x0F;
constexpr quint8 LaunchRequest = 0x0D;
constexpr quint8 ListExtended = 0x0A;
constexpr quint8 ListStandard = 0x0C;
constexpr quint8 StopLaunch = 0x09;
constexpr quint8 ReadBack = 0x0B;
constexpr quint8 ReadBackTransfer = 0x11;
} // namespace code

// The settings command: preamble, code, filter minimum and maximum (most
// significant byte first), the bit-rate code with SetBitRate only, mode byte.
QByteArray settingsMessage(quint8 command, const std::array<quint8, 4> &minimum,
                           const std::array<quint8, 4> &maximum, quint8 bitRateCode, bool extended);

} // namespace adapter
