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

// Record numbers 1 to `listed` are taken from the buffer (the records the
// capture columns show); numbers above them, up to 50, give the empty record
// (identifier 0, RTR 00, length 00, data " "). Anything else gives nothing.
std::optional<RowFill> rowFill(const capture::CaptureBuffer &buffer, qint32 number,
                               capture::IdMode mode, int listed);

} // namespace launch
