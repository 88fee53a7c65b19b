// Command-line options of the virtual adapter.
#pragma once

#include "engine.h"
#include "replay.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace va {

struct Options
{
    Config config;
    bool pace = false;
    int replyDelayMs = 0; // every reply held back this long before its first byte
    // With --reply-delay-on: only the replies to these steps are held back.
    std::array<bool, kStepCount> delayedSteps{};
    std::string logFile;
    std::string receivedLogFile; // every byte the host sends, as it arrives
    bool help = false;
    std::string replayFile; // replay this trace instead of the simulated bus
    ReplayOptions replay;
};

// Parses the arguments (without the program name). On failure returns nullopt and sets error.
std::optional<Options> parseOptions(const std::vector<std::string> &args, std::string &error);

// Parses one --frame value: ID:RTR:LEN:DATAHEX:PERIOD_MS or ID:RTR:LEN:DATAHEX:count=N.
std::optional<FrameSpec> parseFrame(const std::string &text, std::string &error);

std::string usage();

} // namespace va
