#pragma once

#include "capture/framerecord.h"
#include "formats.h"

#include <QFile>
#include <QList>
#include <QString>
#include <array>
#include <map>
#include <optional>
#include <vector>

// Recordings read back, from this tool or any other: the candump log (`candump -l`,
// python-can's logger), Vector ASC (relative or absolute times, `base hex` or `dec`,
// python-can's writer and vendors' exports) and this tool's CSV. The format is told by the
// content, not by the file's name. The file is streamed, a block at a time: a recording of
// any length is read in a few hundred kilobytes.
//
// RecordingReader gives the classic CAN frames one by one, with the file's times.
// RecordingPolls turns them into what the adapter would have reported to a search that
// polled it every 50 ms (see there).
namespace record {

// One classic CAN frame of a recording.
struct RecordedFrame
{
    qint64 timeUs = 0; // microseconds: since the epoch where the file says when it began
    quint32 identifier = 0;
    bool extended = false;
    quint8 rtr = 0; // the adapter's RTR byte: 1 for a remote frame (CSV: as recorded)
    quint8 length = 0;
    std::array<quint8, 8> data{}; // zeros past the length and for remote frames
    // The receptions the line stands for: 1 for a candump line and a plain ASC line; this
    // tool's ASC comment and CSV column; nothing where the recording could not tell.
    std::optional<quint32> receptions = 1;
    // This tool's CSV: the adapter's frame count as recorded.
    std::optional<quint16> count;
};

class RecordingReader
{
public:
    enum class Status { Frame, End, Error };

    // Longest line taken; a longer one is an error, so a file without line ends is never held.
    static constexpr qsizetype MaxLineLength = 4096;
    // How far a time may go back before the recording counts as broken; a time that goes back
    // less counts as the latest time before it.
    static constexpr qint64 MaxStepBackUs = 1000000;

    // Opens the file and tells its format from its first lines; false (errorString()) when it
    // cannot be read or is none of the formats.
    bool open(const QString &path);
    // Reads up to the next classic CAN frame; everything else is passed over (blank lines,
    // comments, headers, events that are not frames), and so are CAN FD and error frames,
    // which a classic adapter never receives (counted below).
    Status next(RecordedFrame &frame);

    // Passes over all but about the last `bytes` of the file, and the line cut there: the
    // frames read next are the file's last ones (the time a recording ends, without reading
    // it through). Called after the first frame, whose lines set what the times are read
    // against. False, with nothing passed over, where a time depends on the lines before it
    // (an ASC file with relative times). The lines are no longer counted from the file's
    // start.
    bool skipToTail(qint64 bytes);

    Format format() const { return m_format; }
    // True when the file's times are the poll times of a search (this tool's CSV, and ASC
    // files with this tool's receptions comments), known once the first frame is read.
    bool pollTimes() const { return m_pollTimes; }
    QString path() const { return m_path; }
    // "PATH:LINE: what was expected, what was there" (without LINE for the whole file).
    QString errorString() const { return m_error; }
    qint64 line() const { return m_line; }
    qint64 skippedFd() const { return m_skippedFd; }
    qint64 skippedErrorFrames() const { return m_skippedError; }

private:
    enum class Parsed { Frame, Skip, Error };
    enum class LineRead { Line, End, Error };

    LineRead readLine(QByteArrayView &line);
    bool detectFormat();
    bool rewind();
    Parsed parseCandump(QByteArrayView line, RecordedFrame &frame);
    Parsed parseAsc(QByteArrayView line, RecordedFrame &frame);
    Parsed parseAscFd(QByteArrayView rest, RecordedFrame &frame);
    Parsed parseAscIdentifier(QByteArrayView text, RecordedFrame &frame);
    Parsed parseCsv(QByteArrayView line, RecordedFrame &frame);
    Parsed stamp(qint64 timeUs, RecordedFrame &frame);
    // A line of this tool's ASC comments after a frame: "// receptions 3".
    bool ascReceptions(QByteArrayView line, RecordedFrame &frame);
    Parsed fail(const QString &what, bool ofLine = true);

    QFile m_file;
    QString m_path;
    std::vector<char> m_buffer;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
    bool m_eof = false;
    qint64 m_line = 0;
    QString m_error;
    Format m_format = Format::Candump;
    bool m_pollTimes = false;
    bool m_firstFrame = true;
    // ASC
    bool m_decimal = false;
    bool m_relative = false;
    qint64 m_ascStartUs = 0;
    qint64 m_lastStampUs = 0;
    // A line read after a frame to look for its comment, kept for the next call.
    bool m_heldLine = false;
    QByteArray m_held;
    // Times
    std::optional<qint64> m_latestUs;
    qint64 m_skippedFd = 0;
    qint64 m_skippedError = 0;
};

// A frame received since the previous poll that no block could hold: the adapter's buffer
// holds 50 records in the 11-bit layout and 43 in the 29-bit layout.
struct LeftOut
{
    quint32 identifier = 0;
    bool extended = false;
};

// What the adapter would have reported at one poll.
struct RecordingPoll
{
    qint64 timeUs = 0; // the poll's time, taken from the file
    // The 11-bit block and the 29-bit block as the adapter would hold them since the
    // recording's first frame: one record for each identifier, with its count and its
    // latest data, in identifier order, at most 50 and 43.
    QList<capture::FrameRecord> standard;
    QList<capture::FrameRecord> extended;
    // The frames received since the previous poll that neither block holds, in identifier order.
    QList<LeftOut> leftOut;
    // Frames of the file in this poll.
    qint64 frames = 0;
};

// A recording as the adapter would have reported it at 50 ms polls.
//
// Each identifier (11-bit and 29-bit apart, as the adapter's two layouts are) has a record:
// its count since the recording's first frame, stopped at 65535 as the adapter stops it,
// and the data and RTR byte of its latest frame. A candump line or a plain ASC line adds one
// reception; this tool's own recordings add the receptions they wrote (a count that could
// not tell takes the count to 65535), and its CSV gives the count itself. Like the adapter,
// a block holds the lowest identifiers received, 50 in the 11-bit layout and 43 in the
// 29-bit one: a lower identifier that comes later pushes the highest out.
//
// Poll times: where the file's times are poll times (this tool's CSV and ASC), every time in
// the file is a poll. Elsewhere the polls are 50 ms apart from the first frame: the poll at
// first + k * 50 ms holds the frames after the previous one's time up to its own. A poll in
// which no frame came is not reported: its blocks would be the previous poll's again.
class RecordingPolls
{
public:
    static constexpr qint64 PollUs = 50000;
    static constexpr int StandardLimit = 50;
    static constexpr int ExtendedLimit = 43;

    bool open(const QString &path);
    // The next poll; Error with errorString() where a line cannot be read.
    RecordingReader::Status next(RecordingPoll &poll);

    const RecordingReader &reader() const { return m_reader; }
    QString errorString() const { return m_reader.errorString(); }
    // The first frame's time (the first poll's), once a poll has been read.
    std::optional<qint64> firstTimeUs() const { return m_firstUs; }
    qint64 frames() const { return m_frames; }
    qint64 polls() const { return m_polls; }
    // Frames of the file that no block held, over all polls so far.
    qint64 framesLeftOut() const { return m_framesLeftOut; }

private:
    using Table = std::map<quint32, capture::FrameRecord>;
    void receive(const RecordedFrame &frame, QList<LeftOut> &leftOut);

    RecordingReader m_reader;
    std::optional<RecordedFrame> m_pending;
    bool m_ended = false;
    std::optional<qint64> m_firstUs;
    qint64 m_lastPollUs = 0;
    Table m_standard;
    Table m_extended;
    qint64 m_frames = 0;
    qint64 m_polls = 0;
    qint64 m_framesLeftOut = 0;
};

} // namespace record
