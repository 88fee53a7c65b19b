#pragma once

#include "launchlist.h"

#include <QStringList>

namespace launch {

// Frame lines of the first `size` bytes of a read-back list: one per whole
// 15-byte entry, numbered by position; entries longer than 8 bytes leave a gap.
QStringList readBackLines(const LaunchBuffer &buffer, int size);

} // namespace launch
