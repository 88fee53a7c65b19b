#pragma once

#include <QtGlobal>

// The adapter's protocol in one table: what the host sends after the preamble,
// and the pairs of bytes the adapter answers with.
namespace adapter {

constexpr quint8 Preamble0 = 0xE1;
constexpr quint8 Preamble1 = 0xC1;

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

// The first two bytes of a reply.
struct ReplyPair
{
    quint8 first = 0;
    quint8 second = 0;
    friend constexpr bool operator==(ReplyPair, ReplyPair) = default;
};

namespace reply {
constexpr ReplyPair ProbeAnswer{0xF0, 0x0F}; // then bit-rate code, launched, listening
constexpr ReplyPair SearchStarted{0xED, 0xDD};
constexpr ReplyPair Stopped{0xF1, 0x1F}; // a stop report: search stopped
constexpr ReplyPair BitRateSet{0xCA, 0xFA};
constexpr ReplyPair ListeningOn{0x03, 0x05};
constexpr ReplyPair ListeningOff{0x05, 0x03};
constexpr ReplyPair Announcement{0x00, 0xFF}; // then the block's size, high byte first
constexpr ReplyPair DataBlock{0xFF, 0x00};    // a capture block's status: records follow
constexpr ReplyPair Overload{0xF2, 0x2F};     // a capture block's status: buffer overloaded
constexpr ReplyPair SendList{0x0D, 0x0D};     // the launch request taken: the list may follow
constexpr ReplyPair Launched{0x0D, 0x0A};
constexpr ReplyPair LaunchStopped{0x09, 0x09};
constexpr ReplyPair ReadBackSize{0x0D, 0x0B}; // then the list's size in bytes
} // namespace reply

} // namespace adapter
