#include "options.h"

#include "digits.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace va {

namespace {

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) {
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == sep) {
        parts.emplace_back();
    }
    return parts;
}

std::optional<unsigned long long> parseNumber(std::string text, int base, unsigned long long max)
{
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    return digitsValue(text, base, max);
}

// A decimal factor such as 2, 0.5 or 1.25.
std::optional<double> parseSpeed(const std::string &text)
{
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if ((whole.empty() && fraction.empty()) || whole.size() > 4 || fraction.size() > 6 ||
        (!whole.empty() && !parseNumber(whole, 10, 9999)) ||
        (!fraction.empty() && !parseNumber(fraction, 10, 999999))) {
        return std::nullopt;
    }
    const double speed = std::strtod(text.c_str(), nullptr);
    if (speed < 0.001 || speed > 1000) {
        return std::nullopt;
    }
    return speed;
}

// Fault options that take a step name, and the fault they set.
struct StepOption
{
    const char *name;
    Fault fault;
};
constexpr StepOption kStepOptions[] = {
    {"--silent-on", Fault::Silent},
    {"--short-on", Fault::Short},
    {"--bad-pair-on", Fault::BadPair},
    {"--vanish-on", Fault::Vanish},
};

} // namespace

std::optional<FrameSpec> parseFrame(const std::string &text, std::string &error)
{
    const std::vector<std::string> f = split(text, ':');
    if (f.size() != 5) {
        error = "--frame wants ID:RTR:LEN:DATAHEX:PERIOD_MS or ID:RTR:LEN:DATAHEX:count=N, got '" +
                text + "'";
        return std::nullopt;
    }
    FrameSpec frame;
    const auto id = parseNumber(f[0], 16, 0xFFFFFFFF);
    const auto rtr = parseNumber(f[1], 10, 255);
    const auto len = parseNumber(f[2], 10, 255);
    if (!id || !rtr || !len) {
        error = "--frame '" + text + "': bad identifier (hex), RTR or length (decimal, 0..255)";
        return std::nullopt;
    }
    frame.id = static_cast<std::uint32_t>(*id);
    frame.rtr = static_cast<std::uint8_t>(*rtr);
    frame.len = static_cast<std::uint8_t>(*len);

    const std::string &hex = f[3];
    if (hex.size() % 2 != 0 || hex.size() > 16) {
        error = "--frame '" + text + "': data must be up to 8 bytes as pairs of hex digits";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        const auto byte = parseNumber(hex.substr(2 * i, 2), 16, 255);
        if (!byte) {
            error = "--frame '" + text + "': bad hex data";
            return std::nullopt;
        }
        frame.data[i] = static_cast<std::uint8_t>(*byte);
    }

    const std::string &timing = f[4];
    if (timing.rfind("count=", 0) == 0) {
        const auto count = parseNumber(timing.substr(6), 10, 0xFFFF);
        if (!count) {
            error = "--frame '" + text + "': count must be 0..65535";
            return std::nullopt;
        }
        frame.fixedCount = static_cast<std::uint16_t>(*count);
    } else {
        const auto period = parseNumber(timing, 10, 86400000);
        if (!period || *period == 0) {
            error = "--frame '" + text + "': period must be a number of milliseconds >= 1";
            return std::nullopt;
        }
        frame.periodMs = static_cast<std::uint32_t>(*period);
    }
    return frame;
}

std::optional<Options> parseOptions(const std::vector<std::string> &args, std::string &error)
{
    Options opts;
    std::vector<FrameSpec> frames;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            error = name + " needs a value";
            return std::nullopt;
        };
        auto number = [&](unsigned long long max) -> std::optional<int> {
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            const auto n = parseNumber(*v, 10, max);
            if (!n) {
                error = name + ": '" + *v + "' is not a number in 0.." + std::to_string(max);
                return std::nullopt;
            }
            return static_cast<int>(*n);
        };
        auto flag = [&](bool &target) {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };

        bool ok = true;
        if (name == "-h" || name == "--help") {
            ok = flag(opts.help);
        } else if (name == "--probe") {
            const auto v = value();
            const auto parts = v ? split(*v, ',') : std::vector<std::string>{};
            std::optional<unsigned long long> br, launch, listen;
            if (parts.size() == 3) {
                br = parseNumber(parts[0], 10, 255);
                launch = parseNumber(parts[1], 10, 255);
                listen = parseNumber(parts[2], 10, 255);
            }
            if (!br || !launch || !listen) {
                if (v) {
                    error = "--probe wants BR,LAUNCH,LISTEN (three bytes), got '" + *v + "'";
                }
                return std::nullopt;
            }
            opts.config.bitrate = static_cast<std::uint8_t>(*br);
            opts.config.launchFlag = static_cast<std::uint8_t>(*launch);
            opts.config.listenFlag = static_cast<std::uint8_t>(*listen);
        } else if (name == "--frame") {
            const auto v = value();
            const auto f = v ? parseFrame(*v, error) : std::nullopt;
            if (!f) {
                return std::nullopt;
            }
            frames.push_back(*f);
        } else if (name == "--changing") {
            ok = flag(opts.config.changing);
        } else if (name == "--announce-interval") {
            const auto n = number(60000);
            if (!n || *n == 0) {
                error = error.empty() ? "--announce-interval must be at least 1" : error;
                return std::nullopt;
            }
            opts.config.announceIntervalMs = static_cast<Millis>(*n);
        } else if (name == "--pace") {
            ok = flag(opts.pace);
        } else if (name == "--reply-delay") {
            const auto n = number(60000);
            if (!n) {
                return std::nullopt;
            }
            opts.replyDelayMs = *n;
        } else if (name == "--reply-delay-on") {
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            const auto step = stepFromName(*v);
            if (!step) {
                error = name + ": unknown step '" + *v + "' (see --help)";
                return std::nullopt;
            }
            opts.delayedSteps[static_cast<std::size_t>(*step)] = true;
        } else if (name == "--log" || name == "--log-received") {
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            (name == "--log" ? opts.logFile : opts.receivedLogFile) = *v;
        } else if (name == "--silent") {
            ok = flag(opts.config.silent);
        } else if (name == "--stop-on-block" || name == "--overload-on-block") {
            const auto n = number(std::numeric_limits<int>::max());
            if (!n) {
                return std::nullopt;
            }
            (name == "--stop-on-block" ? opts.config.stopOnBlock : opts.config.overloadOnBlock) =
                *n;
        } else if (name == "--announce-extra") {
            const auto n = number(0xFFFF);
            if (!n) {
                return std::nullopt;
            }
            opts.config.announceExtra = *n;
        } else if (name == "--announce-size") {
            const auto n = number(0xFFFF);
            if (!n) {
                return std::nullopt;
            }
            opts.config.announceSize = *n;
        } else if (name == "--readback-size") {
            const auto n = number(255);
            if (!n) {
                return std::nullopt;
            }
            opts.config.readbackSize = *n;
        } else if (name == "--replay") {
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            opts.replayFile = *v;
        } else if (name == "--loop") {
            ok = flag(opts.replay.loop);
        } else if (name == "--speed") {
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            const auto speed = parseSpeed(*v);
            if (!speed) {
                error = "--speed wants a factor from 0.001 to 1000, got '" + *v + "'";
                return std::nullopt;
            }
            opts.replay.speed = *speed;
        } else if (name == "--refuse-list") {
            ok = flag(opts.config.refuseList);
        } else {
            const StepOption *stepOption = nullptr;
            for (const StepOption &s : kStepOptions) {
                if (name == s.name) {
                    stepOption = &s;
                }
            }
            if (!stepOption) {
                error = "unknown option '" + args[i] + "' (see --help)";
                return std::nullopt;
            }
            const auto v = value();
            if (!v) {
                return std::nullopt;
            }
            const auto step = stepFromName(*v);
            if (!step) {
                error = name + ": unknown step '" + *v + "' (see --help)";
                return std::nullopt;
            }
            opts.config.faults[static_cast<std::size_t>(*step)] = stepOption->fault;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    if (!opts.replayFile.empty() && (!frames.empty() || opts.config.changing)) {
        error = "--replay takes the place of the simulated bus: no --frame or --changing with it";
        return std::nullopt;
    }
    if (opts.replayFile.empty() && (opts.replay.loop || opts.replay.speed != 1.0)) {
        error = "--loop and --speed go with --replay";
        return std::nullopt;
    }
    opts.config.frames = frames.empty() ? defaultBus() : std::move(frames);
    return opts;
}

std::string usage()
{
    std::string text = R"(Usage: virtual-adapter [OPTIONS]

Opens a pseudo-terminal, prints the path of its slave side as the first line of
standard output and answers on it as the CAN adapter does (38400 8N1), over a
small simulated CAN bus, until SIGTERM or SIGINT (exit status 0).

State and bus:
  --probe BR,LAUNCH,LISTEN  initial probe state: bit-rate code (1=250, 2=500,
                            3=1000 kbit/s), launch flag, listen flag (default 2,0,1)
  --frame ID:RTR:LEN:DATAHEX:PERIOD_MS
  --frame ID:RTR:LEN:DATAHEX:count=N
                            add a frame to the bus (repeatable; replaces the
                            default bus). ID in hex, RTR and LEN decimal, DATAHEX
                            up to 8 bytes as hex pairs (may be empty). A frame
                            with a period is first received PERIOD_MS after the
                            search starts; its count grows by one every period
                            (stopping at 65535). A frame with count=N is listed
                            from the start with the fixed count N.
  --changing                frames come and go: in windows of 1.5 s each frame
                            is received or silent (its count freezes); after two
                            silent windows the adapter forgets it (record gone,
                            count restarts when it comes back)
  --announce-interval MS    time from a capture block to the next announcement
                            while a search runs (default 20). A host opening
                            the port gets one 3 ms after its flush; one nobody
                            asks for is repeated after 500 ms
  --replay FILE             the bus is a recorded trace instead: a candump log
                            ("(1678840579.438060) can0 123#1122", "123#R4") or an
                            ASC trace ("0.001234 1  123  Rx  d 2 11 22"), told
                            apart by content. The whole file is checked first: a
                            bad line ends the program (status 2) before the
                            pseudo-terminal is offered. CAN FD and error frames
                            are skipped (counted on standard error). When a search
                            starts, the first frame is at search time 0 and each
                            later one at its recorded offset; each record is the
                            last frame of its identifier and how many came since
                            the search started. 11-bit mode takes the trace's
                            11-bit frames, 29-bit mode its 29-bit frames
  --loop                    with --replay: start the trace again after its last
                            frame (a pass later: its length plus the gap between
                            its first two frames); without it the bus goes quiet
  --speed F                 with --replay: play F times as fast (0.001 to 1000)
  --pace                    send every byte paced at 38400 baud (10 bits/byte)
  --reply-delay MS          hold every reply back MS ms before its first byte
                            goes out (a slow adapter)
  --reply-delay-on STEP     hold back only the replies to STEP (repeatable; the
                            steps as for the faults below), e.g. a quick probe
                            and a slow command
  --log FILE                append one line per reply sent, announcements and
                            capture blocks (status included) too, as sent after
                            any fault: "<ms since start> <step> <hex bytes>"
  --log-received FILE       append one line per read of what the host sent:
                            "<ms since start> <hex bytes>"

Capture blocks list one record per frame in identifier order, only frames whose
identifier lies in the filter of the last settings command (and, on the
simulated bus, is at most 7FF in 11-bit mode), at most 50 (11-bit) or 43
(29-bit) records.

Faults:
  --silent                  never answer anything
  --silent-on STEP          never answer STEP
  --short-on STEP           answer STEP one byte short
                            (after a silent or short answer no block announcement
                            goes out until the host opens the port again or sends
                            its next request, so nothing completes the host's
                            pending read)
  --bad-pair-on STEP        answer STEP with 12 34 in place of its first two bytes
  --vanish-on STEP          send the first half of the answer to STEP, then exit
                            at once (status 0), closing the pseudo-terminal
      STEP is one of: probe, command, announce, block, launch-request,
      list-transfer, stop, readback-request, readback-transfer
  --stop-on-block N         the Nth capture block of a search has status F1 1F
                            and ends the search
  --overload-on-block N     the Nth capture block of a search has status F2 2F
  --announce-extra N        announce N more record bytes than are sent
  --announce-size N         announce and send exactly N record bytes (records
                            repeated, or zeros when there are none)
  --readback-size S         answer read-back with size S and send S bytes (the
                            stored list truncated or padded with zeros)
  --refuse-list             answer the launch list transfer with 0D 0E (the list
                            is not stored)
  -h, --help                show this text

Default bus:
)";
    char line[96];
    for (const FrameSpec &f : defaultBus()) {
        std::string data;
        for (std::size_t i = 0; i < f.len && i < 8; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02X", f.data[i]);
            data += b;
        }
        std::snprintf(line, sizeof line, "  --frame %X:%u:%u:%s:%u\n", f.id, unsigned{f.rtr},
                      unsigned{f.len}, data.c_str(), f.periodMs);
        text += line;
    }
    return text;
}

} // namespace va
