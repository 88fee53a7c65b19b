#pragma once

#include "controls.h"

#include "capture/captureblock.h"

#include <QFont>
#include <QObject>
#include <array>

namespace app {

class ChangeMarks;

// The capture view: the six capture columns and the log memo (Memo1 to Memo7),
// listed here once. It places them in the window, sets their fonts and how they
// scroll, shows a decoded block in them (rewriting only what changed, the
// operator staying where they were), and wires the change markings drawn under
// the data column and the log. The memos stay children of the window, at their
// fixed places, so that the window's reading and Tab order runs through them.
class CaptureView : public QObject
{
    Q_OBJECT
public:
    // In the order the window reads them, left to right.
    enum Column { Number, Identifier, Rtr, Length, Data, Period, Log, Count };

    struct Fonts
    {
        QFont columns; // a fixed-width face for the columns
        QFont data;    // the same, narrowed so that eight bytes fit
        QFont log;
    };
    CaptureView(QWidget *window, const Fonts &fonts);

    TMemo *memo(Column column) const { return m_memos[column]; }
    // All seven, in reading order.
    const std::array<TMemo *, Count> &memos() const { return m_memos; }
    // The column's heading as the window shows it ("№", "ID Frame", ...).
    static QString heading(Column column);
    ChangeMarks *marks() const { return m_marks; }

    // Shows a decoded block: every memo's lines, then the markings.
    void showBlock(const capture::CaptureView &view);
    // A new search: the columns and the log are emptied, the markings forget
    // what they held (the mark stays).
    void clearForSearch();

private:
    std::array<TMemo *, Count> m_memos{};
    ChangeMarks *m_marks = nullptr;
};

} // namespace app
