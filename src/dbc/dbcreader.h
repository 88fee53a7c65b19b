#pragma once

#include "database.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

// Reading a DBC file into a Database.
//
// Read: VERSION, BU_, BO_ (bit 31 of the identifier marks an extended one; the
// placeholder message VECTOR__INDEPENDENT_SIG_MSG is left out), SG_ with
// multiplexing ("M", "mN", "mNM"), CM_, VAL_, VAL_TABLE_, BA_DEF_, BA_DEF_DEF_
// and BA_ (the messages' "GenMsgCycleTime" and "VFrameFormat", and the long names
// that stand for names cut to 32 characters: "SystemMessageLongSymbol",
// "SystemSignalLongSymbol", "SystemNodeLongSymbol"), SIG_VALTYPE_ and SG_MUL_VAL_. NS_ and BS_ are
// passed over, and so is every statement with another keyword. Numbers read the same whatever the
// locale. Texts are UTF-8, or Latin-1 where they are not valid UTF-8.
namespace dbc {

// The largest DBC file read: 64 MiB (the largest real files are tens of MB).
inline constexpr qsizetype MaxDbcBytes = qsizetype(64) << 20;

struct ReadResult
{
    // The database, or nothing when the file could not be read.
    std::optional<Database> database;
    // Why not: "line 12, column 31: expected '@0' or '@1'", or for a file that
    // cannot be opened its path and the reason, or for a file above
    // MaxDbcBytes "larger than a DBC file may be (64 MiB)".
    QString error;
    // The signals that no frame of their message can hold (a length above 64,
    // bits beyond the message's length): they are read and never decoded.
    // The first 100 of them, and how many in all.
    QStringList warnings;
    int warningCount = 0;
};

// Numbers are checked as they are read: a value beyond what its field holds
// (a factor of 1e309, a cycle time of 1e19, a frame format index of 1e30) is an
// error naming its line and column; a minimum or maximum beyond the double's
// range reads as infinity.
ReadResult readDbc(QByteArrayView text);
// Reads at most MaxDbcBytes + 1 bytes of the file, whatever it is.
ReadResult loadDbc(const QString &path);
// The warnings as one line: the first and how many more; empty for none.
QString warningLine(const ReadResult &result);

} // namespace dbc
