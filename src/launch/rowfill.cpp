#include "rowfill.h"

namespace launch {

using capture::hexPair;

std::optional<RowFill> rowFill(const capture::CaptureBuffer &buffer, qint32 number,
                               capture::IdMode mode, int listed)
{
    if (number <= 0 || number > listed || number > 50)
        return std::nullopt;
    const int start = 2 + capture::recordSize(mode) * (number - 1);
    // Only the identifier, RTR, length and data bytes are read: 14 bytes.
    if (start + 14 > capture::CaptureBufferSize)
        return std::nullopt;
    const quint8 *r = buffer.data() + start;
    const bool extended = mode == capture::IdMode::Extended29;
    const int idBytes = extended ? 4 : 2;

    RowFill fill;
    fill.identifier = extended ? QString() : QStringLiteral("0000");
    for (int i = 0; i < idBytes; ++i)
        fill.identifier += hexPair(r[i]);
    fill.rtr = hexPair(r[idBytes]);
    const quint8 length = r[idBytes + 1];
    fill.length = hexPair(length);
    if (length == 0) {
        fill.data = QStringLiteral(" ");
    } else if (length <= 8) {
        QStringList pairs;
        for (int i = 0; i < length; ++i)
            pairs << hexPair(r[idBytes + 2 + i]);
        fill.data = pairs.join(u' ');
    }
    return fill;
}

} // namespace launch
