#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

// One CAN frame as the adapter reports it in a capture block, and the text
// forms in which frames are shown (columns, frame lines, read-back lines).
namespace capture {

enum class IdMode { Standard11, Extended29 };

struct FrameRecord
{
    quint32 identifier = 0;
    quint8 rtr = 0;
    quint8 length = 0;
    std::array<quint8, 8> data{};
    quint16 count = 0;
};

// Where each field of a record lies in a capture block: the identifier (2 or 4
// bytes, most significant first), the RTR byte, the data length, eight data
// bytes and the frame count (2 bytes, most significant first).
struct RecordLayout
{
    int identifierBytes;
    int rtr;
    int length;
    int data;
    int count;
    int size;
};
constexpr RecordLayout recordLayout(IdMode mode)
{
    const int id = mode == IdMode::Extended29 ? 4 : 2;
    return {id, id, id + 1, id + 2, id + 10, id + 12};
}
constexpr int recordSize(IdMode mode)
{
    return recordLayout(mode).size;
}
constexpr int identifierDigits(IdMode mode)
{
    return mode == IdMode::Extended29 ? 8 : 4;
}

// `bytes` holds recordSize(mode) bytes.
FrameRecord decodeRecord(const quint8 *bytes, IdMode mode);

QString hexPair(quint8 byte);
QString identifierText(quint32 identifier, int digits);

// The first `length` data bytes joined by two spaces; two spaces for length 0;
// nothing for a length above 8.
std::optional<QString> dataText(quint8 length, const std::array<quint8, 8> &data);

// "N <number>    <id>    <rtr>    <len>[    <data>]        <period>", or
// nothing for a length above 8.
std::optional<QString> frameLine(int number, const QString &idText, quint8 rtr, quint8 length,
                                 const std::array<quint8, 8> &data, qint32 period);

} // namespace capture
