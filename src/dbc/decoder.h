#pragma once

#include "capture/framerecord.h"
#include "database.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// A frame's data read as the signals of its message.
namespace dbc {

enum class SignalState {
    Decoded,
    // A multiplexed signal that its multiplexer's value does not select.
    NotSelected,
    // The frame is too short for the signal's bits (or, for a multiplexed
    // signal, for its multiplexer's).
    DoesNotFit,
};

struct DecodedSignal
{
    SignalState state = SignalState::NotSelected;
    quint64 bits = 0;
    // The raw value: the bits as a number (two's complement for a signed
    // signal, the IEEE 754 number for a float signal).
    double raw = 0;
    // For an integer signal, the raw value exactly (an unsigned 64-bit value
    // above the signed range wraps; `bits` holds it).
    qint64 integer = 0;
    // factor * raw + offset.
    double physical = 0;
    // The text of the signal's value table (VAL_) for the raw value, or null (it
    // lives as long as the database).
    const QString *text = nullptr;
    // The physical value lies outside the signal's [minimum, maximum] (never
    // when the file gives [0|0], no range).
    bool outOfRange = false;
};

// Reads the signals of the data frame `record`, if a message has its
// identifier (extended or not). `out` gets one entry for each of the message's
// signals, in file order, and the message is returned. Null, and `out`
// untouched, for a frame of no message in `database`, a remote frame (it
// carries no data) or a length above 8.
const Message *decode(const Database &database, const capture::FrameRecord &record, bool extended,
                      std::vector<DecodedSignal> &out);

// The physical value of a decoded signal as text for a CSV file: a decimal
// point whatever the locale, no unit, no thousands separators.
//
// An integer signal is exact to the places its factor and offset are written
// with in the file: the value is given with as many decimals as the longer of
// the two has (an exponent counts: 1E-05 has five), and trailing zeros are
// dropped. Factor 0.1 and raw 123 give "12.3", factor 0.25 and raw 2 "0.5".
// With factor 1 and offset 0 the raw integer is written exactly, all 64 bits.
// A float signal is written in the shortest form that reads back as the same
// number (the float's own with factor 1 and offset 0, else the double's); NaN
// and infinities as "nan", "inf" and "-inf".
QString physicalText(const Signal &signal, const DecodedSignal &decoded);
// The raw value as text: the integer exactly, or a float's shortest form.
QString rawText(const Signal &signal, const DecodedSignal &decoded);

// The database with only the messages `keep` accepts, its columns numbered
// again (a search that sees part of the identifiers records only theirs).
Database onlyMessages(const Database &database, const std::function<bool(const Message &)> &keep);

// The CSV columns for a database's signals, "Message.Signal", in file order.
QStringList csvColumns(const Database &database);
// One value for each of csvColumns(): physicalText() where `record` is a frame
// of that signal's message and the signal is decoded, empty elsewhere.
QStringList csvValues(const Database &database, const capture::FrameRecord &record, bool extended);

} // namespace dbc
