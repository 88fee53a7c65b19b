#include "readback.h"

#include "capture/framerecord.h"

#include <algorithm>

namespace launch {

QStringList readBackLines(const LaunchBuffer &buffer, int size)
{
    QStringList lines;
    const int entries = std::clamp(size, 0, LaunchBufferSize) / EntrySize;
    for (int i = 0; i < entries; ++i) {
        const quint8 *e = buffer.data() + i * EntrySize;
        const quint32 identifier =
            quint32(e[0]) << 24 | quint32(e[1]) << 16 | quint32(e[2]) << 8 | e[3];
        std::array<quint8, 8> data{};
        std::copy(e + 6, e + 14, data.begin());
        const auto line = capture::frameLine(i + 1, capture::identifierText(identifier, 8), e[4],
                                             e[5], data, qint32(e[14]) * 10);
        if (line)
            lines << *line;
    }
    return lines;
}

} // namespace launch
