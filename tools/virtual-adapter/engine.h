// Protocol engine of the virtual adapter: the adapter's side of the serial protocol over a CAN
// bus (a small simulated one, or a recorded trace). Bytes go in, bytes come out, time is passed
// in by the caller; the engine does no I/O of its own (a replayed trace reads its file), so it
// can be driven by the pty loop or directly by tests.
#pragma once

#include "bus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace va {

// The exchanges whose replies can be tampered with.
enum class Step {
    Probe,
    Command,
    Announce,
    Block,
    LaunchRequest,
    ListTransfer,
    Stop,
    ReadbackRequest,
    ReadbackTransfer,
};
inline constexpr std::size_t kStepCount = 9;

enum class Fault {
    None,
    Silent,  // no reply at all
    Short,   // all but the last byte, then nothing more for this exchange
    BadPair, // first two bytes replaced by 12 34, length unchanged
    Vanish,  // first half of the reply, then the adapter goes away
};

struct Config
{
    std::uint8_t bitrate = 2;
    std::uint8_t launchFlag = 0;
    std::uint8_t listenFlag = 1;
    // The simulated bus, when the engine is not given a bus of its own; the caller fills in
    // defaultBus() if none given.
    std::vector<FrameSpec> frames;
    bool changing = false;
    Millis announceIntervalMs = 20;
    // How long an announcement stays open for its capture request before the adapter
    // announces again. A host that opens the port anew (a flush) gets a fresh announcement
    // at once, so this only matters for a host that read an announcement and never asked:
    // a long wait keeps a slow host's request from crossing a second announcement.
    Millis requestWaitMs = 500;

    bool silent = false;
    std::array<Fault, kStepCount> faults{};
    int stopOnBlock = 0;     // 1-based block number of a search that reports F1 1F, 0 = never
    int overloadOnBlock = 0; // likewise for F2 2F
    int announceExtra = 0;
    std::optional<int> announceSize;
    std::optional<int> readbackSize;
    bool refuseList = false;
};

const char *stepName(Step step);
std::optional<Step> stepFromName(const std::string &name);

inline constexpr std::uint8_t kPre0 = 0xE1;
inline constexpr std::uint8_t kPre1 = 0xC1;
inline constexpr std::size_t kMaxRecordBytes = 702;

class Engine
{
public:
    // Time after a host flush before an announcement goes out, so that a host that opened the
    // port to send a command gets its first byte to us before we start announcing.
    static constexpr Millis kSettleAfterFlushMs = 3;
    // Where opens cannot be seen: we only see a host's flush after it has happened, so an
    // announcement written up to kFlushRaceMs before we see it may have reached the host
    // after its flush; the next announcement then waits kAfterRaceWaitMs for the host's
    // request. (The last announcement stays answerable across flushes in any case.)
    static constexpr Millis kFlushRaceMs = 5;
    static constexpr Millis kAfterRaceWaitMs = 100;
    static constexpr Millis kNoFlushWaitMs = 50;
    // A message that stays incomplete this long is dropped (its sender has given up).
    static constexpr Millis kPartialTimeoutMs = 1000;

    // Over the simulated bus of config.frames.
    explicit Engine(Config config, Millis now = 0);
    // Over the given bus; config.frames is not used.
    Engine(Config config, std::unique_ptr<Bus> bus, Millis now = 0);

    // Bytes written by the host.
    void receive(std::span<const std::uint8_t> bytes, Millis now);
    // The host discarded its queues (it does so when it opens and when it closes the port):
    // whatever we had half-parsed belongs to an exchange that is over.
    void hostFlushed(Millis now);
    // Where the caller can see hosts open and close the port, announcements go out only
    // while a host has it open, and after an open only once the host has flushed (or
    // kNoFlushWaitMs later, for a host that does not flush): none can then be thrown away
    // by that flush or arrive on top of a request.
    void trackOpens() { openCount_ = 0; }
    void hostOpened(Millis now);
    void hostClosed();
    // Lets time-driven work happen (block announcements, dropping stale input). The caller
    // should call it only once earlier output has gone out.
    void tick(Millis now);

    std::vector<std::uint8_t> takeOutput();
    // The output taken so far has gone out on the line. Waiting periods count from here, which
    // matters when output is paced at line speed.
    void outputSent(Millis now);
    std::vector<std::string> takeLog(); // one line per reply sent: "<ms> <step> <hex bytes>"
    bool vanished() const { return vanished_; }
    // Latest time by which tick() should run again; nullopt when nothing is timed.
    std::optional<Millis> nextWake() const;

    // State, for the probe answer and for tests.
    bool searching() const { return searching_; }
    std::uint8_t bitrate() const { return bitrate_; }
    std::uint8_t launchFlag() const { return launchFlag_; }
    std::uint8_t listenFlag() const { return listenFlag_; }
    bool extendedMode() const { return extended_; }
    std::uint32_t filterMin() const { return filterMin_; }
    std::uint32_t filterMax() const { return filterMax_; }
    const std::vector<std::uint8_t> &storedList() const { return list_; }

    // Record bytes of the frames the current search has seen by `now`, as a block would carry
    // them (before any announce-size override).
    std::vector<std::uint8_t> records(Millis now);

private:
    void processInput(Millis now);
    void handleMessage(std::uint8_t code, std::span<const std::uint8_t> msg, Millis now);
    void handleSettings(std::uint8_t code, std::span<const std::uint8_t> msg, Millis now);
    void announce(Millis now);
    void sendBlock(Millis now);
    void reply(Step step, std::vector<std::uint8_t> bytes, Millis now);

    Config cfg_;
    std::unique_ptr<Bus> bus_;
    Millis start_;
    std::vector<std::uint8_t> in_;
    Millis inSince_ = 0;
    std::vector<std::uint8_t> out_;
    std::vector<std::string> log_;
    bool vanished_ = false;

    std::uint8_t bitrate_;
    std::uint8_t launchFlag_;
    std::uint8_t listenFlag_;
    std::uint32_t filterMin_ = 0;
    std::uint32_t filterMax_ = 0x7FF;
    bool extended_ = false;

    bool searching_ = false;
    Millis searchStart_ = 0;
    int blocksSent_ = 0;
    Millis nextAnnounceAt_ = 0;
    bool quietUntilFlush_ = false;
    std::optional<std::vector<std::uint8_t>> announced_; // record bytes of the pending block
    Millis announcedAt_ = 0;
    std::optional<int> openCount_; // opens of the port by hosts, where they can be seen
    bool awaitingFlush_ = false;   // a host has opened the port and not yet flushed
    Millis openedAt_ = 0;
    bool mayAnnounce(Millis now) const;
    int announcedExtra_ = 0;

    std::optional<std::size_t> pendingListLen_; // after 0D 0D: length of the list to come
    std::vector<std::uint8_t> list_;
};

std::string hexBytes(std::span<const std::uint8_t> bytes);

} // namespace va
