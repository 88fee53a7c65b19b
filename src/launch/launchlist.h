#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// Launch rows as texts, and the 15-byte launch entries built from them.
namespace launch {

constexpr int Rows = 10;
constexpr int EntrySize = 15;
constexpr int LaunchBufferSize = Rows * EntrySize;
using LaunchBuffer = std::array<quint8, LaunchBufferSize>;

struct RowTexts
{
    QString number;
    QString identifier;
    QString rtr;
    QString length;
    QString data;
    QString period;
};

// Space-separated words that hold at least one of 0-9, A-F; others dropped.
QStringList wordList(const QString &text);

// Low 8 bits of the hex reading; throws readings::ConversionError.
quint8 byteValue(const QString &text);

// First word of the identifier box; throws when there is none or it is no number.
quint32 identifierValue(const QString &text);

enum class Notice { NoCanData, LengthMismatch };

struct Build
{
    LaunchBuffer buffer{};
    int listLength = 0;
    // Messages to show, in the order the rows produced them.
    QList<Notice> notices;
    // Set when a row could not be read: no exchange may follow.
    std::optional<QString> error;
};

// Packs one entry per row in use, in row order. Rows that fail the length
// check (or carry more than 8 data bytes) get no entry and take no room in the
// list; an identifier of 0 empties the list.
Build buildLaunchList(const std::array<RowTexts, Rows> &rows);

QString noticeText(Notice notice);

} // namespace launch
