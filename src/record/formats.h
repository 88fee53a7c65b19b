#pragma once

#include "capture/framerecord.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The file formats a recording is written in, line by line.
//
// candump  the log that `candump -l` writes and python-can and can-utils read:
//              (1765880430.123456) can0 123#1122334455667788
//          identifiers of 3 hex digits (11-bit) or 8 (29-bit), a remote frame
//          as 123#R or, with a length, 123#R4.
// asc      a Vector ASC trace as python-can writes and reads it: a header
//              date Wed Dec 16 10:20:30.123 am 2026
//              base hex  timestamps absolute
//              // the times are poll times: ...
//              no internal events logged
//              Begin Triggerblock Wed Dec 16 10:20:30.123 am 2026
//          in local time, then one line per frame, seconds since that start:
//                 0.050000 1  123             Rx   d 2 11 22
//              // receptions 3
//          29-bit identifiers end in x, remote frames read "r <length>". The
//          comment after each frame says how many receptions it stands for
//          ("receptions unknown" where the count cannot tell). The trace ends
//          with "End TriggerBlock".
// csv      time,identifier,extended,rtr,length,data,count,receptions
//              1765880430.123456,123,0,00,2,11 22,17,3
//          seconds since the epoch, the identifier in hex, the RTR byte as the
//          adapter reports it, the data as hex pairs, the adapter's frame
//          count, and the receptions since the frame's previous line (empty
//          where the count cannot tell).
//
// Every line ends in a line feed. Remote frames (any RTR byte but 0) carry no
// data. Frames that none of the formats can hold are left out: data lengths
// above 8, and identifiers wider than their mode's 11 or 29 bits.
namespace record {

enum class Format { Candump, Asc, Csv };

// "candump", "asc" or "csv"; nothing for any other name.
std::optional<Format> formatFromName(const QString &name);
QString formatName(Format format);
// The format a file's name asks for by its suffix: .asc ASC, .csv CSV, any other candump.
Format formatOfPath(const QString &path);
// The usual file name suffix, without the dot: log, asc, csv.
QString fileSuffix(Format format);

// What one line says.
struct Line
{
    qint64 timeUs = 0; // microseconds since the epoch
    capture::FrameRecord record;
    bool extended = false;
    std::optional<quint32> receptions;
};

// True when the formats can hold the record.
bool writable(const capture::FrameRecord &record, bool extended);

// What the times of a recording are: the times of the polls that found the frames (a
// recording of a search), or the times of the file a recording was converted from.
enum class Times { Poll, Converted };

// The text before the first line; the start time only matters to ASC, whose
// times count from it (to the millisecond its header shows). ASC's header says
// in a comment what its times are.
QByteArray header(Format format, qint64 startUs, Times times = Times::Poll);
// Appends one line (two for ASC) to `out`.
void appendLine(QByteArray &out, Format format, qint64 startUs, const Line &line);
// The text after the last line.
QByteArray footer(Format format);

} // namespace record
