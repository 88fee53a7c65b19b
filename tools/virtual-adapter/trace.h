// Recorded CAN traces, read as a stream, one line at a time: the log format of candump (the
// Linux CAN tools) and the ASC text format that vector-style tools write. The format is told by
// the file's content, not its name.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace va {

// A classic CAN frame of a trace.
struct TraceFrame
{
    // Time since the trace's first frame. It never decreases: a frame stamped before one that
    // came earlier in the file (by up to kMaxStepBackUs) counts as received together with it.
    std::uint64_t offsetUs = 0;
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::uint8_t len = 0;
    std::array<std::uint8_t, 8> data{}; // zeros past len, and for remote frames
};

enum class TraceFormat { CandumpLog, Asc };

class TraceReader
{
public:
    enum class Status { Frame, End, Error };

    // Longest line taken; a longer one is an error, so that a file without line ends is never
    // held in memory.
    static constexpr std::size_t kMaxLineLength = 4096;
    // How far a timestamp may go back before the trace counts as broken.
    static constexpr std::uint64_t kMaxStepBackUs = 1'000'000;

    TraceReader() = default;
    ~TraceReader();
    TraceReader(const TraceReader &) = delete;
    TraceReader &operator=(const TraceReader &) = delete;

    // Opens the file and tells its format from its first lines; false (with error()) when it
    // cannot be read or is neither format.
    bool open(const std::string &path);
    // Back to the first line, as if just opened.
    bool rewind();
    // Reads up to the next classic CAN frame. Everything else is passed over: blank lines,
    // comments, headers, events other than frames, and the frames that a classic CAN adapter
    // never receives (CAN FD and error frames, counted below).
    Status next(TraceFrame &frame);

    TraceFormat format() const { return format_; }
    // Number of the line last read (1-based).
    std::uint64_t line() const { return line_; }
    // What is wrong, after open() failed or next() returned Error; line() then names the line
    // for errors that belong to one (lineOfError() is 0 for errors of the whole file).
    const std::string &error() const { return error_; }
    std::uint64_t lineOfError() const { return errorLine_; }
    std::uint64_t skippedFd() const { return skippedFd_; }
    std::uint64_t skippedErrorFrames() const { return skippedErrorFrames_; }

private:
    enum class Parsed { Frame, Skip, Error };
    enum class LineRead { Line, End, Error };

    LineRead readLine(std::string_view &line);
    void resetState();
    bool detectFormat();
    Parsed parseCandump(std::string_view line, TraceFrame &frame);
    Parsed parseAsc(std::string_view line, TraceFrame &frame);
    Parsed parseAscFd(std::string_view rest, std::uint64_t timeUs, TraceFrame &frame);
    Parsed ascIdentifier(std::string_view text, TraceFrame &frame);
    Parsed stamp(std::uint64_t timeUs, TraceFrame &frame);
    Parsed fail(std::string message, bool ofLine = true);

    std::FILE *file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::uint64_t line_ = 0;
    std::string error_;
    std::uint64_t errorLine_ = 0;

    TraceFormat format_ = TraceFormat::CandumpLog;
    bool decimal_ = false;          // ASC "base dec"
    bool relativeTimes_ = false;    // ASC "timestamps relative": each one counts from the last
    std::uint64_t lastStampUs_ = 0; // ASC: the last timestamp read, for relative ones
    std::optional<std::uint64_t> firstUs_;
    std::uint64_t latestUs_ = 0;
    std::uint64_t skippedFd_ = 0;
    std::uint64_t skippedErrorFrames_ = 0;
};

// What one streaming pass over a whole trace found: the replay needs the timing, the operator
// the frames passed over.
struct TraceSummary
{
    TraceFormat format = TraceFormat::CandumpLog;
    std::uint64_t frames = 0;
    std::uint64_t secondOffsetUs = 0; // the gap between the first two frames (0 with one frame)
    std::uint64_t lastOffsetUs = 0;
    std::uint64_t skippedFd = 0;
    std::uint64_t skippedErrorFrames = 0;
};

struct TraceError
{
    std::uint64_t line = 0; // 0: the whole file
    std::string message;
};

// Reads the whole trace once; a trace without a single classic CAN frame is an error too.
std::optional<TraceSummary> checkTrace(const std::string &path, TraceError &error);

} // namespace va
