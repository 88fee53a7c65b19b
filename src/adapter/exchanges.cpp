#include "exchanges.h"

#include "link/exchange.h"

#include <algorithm>
#include <vector>

namespace adapter {

namespace {

// Reads a reply of n bytes and gives its first two.
Task<ReplyPair> readReply(Exchange &exchange, quint8 *buffer, int n)
{
    co_await exchange.read(buffer, n);
    co_return ReplyPair{buffer[0], buffer[1]};
}

} // namespace

Task<ProbeResult> probe(PortProvider &ports, QString port)
{
    Exchange exchange(ports, port, "probe");
    ProbeResult result;
    co_await exchange.send(Preamble0, Preamble1, code::Probe);
    if (!co_await exchange.waitForReply(200))
        co_return result;
    std::array<quint8, 5> answer{};
    if (co_await readReply(exchange, answer.data(), 5) != reply::ProbeAnswer) {
        result.outcome = ProbeResult::Outcome::OtherAnswer;
        co_return result;
    }
    result.outcome = ProbeResult::Outcome::Adapter;
    result.bitRateCode = answer[2];
    result.launched = answer[3] == 1;
    result.listening = answer[4] == 1;
    co_return result;
}

Task<SettingsReply> sendSettings(PortProvider &ports, QString port, QByteArray message)
{
    Exchange exchange(ports, port, "settings");
    co_await exchange.sendBlock(reinterpret_cast<const quint8 *>(message.constData()),
                                int(message.size()));
    if (!co_await exchange.waitForReply(200))
        co_return SettingsReply::NoReply;
    std::array<quint8, 2> answer{};
    ReplyPair pair = co_await readReply(exchange, answer.data(), 2);
    // During a search the adapter may announce a block after the port was opened and before
    // it read the message: the announcement (and its size) is passed over, and the reply to
    // the message follows it.
    for (int passed = 0; pair == reply::Announcement && passed < 3; ++passed) {
        std::array<quint8, 2> size{};
        co_await exchange.read(size.data(), 2);
        if (!co_await exchange.waitForReply(200))
            co_return SettingsReply::NoReply;
        pair = co_await readReply(exchange, answer.data(), 2);
    }
    if (pair == reply::SearchStarted)
        co_return SettingsReply::SearchStarted;
    if (pair == reply::Stopped)
        co_return SettingsReply::SearchStopped;
    if (pair == reply::BitRateSet)
        co_return SettingsReply::BitRateSet;
    if (pair == reply::ListeningOn)
        co_return SettingsReply::ListeningOn;
    if (pair == reply::ListeningOff)
        co_return SettingsReply::ListeningOff;
    co_return SettingsReply::Other;
}

Task<PollResult> poll(PortProvider &ports, QString port, capture::CaptureBuffer &buffer)
{
    Exchange exchange(ports, port, "poll");
    PollResult result;
    if (!co_await exchange.waitForReply(2000))
        co_return result;
    std::array<quint8, 4> announcement{};
    if (co_await readReply(exchange, announcement.data(), 4) != reply::Announcement) {
        result.kind = PollResult::Kind::NotAnnounced;
        co_return result;
    }
    co_await exchange.send(Preamble0, Preamble1, code::CaptureRequest);
    result.announcedSize = announcement[2] * 256 + announcement[3];
    result.kind = PollResult::Kind::NoBlock;
    if (!co_await exchange.waitForReply(500))
        co_return result;

    const int blockSize = result.announcedSize + 2;
    if (blockSize > capture::CaptureBufferSize) {
        // More than the buffer holds: read it all so the line stays in step,
        // keep nothing of it and treat it like a block that never came.
        std::vector<quint8> discarded(size_t(blockSize), 0);
        co_await exchange.read(discarded.data(), blockSize);
        result.kind = PollResult::Kind::Oversized;
        co_return result;
    }
    const ReplyPair status = co_await readReply(exchange, buffer.data(), blockSize);
    if (status == reply::DataBlock)
        result.kind = PollResult::Kind::Data;
    else if (status == reply::Stopped)
        result.kind = PollResult::Kind::Stopped;
    else if (status == reply::Overload)
        result.kind = PollResult::Kind::Overload;
    else
        result.kind = PollResult::Kind::Unknown;
    co_return result;
}

Task<ListResult> sendList(PortProvider &ports, QString port, LaunchRequest request)
{
    Exchange exchange(ports, port, request.code == code::StopLaunch ? "stop" : "launch");
    ListResult result;
    co_await exchange.send(Preamble0, Preamble1, request.code);
    if (request.code == code::LaunchRequest)
        co_await exchange.send(request.listLength);
    if (!co_await exchange.waitForReply(600))
        co_return result;
    std::array<quint8, 2> answer{};
    ReplyPair pair = co_await readReply(exchange, answer.data(), 2);
    result.kind = ListResult::Kind::Ignored;
    if (pair == reply::SendList) {
        co_await exchange.send(Preamble0, Preamble1, request.listCode);
        co_await exchange.sendBlock(request.list.data(),
                                    std::min<int>(request.listLength, launch::LaunchBufferSize));
        if (!co_await exchange.waitForReply(600)) {
            result.kind = ListResult::Kind::ListNoReply;
        } else {
            pair = co_await readReply(exchange, answer.data(), 2);
            result.kind = pair == reply::Launched ? ListResult::Kind::Launched
                                                  : ListResult::Kind::ListRefused;
        }
    }
    result.stopped = pair == reply::LaunchStopped;
    co_return result;
}

Task<ReadBackResult> readBack(PortProvider &ports, QString port, quint8 code,
                              std::function<void(int size)> accepted)
{
    Exchange exchange(ports, port, "read-back");
    ReadBackResult result;
    co_await exchange.send(Preamble0, Preamble1, code);
    if (!co_await exchange.waitForReply(200))
        co_return result;
    std::array<quint8, 3> answer{};
    if (co_await readReply(exchange, answer.data(), 3) != reply::ReadBackSize) {
        result.kind = ReadBackResult::Kind::Refused;
        co_return result;
    }
    result.size = answer[2];
    co_await exchange.send(Preamble0, Preamble1, code::ReadBackTransfer, code);
    result.kind = ReadBackResult::Kind::NoData;
    if (accepted)
        accepted(result.size);
    if (!co_await exchange.waitForReply(200))
        co_return result;
    // An adapter may announce more than ten entries: the surplus is read and dropped.
    result.kept = std::min(result.size, launch::LaunchBufferSize);
    co_await exchange.read(result.list.data(), result.kept);
    if (result.size > result.kept) {
        std::vector<quint8> surplus(size_t(result.size - result.kept));
        co_await exchange.read(surplus.data(), result.size - result.kept);
    }
    result.kind = ReadBackResult::Kind::Data;
    co_return result;
}

} // namespace adapter
