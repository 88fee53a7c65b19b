#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace va {

namespace {

constexpr std::array<const char *, kStepCount> kStepNames = {
    "probe", "command",          "announce",          "block", "launch-request", "list-transfer",
    "stop",  "readback-request", "readback-transfer",
};

std::size_t messageLength(std::uint8_t code, std::optional<std::size_t> pendingList)
{
    switch (code) {
    case 0xF1: // probe
    case 0x0F: // capture request
    case 0x09: // stop launch
    case 0x0B: // read-back request
        return 3;
    case 0x0D: // launch request + list length
    case 0x11: // read-back transfer + command code
        return 4;
    case 0xEE:
    case 0xFE:
    case 0x03:
    case 0x05:
        return 12;
    case 0x0E: // settings with the bit-rate code
        return 13;
    case 0x0A:
    case 0x0C: // list transfer, only right after a launch request
        return pendingList ? 3 + *pendingList : 0;
    default:
        return 0;
    }
}

std::uint32_t be32(std::span<const std::uint8_t> b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

} // namespace

const char *stepName(Step step)
{
    return kStepNames[static_cast<std::size_t>(step)];
}

std::optional<Step> stepFromName(const std::string &name)
{
    for (std::size_t i = 0; i < kStepCount; ++i) {
        if (name == kStepNames[i]) {
            return static_cast<Step>(i);
        }
    }
    return std::nullopt;
}

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string s;
    s.reserve(bytes.size() * 3);
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += buf;
    }
    return s;
}

Engine::Engine(Config config, Millis now)
    : Engine(config, std::make_unique<SimulatedBus>(config.frames, config.changing), now)
{
}

Engine::Engine(Config config, std::unique_ptr<Bus> bus, Millis now)
    : cfg_(std::move(config)), bus_(std::move(bus)), start_(now), bitrate_(cfg_.bitrate),
      launchFlag_(cfg_.launchFlag), listenFlag_(cfg_.listenFlag)
{
}

void Engine::receive(std::span<const std::uint8_t> bytes, Millis now)
{
    if (bytes.empty() || vanished_) {
        return;
    }
    if (in_.empty()) {
        inSince_ = now;
    }
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    processInput(now);
}

void Engine::hostOpened(Millis now)
{
    if (!openCount_) {
        return;
    }
    ++*openCount_;
    awaitingFlush_ = true;
    openedAt_ = now;
}

void Engine::hostClosed()
{
    if (openCount_ && *openCount_ > 0) {
        --*openCount_;
    }
}

bool Engine::mayAnnounce(Millis now) const
{
    if (!openCount_) {
        return true;
    }
    return *openCount_ > 0 && !(awaitingFlush_ && now < openedAt_ + kNoFlushWaitMs);
}

void Engine::hostFlushed(Millis now)
{
    in_.clear();
    pendingListLen_.reset();
    quietUntilFlush_ = false;
    if (openCount_) {
        // The first flush after an open is the host discarding what came before: the
        // announcement follows it. Later ones (the host closing) change nothing.
        if (awaitingFlush_ && searching_) {
            nextAnnounceAt_ = now + kSettleAfterFlushMs;
        }
        awaitingFlush_ = false;
        return;
    }
    // The last announcement stays answerable: a host that asks for a block has seen it.
    if (announced_ && now - announcedAt_ <= kFlushRaceMs) {
        if (searching_) {
            nextAnnounceAt_ = now + kAfterRaceWaitMs;
        }
        return;
    }
    if (searching_) {
        nextAnnounceAt_ = now + kSettleAfterFlushMs;
    }
}

void Engine::tick(Millis now)
{
    if (vanished_) {
        return;
    }
    if (!in_.empty() && now - inSince_ >= kPartialTimeoutMs) {
        in_.clear();
        pendingListLen_.reset();
    }
    if (searching_ && !quietUntilFlush_ && in_.empty() && mayAnnounce(now) &&
        now >= nextAnnounceAt_) {
        announce(now);
    }
}

std::optional<Millis> Engine::nextWake() const
{
    std::optional<Millis> wake;
    if (vanished_) {
        return wake;
    }
    if (!in_.empty()) {
        wake = inSince_ + kPartialTimeoutMs;
    }
    if (searching_ && !quietUntilFlush_ && !cfg_.silent && (!openCount_ || *openCount_ > 0)) {
        Millis at = nextAnnounceAt_;
        if (openCount_ && awaitingFlush_) {
            at = std::max(at, openedAt_ + kNoFlushWaitMs);
        }
        wake = wake ? std::min(*wake, at) : at;
    }
    return wake;
}

std::vector<std::uint8_t> Engine::takeOutput()
{
    return std::exchange(out_, {});
}

void Engine::outputSent(Millis now)
{
    if (searching_) {
        nextAnnounceAt_ = std::max(nextAnnounceAt_, now + cfg_.announceIntervalMs);
    }
}

std::vector<std::string> Engine::takeLog()
{
    return std::exchange(log_, {});
}

void Engine::processInput(Millis now)
{
    std::size_t pos = 0;
    while (pos < in_.size() && !vanished_) {
        const std::size_t avail = in_.size() - pos;
        if (in_[pos] != kPre0) {
            ++pos; // resynchronise on the next preamble
            continue;
        }
        if (avail < 2) {
            break;
        }
        if (in_[pos + 1] != kPre1) {
            ++pos;
            continue;
        }
        if (avail < 3) {
            break;
        }
        const std::uint8_t code = in_[pos + 2];
        const std::size_t need = messageLength(code, pendingListLen_);
        if (need == 0) {
            ++pos;
            continue;
        }
        if (avail < need) {
            break;
        }
        const std::vector<std::uint8_t> msg(in_.begin() + static_cast<std::ptrdiff_t>(pos),
                                            in_.begin() + static_cast<std::ptrdiff_t>(pos + need));
        pos += need;
        handleMessage(code, msg, now);
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, in_.size())));
    if (!in_.empty() && pos > 0) {
        inSince_ = now;
    }
}

void Engine::handleMessage(std::uint8_t code, std::span<const std::uint8_t> msg, Millis now)
{
    quietUntilFlush_ = false; // a new request: the host has finished with the last reply
    const std::optional<std::size_t> listLen = std::exchange(pendingListLen_, std::nullopt);

    switch (code) {
    case 0xF1:
        reply(Step::Probe, {0xF0, 0x0F, bitrate_, launchFlag_, listenFlag_}, now);
        break;
    case 0xEE:
    case 0xFE:
    case 0x0E:
    case 0x03:
    case 0x05:
        handleSettings(code, msg, now);
        break;
    case 0x0F:
        if (searching_ && announced_) {
            sendBlock(now);
        }
        break;
    case 0x0D:
        pendingListLen_ = msg[3];
        reply(Step::LaunchRequest, {0x0D, 0x0D}, now);
        break;
    case 0x0A:
    case 0x0C:
        if (cfg_.refuseList) {
            reply(Step::ListTransfer, {0x0D, 0x0E}, now);
        } else {
            list_.assign(msg.begin() + 3, msg.begin() + 3 + static_cast<std::ptrdiff_t>(*listLen));
            launchFlag_ = 1;
            reply(Step::ListTransfer, {0x0D, 0x0A}, now);
        }
        break;
    case 0x09:
        launchFlag_ = 0;
        reply(Step::Stop, {0x09, 0x09}, now);
        break;
    case 0x0B:
    case 0x11: {
        const std::size_t size =
            cfg_.readbackSize ? static_cast<std::size_t>(*cfg_.readbackSize) : list_.size();
        const auto s = static_cast<std::uint8_t>(std::min<std::size_t>(size, 255));
        if (code == 0x0B) {
            reply(Step::ReadbackRequest, {0x0D, 0x0B, s}, now);
        } else {
            std::vector<std::uint8_t> bytes(s, 0);
            std::copy_n(list_.begin(), std::min<std::size_t>(s, list_.size()), bytes.begin());
            reply(Step::ReadbackTransfer, std::move(bytes), now);
        }
        break;
    }
    default:
        break;
    }
}

void Engine::handleSettings(std::uint8_t code, std::span<const std::uint8_t> msg, Millis now)
{
    filterMin_ = be32(msg.subspan(3, 4));
    filterMax_ = be32(msg.subspan(7, 4));
    const bool withBitrate = code == 0x0E;
    extended_ = msg[withBitrate ? 12 : 11] != 0;

    switch (code) {
    case 0xEE:
        searching_ = true;
        searchStart_ = now;
        bus_->restart();
        blocksSent_ = 0;
        announced_.reset();
        nextAnnounceAt_ = now + cfg_.announceIntervalMs;
        reply(Step::Command, {0xED, 0xDD}, now);
        break;
    case 0xFE:
        searching_ = false;
        announced_.reset();
        reply(Step::Command, {0xF1, 0x1F}, now);
        break;
    case 0x0E:
        bitrate_ = msg[11];
        reply(Step::Command, {0xCA, 0xFA}, now);
        break;
    case 0x03:
        listenFlag_ = 1;
        reply(Step::Command, {0x03, 0x05}, now);
        break;
    default: // 0x05
        listenFlag_ = 0;
        reply(Step::Command, {0x05, 0x03}, now);
        break;
    }
}

std::vector<std::uint8_t> Engine::records(Millis now)
{
    const std::size_t limit = extended_ ? 43 : 50;
    const std::vector<Record> held =
        bus_->records(now - searchStart_, {filterMin_, filterMax_, extended_}, limit);
    std::vector<std::uint8_t> out;
    out.reserve(held.size() * (extended_ ? 16 : 14));
    for (const Record &r : held) {
        if (extended_) {
            out.push_back(static_cast<std::uint8_t>(r.id >> 24));
            out.push_back(static_cast<std::uint8_t>(r.id >> 16));
        }
        out.push_back(static_cast<std::uint8_t>(r.id >> 8));
        out.push_back(static_cast<std::uint8_t>(r.id));
        out.push_back(r.rtr);
        out.push_back(r.len);
        for (std::size_t b = 0; b < 8; ++b) {
            out.push_back(b < r.len ? r.data[b] : 0);
        }
        out.push_back(static_cast<std::uint8_t>(r.count >> 8));
        out.push_back(static_cast<std::uint8_t>(r.count));
    }
    return out;
}

void Engine::announce(Millis now)
{
    std::vector<std::uint8_t> recs = records(now);
    if (cfg_.announceSize) {
        const auto size = static_cast<std::size_t>(*cfg_.announceSize);
        std::vector<std::uint8_t> sized(size, 0);
        for (std::size_t i = 0; i < size && !recs.empty(); ++i) {
            sized[i] = recs[i % recs.size()];
        }
        recs = std::move(sized);
    }
    announcedExtra_ = cfg_.announceExtra;
    const std::size_t announcedSize =
        std::min<std::size_t>(recs.size() + static_cast<std::size_t>(announcedExtra_), 0xFFFF);
    announced_ = std::move(recs);
    announcedAt_ = now;
    nextAnnounceAt_ = now + std::max(cfg_.announceIntervalMs, cfg_.requestWaitMs);
    reply(Step::Announce,
          {0x00, 0xFF, static_cast<std::uint8_t>(announcedSize >> 8),
           static_cast<std::uint8_t>(announcedSize)},
          now);
}

void Engine::sendBlock(Millis now)
{
    ++blocksSent_;
    std::vector<std::uint8_t> block{0xFF, 0x00};
    bool stops = false;
    if (blocksSent_ == cfg_.stopOnBlock) {
        block = {0xF1, 0x1F};
        stops = true;
    } else if (blocksSent_ == cfg_.overloadOnBlock) {
        block = {0xF2, 0x2F};
    }
    block.insert(block.end(), announced_->begin(), announced_->end());
    announced_.reset();
    nextAnnounceAt_ = now + cfg_.announceIntervalMs;
    reply(Step::Block, std::move(block), now);
    if (announcedExtra_ > 0) {
        quietUntilFlush_ = true; // the host still waits for bytes that never come
    }
    if (stops) {
        searching_ = false;
    }
}

void Engine::reply(Step step, std::vector<std::uint8_t> bytes, Millis now)
{
    if (cfg_.silent) {
        return;
    }
    switch (cfg_.faults[static_cast<std::size_t>(step)]) {
    case Fault::None:
        break;
    case Fault::Silent:
        bytes.clear();
        quietUntilFlush_ = true;
        break;
    case Fault::Short:
        if (!bytes.empty()) {
            bytes.pop_back();
        }
        quietUntilFlush_ = true;
        break;
    case Fault::BadPair:
        if (bytes.size() >= 2) {
            bytes[0] = 0x12;
            bytes[1] = 0x34;
        }
        break;
    case Fault::Vanish:
        bytes.resize(bytes.size() / 2);
        vanished_ = true;
        break;
    }
    if (bytes.empty() && cfg_.faults[static_cast<std::size_t>(step)] == Fault::Silent) {
        return;
    }
    std::string line = std::to_string(now - start_);
    line += ' ';
    line += stepName(step);
    if (!bytes.empty()) {
        line += ' ';
        line += hexBytes(bytes);
    }
    log_.push_back(std::move(line));
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

} // namespace va
