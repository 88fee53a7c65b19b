#include "rowfill.h"

#include <array>

namespace launch {

using capture::hexPair;

std::optional<RowFill> rowFill(const capture::CaptureBuffer &buffer, qint32 number,
                               capture::IdMode mode, int listed)
{
    if (number <= 0 || number > 50)
        return std::nullopt;
    // A number beyond the records shown reads as the empty record, as every
    // number does before the first block, so that rows can be typed by hand.
    const capture::RecordLayout layout = capture::recordLayout(mode);
    static const std::array<quint8, 16> emptyRecord{};
    const int start = 2 + layout.size * (number - 1);
    // Only the identifier, RTR, length and data bytes are read.
    const bool shown = number <= listed && start + layout.count <= capture::CaptureBufferSize;
    const quint8 *r = shown ? buffer.data() + start : emptyRecord.data();
    const bool extended = mode == capture::IdMode::Extended29;

    RowFill fill;
    fill.identifier = extended ? QString() : QStringLiteral("0000");
    for (int i = 0; i < layout.identifierBytes; ++i)
        fill.identifier += hexPair(r[i]);
    fill.rtr = hexPair(r[layout.rtr]);
    const quint8 length = r[layout.length];
    fill.length = hexPair(length);
    if (length == 0) {
        fill.data = QStringLiteral(" ");
    } else if (length <= 8) {
        QStringList pairs;
        for (int i = 0; i < length; ++i)
            pairs << hexPair(r[layout.data + i]);
        fill.data = pairs.join(u' ');
    }
    return fill;
}

} // namespace launch
