#pragma once

#include "launchlist.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// Launch sets: the launch rows kept in a plain text file, to be opened again
// and launched, or written and read by hand.
//
//     # CAN Brevix launch set 1
//     # row  identifier  rtr  length  data                     period
//     1      1A3         0    2       11 22                    100
//     2      18DAF110    1    0                                1000
//
// The first line names the format and its version and must be exactly as
// shown. Then one line per row, fields separated by spaces or tabs:
//
//     row         1 to 10, the rows in order from 1, each once
//     identifier  hexadecimal, not 0 (up to 32 bits, sent as written whatever
//                 the identifier mode)
//     rtr         the RTR byte, one or two hexadecimal digits (0: data frame,
//                 1: remote frame)
//     length      the number of data bytes, 0 to 8
//     data        as many bytes as the length says, each one or two
//                 hexadecimal digits; nothing for length 0
//     period      milliseconds, 10 to 1000 in steps of 10 (the adapter counts
//                 tens of milliseconds)
//
// Hexadecimal digits may be written in either case. A "#" starts a comment
// that runs to the end of its line; blank lines are passed over. A set may
// hold no rows at all. Every row of a set that opens is one the launch sends as
// it stands: no length mismatch, no identifier 0.
namespace launch {

inline const QString LaunchSetFirstLine = QStringLiteral("# CAN Brevix launch set 1");

struct LaunchSet
{
    // The texts of the rows' editors; rows past `used` as the table reset
    // leaves them (number "0", period "10"). A row that is used has its row
    // number in its number box, so that it counts as in use.
    std::array<RowTexts, Rows> rows;
    int used = 0;
};

// Reads a launch set. On any error gives nothing and sets `error` to a text
// naming the line and what is wrong with it ("line 4: length 2 but 3 data
// bytes").
std::optional<LaunchSet> readLaunchSet(const QString &text, QString *error);

// The rows a launch sends (the first as many rows as are in use) as a launch
// set. Periods are taken in whole tens of milliseconds, as they are sent. On a
// row that the launch would not send as it stands gives nothing and sets
// `error` to a text naming the row ("row 2: identifier 0 launches nothing").
std::optional<QString> writeLaunchSet(const std::array<RowTexts, Rows> &rows, QString *error);

// The entries of a list read back from the adapter (the first `size` bytes of
// `buffer`) as a launch set, so that it can be launched again. Entries that
// cannot be launched (identifier 0, length above 8, a period byte outside 1 to
// 100) are left out; `leftOut`, when given, gets a text for each of them
// ("entry 3: data length 12").
QString launchSetOfReadBack(const LaunchBuffer &buffer, int size, QStringList *leftOut = nullptr);

// The same on files, UTF-8. Errors name the file and, for a bad set, the line.
std::optional<LaunchSet> loadLaunchSet(const QString &path, QString *error);
// Written whole or not at all: an existing file is replaced only once the
// new one is complete. A device, or a named pipe that a program reads, is
// written in place (see OutputFile); one that nobody reads is an error.
bool saveLaunchSet(const QString &path, const QString &text, QString *error);

} // namespace launch
