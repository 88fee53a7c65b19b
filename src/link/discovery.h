#pragma once

#include <QString>
#include <array>

namespace adapter {

// Port numbers found in the port list text, entries 1 to 255; the list ends
// at the first entry that is not above 0.
struct PortTable
{
    static constexpr int Size = 255;
    std::array<qint32, Size + 1> entries{};

    // Every run of decimal digits, left to right; runs past the 255th are
    // ignored. Returns the next entry to write. Throws readings::ConversionError
    // for a run beyond 32 bits.
    int fill(const QString &portListText);
    qint32 at(int position) const
    {
        return position >= 1 && position <= Size ? entries[position] : 0;
    }
};

// "250", "500" or "1000" for codes 1, 2 and 3; empty otherwise.
QString bitRateText(quint8 code);
// The inverse; 0 for any other text.
quint8 bitRateCode(const QString &text);

} // namespace adapter
