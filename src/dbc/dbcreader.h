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

struct ReadResult
{
    // The database, or nothing when the file could not be read.
    std::optional<Database> database;
    // Why not: "line 12, column 31: expected '@0' or '@1'", or for a file that
    // cannot be opened its path and the reason.
    QString error;
};

ReadResult readDbc(QByteArrayView text);
ReadResult loadDbc(const QString &path);

} // namespace dbc
