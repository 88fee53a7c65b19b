// The CAN bus behind the virtual adapter, seen the way the adapter sees it: which frames it has
// received since a search started. A bus answers "what records do you hold at search time t";
// the engine turns those into capture blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace va {

using Millis = std::uint64_t;

// What the adapter takes from the bus: the identifier range and the identifier mode of the last
// settings command.
struct Acceptance
{
    std::uint32_t min = 0;
    std::uint32_t max = 0x7FF;
    bool extended = false;

    bool operator==(const Acceptance &) const = default;
};

// One record of a capture block: the last frame received with an identifier, and how many
// frames with it arrived since the search started.
struct Record
{
    std::uint32_t id = 0;
    std::uint8_t rtr = 0;
    std::uint8_t len = 0;
    std::array<std::uint8_t, 8> data{};
    std::uint16_t count = 0;
};

inline constexpr std::uint16_t kMaxCount = 0xFFFF;

class Bus
{
public:
    virtual ~Bus() = default;
    // A search starts: nothing received before it counts.
    virtual void restart() = 0;
    // The records the adapter holds `elapsed` ms into the search: one per identifier received
    // so far that the acceptance lets through, in identifier order, at most `limit`.
    virtual std::vector<Record> records(Millis elapsed, const Acceptance &acceptance,
                                        std::size_t limit) = 0;
};

// One frame of the simulated bus.
struct FrameSpec
{
    std::uint32_t id = 0;
    std::uint8_t rtr = 0;
    std::uint8_t len = 0;
    std::array<std::uint8_t, 8> data{};
    std::uint32_t periodMs = 100;            // received every periodMs, first at periodMs
    std::optional<std::uint16_t> fixedCount; // when set: always listed with exactly this count
};

// A handful of frames with fixed periods or fixed counts. Identifiers up to 7FF count as 11-bit
// frames, so they are listed in both modes.
class SimulatedBus final : public Bus
{
public:
    // Length of one presence window of a changing bus.
    static constexpr Millis kChangeWindowMs = 1500;

    // With `changing`, frames come and go in windows of kChangeWindowMs.
    SimulatedBus(std::vector<FrameSpec> frames, bool changing);

    void restart() override {}
    std::vector<Record> records(Millis elapsed, const Acceptance &acceptance,
                                std::size_t limit) override;

private:
    std::uint16_t countAt(std::size_t index, Millis elapsed) const;

    std::vector<FrameSpec> frames_;
    std::vector<std::size_t> byId_; // indexes of frames_ in identifier order
    bool changing_;
};

std::vector<FrameSpec> defaultBus();

} // namespace va
