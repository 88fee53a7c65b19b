#include "readings.h"

namespace readings {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

} // namespace

std::optional<quint32> hexReading(const QString &text)
{
    const QString t = text.contains(u'$') ? text : u'$' + text;
    if (t.size() < 2 || t.front() != u'$')
        return std::nullopt;
    quint64 value = 0;
    for (qsizetype i = 1; i < t.size(); ++i) {
        const int d = hexDigit(t.at(i));
        if (d < 0)
            return std::nullopt;
        value = value * 16 + quint64(d);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return quint32(value);
}

std::optional<qint32> decimalReading(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        if (value > qint64(0x80000000ll))
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFFll)
        return std::nullopt;
    return qint32(value);
}

quint32 hexValue(const QString &text)
{
    if (const auto v = hexReading(text))
        return *v;
    throw ConversionError(QStringLiteral("\"%1\" is not a valid hexadecimal value").arg(text));
}

qint32 decimalValue(const QString &text)
{
    if (const auto v = decimalReading(text))
        return *v;
    throw ConversionError(QStringLiteral("\"%1\" is not a valid integer value").arg(text));
}

QString hexText(quint32 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QChar(u'0')).toUpper();
}

} // namespace readings
