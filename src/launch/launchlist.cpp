#include "launchlist.h"

#include "text/readings.h"

#include <algorithm>

namespace launch {

QStringList wordList(const QString &text)
{
    static const QString hexChars = QStringLiteral("0123456789ABCDEF");
    QStringList words;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (std::any_of(word.cbegin(), word.cend(), [](QChar c) { return hexChars.contains(c); }))
            words << word;
    }
    return words;
}

quint8 byteValue(const QString &text)
{
    return quint8(readings::hexValue(text) & 0xFF);
}

quint32 identifierValue(const QString &text)
{
    const QStringList words = wordList(text);
    if (words.isEmpty())
        throw readings::ConversionError(
            QStringLiteral("\"%1\" holds no hexadecimal identifier").arg(text));
    return readings::hexValue(words.first());
}

QString noticeText(Notice notice)
{
    switch (notice) {
    case Notice::NoCanData:
        return QStringLiteral("No CAN Data!");
    case Notice::LengthMismatch:
        return QStringLiteral("No data length match! Go back and re-enter.");
    }
    return {};
}

Build buildLaunchList(const std::array<RowTexts, Rows> &rows)
{
    Build build;
    try {
        const auto inUse = std::count_if(rows.cbegin(), rows.cend(), [](const RowTexts &row) {
            return readings::decimalValue(row.number) > 0;
        });
        if (inUse == 0)
            build.notices << Notice::NoCanData;

        bool zeroIdentifier = false;
        int at = 0;
        for (int k = 0; k < inUse; ++k) {
            const RowTexts &row = rows[k];
            const quint32 identifier = identifierValue(row.identifier);
            if (identifier == 0) {
                zeroIdentifier = true;
                build.notices << Notice::NoCanData;
                continue;
            }
            quint8 *entry = build.buffer.data() + at;
            entry[0] = quint8(identifier >> 24);
            entry[1] = quint8(identifier >> 16);
            entry[2] = quint8(identifier >> 8);
            entry[3] = quint8(identifier);
            entry[4] = byteValue(row.rtr);
            entry[5] = byteValue(row.length);
            const QStringList words = wordList(row.data);
            if (entry[5] > 8 || words.size() != entry[5]) {
                std::fill(entry, entry + EntrySize, 0);
                build.notices << Notice::LengthMismatch;
                continue;
            }
            for (qsizetype i = 0; i < words.size(); ++i)
                entry[6 + i] = byteValue(words[i]);
            entry[14] = quint8(readings::decimalValue(row.period) / 10);
            at += EntrySize;
        }
        build.listLength = zeroIdentifier ? 0 : at;
    } catch (const readings::ConversionError &e) {
        build.error = QString::fromStdString(e.what());
    }
    return build;
}

} // namespace launch
