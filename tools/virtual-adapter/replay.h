// A recorded trace as the adapter's bus. When a search starts the trace's first frame is at
// search time 0 and every later one at its recorded offset (scaled by the speed); the adapter
// holds one record per identifier it has received since, as the hardware would.
//
// The file is streamed: the bus reads frames as the search time reaches them and keeps only
// the records a block can carry, so its memory does not grow with the trace. A new search, or
// a settings command that changes what the adapter takes, reads the trace again from the start
// up to the current search time.
#pragma once

#include "bus.h"
#include "trace.h"

#include <map>
#include <optional>
#include <string>

namespace va {

struct ReplayOptions
{
    // Play the trace again after its last frame, a pass later; a pass is the trace's length
    // plus the gap between its first two frames (at least 1 ms).
    bool loop = false;
    double speed = 1.0; // 2 plays twice as fast
};

class ReplayBus final : public Bus
{
public:
    // `summary` is what checkTrace() found in the file at `path`.
    ReplayBus(const std::string &path, const TraceSummary &summary, ReplayOptions options);

    void restart() override { stale_ = true; }
    std::vector<Record> records(Millis elapsed, const Acceptance &acceptance,
                                std::size_t limit) override;

private:
    struct Pending
    {
        TraceFrame frame;
        std::uint64_t atUs; // trace time, counting passes
    };

    void startOver();
    void advance(std::uint64_t untilUs);
    bool readNext(std::uint64_t untilUs);
    void skipWholePasses(std::uint64_t untilUs);
    void receive(const TraceFrame &frame);

    TraceReader reader_;
    bool readable_;
    ReplayOptions options_;
    std::uint64_t lastOffsetUs_;
    std::uint64_t passUs_;

    bool stale_ = true;
    Acceptance acceptance_;
    std::size_t limit_ = 0;
    std::uint64_t positionUs_ = 0; // frames up to here have been received
    std::uint64_t passStartUs_ = 0;
    std::size_t passes_ = 0;     // passes completed
    bool passHadFrames_ = false; // the current pass has read a frame
    std::optional<Pending> next_;
    bool ended_ = false;
    // The lowest `limit_` identifiers received that the acceptance lets through. One that is
    // pushed out can never come back: every identifier in the table stays below it.
    std::map<std::uint32_t, Record> held_;
    // Counts that one whole pass adds, known once the first pass is over (with --loop).
    std::optional<std::map<std::uint32_t, std::uint16_t>> perPass_;
};

} // namespace va
