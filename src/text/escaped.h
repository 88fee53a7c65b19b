#pragma once

#include <QString>
#include <QStringView>

namespace text {

// `text` with its control characters written out, so that a message quoting
// what it was given shows all of it on one line: NUL as "\0", others as
// "\x1b" (C0 controls and DEL) or "\u0085" (C1 controls). Nothing else
// changes.
QString escapedControls(QStringView text);

} // namespace text
