/*
 * Computes what a simulated CAN bus would have delivered after a given search time. The
 * constructor sorts an index of the frames by identifier; records() walks it, applies the filter
 * and asks countAt() for each count. Counts follow from the elapsed time and, on a changing bus,
 * from a repeatable pattern of silent windows. Nothing is kept between calls, so polls may come at
 * any time and in any order.
 */
#include "bus.h"

#include <algorithm>
#include <numeric>

namespace va {

namespace {

// Deterministic scramble for the presence pattern of a changing bus.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

bool presentInWindow(std::size_t frame, std::uint64_t window)
{
    if (window == 0) {
        return frame % 3 != 2; // every third frame turns up only later
    }
    return mix((std::uint64_t{frame} << 32) ^ window) % 4 != 0;
}

FrameSpec frame(std::uint32_t id, std::uint8_t rtr, std::vector<std::uint8_t> data,
                std::uint32_t periodMs)
{
    FrameSpec f;
    f.id = id;
    f.rtr = rtr;
    f.len = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    f.periodMs = periodMs;
    return f;
}

} // namespace

std::vector<FrameSpec> defaultBus()
{
    return {
        frame(0x123, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 10),
        frame(0x7E8, 0, {0xAA, 0xBB, 0xCC}, 100),
        frame(0x0A0, 0, {}, 1000),
        frame(0x010, 1, {}, 250),
        frame(0x18DAF110, 0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 20),
        frame(0x1FFFFFFF, 0, {0xDE, 0xAD}, 500),
        frame(0x00000800, 0, {0x10, 0x20, 0x30, 0x40}, 50),
    };
}

// The index takes its size from the member frames_, since the parameter has already been moved
// from; frames_ must therefore be declared before byId_.
SimulatedBus::SimulatedBus(std::vector<FrameSpec> frames, bool changing)
    : frames_(std::move(frames)), byId_(frames_.size()), changing_(changing)
{
    std::iota(byId_.begin(), byId_.end(), std::size_t{0});
    std::stable_sort(byId_.begin(), byId_.end(), [this](std::size_t a, std::size_t b) {
        return frames_[a].id < frames_[b].id;
    });
}

std::uint16_t SimulatedBus::countAt(std::size_t index, Millis elapsed) const
{
    const FrameSpec &f = frames_[index];
    if (f.fixedCount) {
        return *f.fixedCount;
    }
    // A period of 0 is raised to 1 ms, which avoids a division by zero.
    const Millis period = std::max<Millis>(f.periodMs, 1);
    Millis count = 0;
    if (!changing_) {
        count = elapsed / period;
    } else {
        // Windows in which the frame is silent freeze its count; two silent windows in a row
        // make the adapter forget the frame, and it starts again from 0 when it comes back.
        int silentRun = 0;
        for (Millis w = 0; w * kChangeWindowMs < elapsed; ++w) {
            if (presentInWindow(index, w)) {
                const Millis from = w * kChangeWindowMs;
                const Millis to = std::min(from + kChangeWindowMs, elapsed);
                // Counts the multiples of the period after from and up to to: with a period of
                // 300, the span from 1000 to 2000 adds 6 - 3 = 3.
                count += to / period - from / period;
                silentRun = 0;
            } else if (++silentRun >= 2) {
                count = 0;
            }
        }
    }
    // Limited before the cast, as a larger count would wrap around.
    return static_cast<std::uint16_t>(std::min<Millis>(count, kMaxCount));
}

std::vector<Record> SimulatedBus::records(Millis elapsed, const Acceptance &acceptance,
                                          std::size_t limit)
{
    std::vector<Record> out;
    for (const std::size_t i : byId_) {
        const FrameSpec &f = frames_[i];
        if (f.id < acceptance.min || f.id > acceptance.max ||
            (!acceptance.extended && f.id > 0x7FF)) {
            continue;
        }
        const std::uint16_t count = countAt(i, elapsed);
        // A fixed count of 0 is still reported.
        if (count == 0 && !f.fixedCount) {
            continue; // not received yet
        }
        // Checked after the filters, so skipped frames use up no room and the lowest identifiers
        // win.
        if (out.size() == limit) {
            break;
        }
        out.push_back({f.id, f.rtr, f.len, f.data, count});
    }
    return out;
}

} // namespace va
