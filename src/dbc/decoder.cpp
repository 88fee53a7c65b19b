#include "decoder.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace dbc {

namespace {

bool isInteger(const Signal &signal)
{
    return signal.field.type == capture::ValueType::Integer;
}

bool isIdentity(const Signal &signal)
{
    return signal.field.factor == 1.0 && signal.field.offset == 0.0;
}

// Whether `physical` lies outside the range. The values of an integer signal
// lie |factor| apart, so a margin far below that absorbs the rounding of
// factor * raw + offset (12.3 read from the file and 123 * 0.1 differ in the
// last bit) without letting a value just outside pass.
bool outside(const Signal &signal, double physical)
{
    if (!signal.hasRange())
        return false;
    const double margin = isInteger(signal) ? std::abs(signal.field.factor) * 1e-6 : 0.0;
    return physical < signal.minimum - margin || physical > signal.maximum + margin;
}

template <typename T> QString shortest(T value)
{
    if (std::isnan(value))
        return QStringLiteral("nan"); // whatever its sign bit
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString();
}

QString fixed(double value, int decimals)
{
    // Beyond the digits a double holds, fixed notation would make up digits.
    if (!std::isfinite(value) || std::abs(value) >= 1e21)
        return shortest(value);
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return shortest(value);
    const char *last = end;
    if (decimals > 0) {
        while (last[-1] == '0')
            --last;
        if (last[-1] == '.')
            --last;
    }
    QString text = QString::fromLatin1(buffer, last - buffer);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    // A value the places cannot show (1e-320 at 30 places) is not written as 0.
    if (text == QLatin1String("0") && value != 0)
        return shortest(value);
    return text;
}

} // namespace

const Message *decode(const Database &database, const capture::FrameRecord &record, bool extended,
                      std::vector<DecodedSignal> &out)
{
    if (record.rtr != 0 || record.length > 8)
        return nullptr;
    const Message *message = database.message(record.identifier, extended);
    if (message == nullptr)
        return nullptr;
    out.assign(message->signalList.size(), DecodedSignal{});
    for (const int i : message->decodeOrder) {
        const Signal &signal = message->signalList[size_t(i)];
        DecodedSignal &decoded = out[size_t(i)];
        if (signal.multiplexer >= 0) {
            const DecodedSignal &multiplexer = out[size_t(signal.multiplexer)];
            if (multiplexer.state != SignalState::Decoded) {
                decoded.state = multiplexer.state;
                continue;
            }
            if (!signal.selectedBy(multiplexer.integer)) {
                decoded.state = SignalState::NotSelected;
                continue;
            }
        }
        const std::optional<quint64> bits =
            capture::rawBits(signal.field, record.data, record.length);
        if (!bits) {
            decoded.state = SignalState::DoesNotFit;
            continue;
        }
        decoded.state = SignalState::Decoded;
        decoded.bits = *bits;
        if (isInteger(signal)) {
            decoded.integer = capture::rawInteger(signal.field, *bits);
            decoded.raw = signal.field.isSigned ? double(decoded.integer) : double(*bits);
            if (!signal.values.empty())
                decoded.text = valueText(signal.values, decoded.integer);
        } else {
            decoded.raw = capture::rawValue(signal.field, *bits);
        }
        decoded.physical = decoded.raw * signal.field.factor + signal.field.offset;
        decoded.outOfRange = outside(signal, decoded.physical);
    }
    return message;
}

QString rawText(const Signal &signal, const DecodedSignal &decoded)
{
    if (signal.field.type == capture::ValueType::Float32)
        return shortest(std::bit_cast<float>(quint32(decoded.bits)));
    if (signal.field.type == capture::ValueType::Float64)
        return shortest(decoded.raw);
    return signal.field.isSigned ? QString::number(decoded.integer) : QString::number(decoded.bits);
}

QString physicalText(const Signal &signal, const DecodedSignal &decoded)
{
    if (!isInteger(signal)) {
        if (isIdentity(signal))
            return rawText(signal, decoded);
        return shortest(decoded.physical);
    }
    if (isIdentity(signal))
        return rawText(signal, decoded);
    return fixed(decoded.physical, signal.decimals);
}

Database onlyMessages(const Database &database, const std::function<bool(const Message &)> &keep)
{
    Database kept;
    kept.version = database.version;
    kept.nodes = database.nodes;
    kept.comment = database.comment;
    kept.valueTables = database.valueTables;
    int column = 0;
    for (const Message &message : database.messages) {
        if (!keep(message))
            continue;
        kept.byKey.insert(Database::key(message.identifier, message.extended),
                          int(kept.messages.size()));
        kept.messages.push_back(message);
        kept.messages.back().firstColumn = column;
        column += int(message.signalList.size());
    }
    return kept;
}

QStringList csvColumns(const Database &database)
{
    QStringList columns;
    for (const Message &message : database.messages)
        for (const Signal &signal : message.signalList)
            columns.append(message.name + u'.' + signal.name);
    return columns;
}

QStringList csvValues(const Database &database, const capture::FrameRecord &record, bool extended)
{
    qsizetype columns = 0;
    if (!database.messages.empty())
        columns = database.messages.back().firstColumn +
                  qsizetype(database.messages.back().signalList.size());
    QStringList values(columns);
    std::vector<DecodedSignal> decoded;
    const Message *message = decode(database, record, extended, decoded);
    if (message == nullptr)
        return values;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i].state == SignalState::Decoded)
            values[message->firstColumn + qsizetype(i)] =
                physicalText(message->signalList[i], decoded[i]);
    return values;
}

} // namespace dbc
