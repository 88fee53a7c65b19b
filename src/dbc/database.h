#pragma once

#include "capture/bitfield.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// What a DBC file describes: the messages on a bus, the signals in each, how
// their bits read as numbers, and the texts that go with them.
namespace dbc {

// A value table: raw values and their texts, sorted by value.
using ValueTable = std::vector<std::pair<qint64, QString>>;

// The text for `raw` in `table`, or null when it has none.
const QString *valueText(const ValueTable &table, qint64 raw);

// A closed range of multiplexer values.
struct MultiplexRange
{
    qint64 low = 0;
    qint64 high = 0;
};

struct Signal
{
    QString name;
    capture::BitField field;
    double minimum = 0;
    double maximum = 0;
    QString unit;
    QStringList receivers;
    QString comment;
    ValueTable values;

    // Multiplexing. A multiplexer signal ("M", or "mNM" for one that is itself
    // selected) selects other signals by its raw value; a multiplexed signal
    // ("mN") is present only when `multiplexer` (an index into the message's
    // signals) holds N, or, where the file gives ranges for it, a value within
    // one of `multiplexRanges`.
    bool isMultiplexer = false;
    std::optional<qint64> multiplexValue;
    std::vector<MultiplexRange> multiplexRanges;
    int multiplexer = -1;

    // How the physical value is written as text: with `decimals` places
    // after the point at most (see physicalText() in decoder.h).
    int decimals = 0;

    bool hasRange() const { return minimum != 0 || maximum != 0; }
    bool selectedBy(qint64 multiplexerValue) const;
};

struct Message
{
    quint32 identifier = 0; // without the DBC's extended flag
    bool extended = false;
    QString name;
    int length = 0;
    QString transmitter;
    QString comment;
    // The "GenMsgCycleTime" attribute (or its default), in milliseconds.
    std::optional<qint64> cycleTime;
    // The "VFrameFormat" attribute's text (e.g. "StandardCAN", "J1939PG").
    QString frameFormat;
    std::vector<Signal> signalList;
    // The signals' indices with every multiplexer before what it selects.
    std::vector<int> decodeOrder;
    // The first of this message's columns in csvColumns().
    int firstColumn = 0;
};

struct Database
{
    QString version;
    QStringList nodes;
    QString comment;
    QHash<QString, ValueTable> valueTables;
    std::vector<Message> messages; // in file order

    // The message with that identifier, or null.
    const Message *message(quint32 identifier, bool extended) const
    {
        const auto it = byKey.constFind(key(identifier, extended));
        return it == byKey.cend() ? nullptr : &messages[size_t(*it)];
    }

    // The key of a message in `byKey`: its identifier as the DBC writes it,
    // bit 31 set for an extended identifier.
    static quint32 key(quint32 identifier, bool extended)
    {
        return extended ? (identifier | 0x80000000u) : identifier;
    }
    QHash<quint32, int> byKey;
};

} // namespace dbc
