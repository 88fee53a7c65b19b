// The virtual adapter's trace reader, which takes whatever file a user hands
// it (candump log or ASC, told apart by content).
//
// Input: the file's bytes, as they are. Each input is read three times: frame
// by frame, again after rewind(), and by checkTrace(); the three must agree,
// and every frame must be one a classic CAN adapter can receive.

#include "fuzzcheck.h"
#include "trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using fuzzing::check;
using fuzzing::fail;

// One file in memory for every input, written over each time; the reader
// opens it by path, as it opens a user's trace.
int traceFd = -1;
std::string tracePath;

bool sameFrame(const va::TraceFrame &a, const va::TraceFrame &b)
{
    return a.offsetUs == b.offsetUs && a.id == b.id && a.extended == b.extended &&
           a.remote == b.remote && a.len == b.len && a.data == b.data;
}

struct Reading
{
    std::vector<va::TraceFrame> frames;
    bool error = false;
    std::string message;
    std::uint64_t errorLine = 0;
};

// Reads on from where `reader` stands, checking each frame as it comes.
Reading readAll(va::TraceReader &reader)
{
    Reading r;
    std::uint64_t line = reader.line();
    for (;;) {
        va::TraceFrame frame;
        const va::TraceReader::Status status = reader.next(frame);
        check(reader.line() >= line, "the line number never goes back");
        line = reader.line();
        if (status == va::TraceReader::Status::End)
            return r;
        if (status == va::TraceReader::Status::Error) {
            r.error = true;
            r.message = reader.error();
            r.errorLine = reader.lineOfError();
            check(!r.message.empty(), "an error says what is wrong");
            check(r.errorLine <= reader.line(), "an error names a line already read");
            return r;
        }
        check(frame.len <= 8, "length at most 8");
        check(frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu), "identifier within its mode");
        for (std::size_t i = frame.remote ? 0 : frame.len; i < frame.data.size(); ++i)
            check(frame.data[i] == 0, "zeros past the length and in remote frames");
        if (r.frames.empty())
            check(frame.offsetUs == 0, "the first frame is at offset 0");
        else
            check(frame.offsetUs >= r.frames.back().offsetUs, "offsets never decrease");
        r.frames.push_back(frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    traceFd = ::memfd_create("trace", 0);
    if (traceFd < 0)
        fail("no file in memory");
    tracePath = "/proc/self/fd/" + std::to_string(traceFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (::ftruncate(traceFd, 0) != 0 ||
        (size > 0 && ::pwrite(traceFd, data, size, 0) != static_cast<ssize_t>(size)))
        fail("cannot write the trace");

    va::TraceReader reader;
    va::TraceError error;
    const std::optional<va::TraceSummary> summary = va::checkTrace(tracePath, error);
    if (!reader.open(tracePath)) {
        check(!reader.error().empty(), "a refused file says why");
        check(!summary, "checkTrace refuses what open() refuses");
        check(error.message == reader.error(), "checkTrace gives open()'s reason");
        return 0;
    }
    const Reading first = readAll(reader);
    check(reader.rewind(), "rewind");
    const Reading again = readAll(reader);
    check(again.error == first.error && again.message == first.message &&
              again.errorLine == first.errorLine && again.frames.size() == first.frames.size(),
          "a rewound reader reads the same");
    for (std::size_t i = 0; i < first.frames.size(); ++i)
        check(sameFrame(first.frames[i], again.frames[i]),
              "a rewound reader reads the same frames");

    if (first.error || first.frames.empty()) {
        check(!summary, "checkTrace refuses a broken or empty trace");
        if (first.error)
            check(error.message == first.message && error.line == first.errorLine,
                  "checkTrace names the same error");
        return 0;
    }
    check(summary.has_value(), "checkTrace takes a trace the reader took");
    check(summary->format == reader.format(), "the same format");
    check(summary->frames == first.frames.size(), "the same number of frames");
    check(summary->lastOffsetUs == first.frames.back().offsetUs, "the same last offset");
    check(summary->secondOffsetUs == (first.frames.size() > 1 ? first.frames[1].offsetUs : 0),
          "the same second offset");
    check(summary->skippedFd == reader.skippedFd() &&
              summary->skippedErrorFrames == reader.skippedErrorFrames(),
          "the same frames passed over");
    return 0;
}
