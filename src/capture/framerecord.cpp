#include "framerecord.h"

#include "text/readings.h"

namespace capture {

FrameRecord decodeRecord(const quint8 *bytes, IdMode mode)
{
    FrameRecord r;
    int at = 0;
    const int idBytes = mode == IdMode::Extended29 ? 4 : 2;
    for (; at < idBytes; ++at)
        r.identifier = (r.identifier << 8) | bytes[at];
    r.rtr = bytes[at++];
    r.length = bytes[at++];
    for (quint8 &d : r.data)
        d = bytes[at++];
    r.count = quint16((bytes[at] << 8) | bytes[at + 1]);
    return r;
}

QString hexPair(quint8 byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const QChar pair[2] = {QChar(digits[byte >> 4]), QChar(digits[byte & 0x0F])};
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
    QString text = hexPair(data[0]);
    for (int i = 1; i < length; ++i)
        text += QStringLiteral("  ") + hexPair(data[i]);
    return text;
}

std::optional<QString> frameLine(int number, const QString &idText, quint8 rtr, quint8 length,
                                 const std::array<quint8, 8> &data, qint32 period)
{
    const auto text = dataText(length, data);
    if (!text)
        return std::nullopt;
    const QString gap = QStringLiteral("    ");
    QString line = QStringLiteral("N ") + QString::number(number) + gap + idText + gap +
                   hexPair(rtr) + gap + hexPair(length);
    if (length > 0)
        line += gap + *text;
    return line + QStringLiteral("        ") + QString::number(period);
}

} // namespace capture
