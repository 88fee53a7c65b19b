#include "discovery.h"

#include "text/readings.h"

#include <QRegularExpression>

namespace adapter {

int PortTable::fill(const QString &portListText)
{
    entries.fill(0);
    static const QRegularExpression digits(QStringLiteral("(\\d+)"));
    int write = 1;
    auto it = digits.globalMatch(portListText);
    while (it.hasNext() && write <= Size) {
        const QString run = it.next().captured(1);
        // \d also matches non-ASCII digits, which the decimal reading refuses.
        entries[write++] = readings::decimalValue(run);
    }
    return write;
}

QString bitRateText(quint8 code)
{
    switch (code) {
    case 1:
        return QStringLiteral("250");
    case 2:
        return QStringLiteral("500");
    case 3:
        return QStringLiteral("1000");
    default:
        return {};
    }
}

quint8 bitRateCode(const QString &text)
{
    for (quint8 code = 1; code <= 3; ++code) {
        if (bitRateText(code) == text)
            return code;
    }
    return 0;
}

} // namespace adapter
