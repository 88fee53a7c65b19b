#pragma once

#include "capture/captureblock.h"
#include "launch/launchlist.h"
#include "link/protocol.h"
#include "link/serialport.h"
#include "link/task.h"

#include <QByteArray>
#include <QList>
#include <functional>

// Every conversation with the adapter, one coroutine each: typed inputs in, a
// typed result out. They send the bytes, wait and read; what a result means to
// the operator (messages, cues, controls) is up to the face that asked. Each
// opens the port for itself and closes it on every path; a port that fails
// throws PortError, and a program that ends meanwhile WaitCancelled.
namespace adapter {

// Discovery's probe of one port.
struct ProbeResult
{
    enum class Outcome { NoAnswer, OtherAnswer, Adapter };
    Outcome outcome = Outcome::NoAnswer;
    quint8 bitRateCode = 0; // as the adapter reports it; see bitRateText()
    bool launched = false;
    bool listening = false;
};
Task<ProbeResult> probe(PortProvider &ports, QString port);

// The settings command (start or stop a search, bit rate, listening mode).
enum class SettingsReply {
    NoReply,
    SearchStarted,
    SearchStopped,
    BitRateSet,
    ListeningOn,
    ListeningOff,
    Other
};
Task<SettingsReply> sendSettings(PortProvider &ports, QString port, QByteArray message);

// One capture poll: the announcement, the capture request, the block into `buffer`.
struct PollResult
{
    enum class Kind {
        NoAnnouncement, // nothing within 2000 ms
        NotAnnounced,   // a reply that is not an announcement
        NoBlock,        // announced, but no block followed
        Oversized,      // more than the buffer holds: read and dropped
        Data,
        Stopped,
        Overload,
        Unknown // a block whose status is none of the above
    };
    Kind kind = Kind::NoAnnouncement;
    int announcedSize = 0; // record bytes announced; kept when one came
};
Task<PollResult> poll(PortProvider &ports, QString port, capture::CaptureBuffer &buffer);

// The launch request with the list, and the stop request, which share their
// exchange: the request, then for a launch the list once the adapter asks for it.
struct LaunchRequest
{
    quint8 code = code::LaunchRequest; // or code::StopLaunch
    quint8 listCode = code::ListStandard;
    launch::LaunchBuffer list{};
    quint8 listLength = 0; // bytes of `list` in use, as announced with the request
};
struct ListResult
{
    enum class Kind {
        NoReply,     // no answer to the request
        Ignored,     // an answer that asks for no list
        ListNoReply, // the list was sent, no confirmation came
        ListRefused, // the list was sent and something else came back
        Launched
    };
    Kind kind = Kind::NoReply;
    // The last answer read was the stop confirmation, whether to the request
    // or, after a list, in place of the launch confirmation.
    bool stopped = false;
};
Task<ListResult> sendList(PortProvider &ports, QString port, LaunchRequest request);

// The read-back of the adapter's launch list.
struct ReadBackResult
{
    enum class Kind {
        NoReply, // no answer to the request
        Refused, // an answer that is not the list's size
        NoData,  // the size came, the list did not
        Data
    };
    Kind kind = Kind::NoReply;
    int size = 0;                // the size the adapter announced
    launch::LaunchBuffer list{}; // its first bytes, as many as the buffer holds
    int kept = 0;
};
// `accepted` is told the size once the adapter has announced it and the
// transfer is asked for, before the list comes.
Task<ReadBackResult> readBack(PortProvider &ports, QString port, quint8 code = code::ReadBack,
                              std::function<void(int size)> accepted = {});

} // namespace adapter
