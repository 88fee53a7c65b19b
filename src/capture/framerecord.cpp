#include "framerecord.h"

#include "text/readings.h"

namespace capture {

FrameRecord decodeRecord(const quint8 *bytes, IdMode mode)
{
    const RecordLayout layout = recordLayout(mode);
    FrameRecord r;
    for (int at = 0; at < layout.identifierBytes; ++at)
        r.identifier = (r.identifier << 8) | bytes[at];
    r.rtr = bytes[layout.rtr];
    r.length = bytes[layout.length];
    for (size_t i = 0; i < r.data.size(); ++i)
        r.data[i] = bytes[layout.data + int(i)];
    r.count = quint16((bytes[layout.count] << 8) | bytes[layout.count + 1]);
    return r;
}

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void appendHexPair(QString &text, quint8 byte)
{
    text += QLatin1Char(HexDigits[byte >> 4]);
    text += QLatin1Char(HexDigits[byte & 0x0F]);
}

// The data text of a length from 1 to 8.
void appendData(QString &text, quint8 length, const std::array<quint8, 8> &data)
{
    appendHexPair(text, data[0]);
    for (int i = 1; i < length; ++i) {
        text += QLatin1String("  ");
        appendHexPair(text, data[size_t(i)]);
    }
}

} // namespace

QString hexPair(quint8 byte)
{
    const QChar pair[2] = {QLatin1Char(HexDigits[byte >> 4]), QLatin1Char(HexDigits[byte & 0x0F])};
    return QString(pair, 2);
}

QString identifierText(quint32 identifier, int digits)
{
    return readings::hexText(identifier, digits);
}

std::optional<QString> dataText(quint8 length, const std::array<quint8, 8> &data)
{
    if (length > 8)
        return std::nullopt;
    if (length == 0)
        return QStringLiteral("  ");
    QString text;
    text.reserve(4 * length - 2);
    appendData(text, length, data);
    return text;
}

std::optional<QString> frameLine(int number, const QString &idText, quint8 rtr, quint8 length,
                                 const std::array<quint8, 8> &data, qint32 period)
{
    if (length > 8)
        return std::nullopt;
    const QLatin1String gap("    ");
    QString line;
    line.reserve(80);
    line += QLatin1String("N ");
    line += QString::number(number);
    line += gap;
    line += idText;
    line += gap;
    appendHexPair(line, rtr);
    line += gap;
    appendHexPair(line, length);
    if (length > 0) {
        line += gap;
        appendData(line, length, data);
    }
    line += QLatin1String("        ");
    line += QString::number(period);
    return line;
}

} // namespace capture
