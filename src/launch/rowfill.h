#pragma once

#include "capture/captureblock.h"

#include <QString>
#include <optional>

namespace launch {

// The texts a launch row takes from record N of the capture buffer.
struct RowFill
{
    QString identifier;
    QString rtr;
    QString length;
    std::optional<QString> data; // none for a length above 8: the box keeps its text
};

// Record numbers 1 to 50 are taken; in the 29-bit layout only those whose
// bytes lie inside the buffer (up to 44). Anything else gives nothing.
std::optional<RowFill> rowFill(const capture::CaptureBuffer &buffer, qint32 number,
                               capture::IdMode mode);

} // namespace launch
