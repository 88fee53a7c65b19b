#pragma once

#include "capture/bytechanges.h"
#include "controls.h"

#include <QObject>
#include <QTimer>
#include <functional>

class QAction;

namespace app {

// Draws under the data column and the frame lines of the log memo which data
// bytes changed: a highlight that fades out after a change, and a steady
// frame around each byte that differs from the mark the operator took. Only how the text is drawn
// changes, never the text: the markings are painted below it, for the lines on screen, as they are
// painted. The actions (in the context menu of every capture memo) take and clear the mark and
// switch either marking off. The notch, while switched on, narrows the mark's frame: only the
// bytes with bits that changed after the mark and not in a time before it are framed (counters,
// checksums and noisy sensors drop out), and a tool tip names those bits. What the notch keeps
// comes from outside (the Byte Changes window's statistics).
class ChangeMarks : public QObject
{
    Q_OBJECT
public:
    // `columns` get the context menu; `dataColumn` and `log` are drawn under.
    ChangeMarks(QWidget *window, const QList<QPlainTextEdit *> &columns, TMemo *dataColumn,
                TMemo *log);

    // The view now shows `view` (its lines already in the memos).
    void showBlock(const capture::CaptureView &view);
    // A new search (the mark stays) and a switch of the identifier mode (it goes).
    void newSearch();
    void modeSwitched();

    capture::ByteChanges &changes() { return m_changes; }
    // Draws the markings as they are at the clock's time now.
    void refresh();

    // A byte as `memo` draws it: its line, the column of its first digit,
    // its highlight (invalid: none), whether it is framed (differs from
    // the mark) and the bits the notch keeps.
    struct Marking
    {
        int line = 0;
        int column = 0;
        QColor background;
        bool boxed = false;
        quint8 notch = 0;
    };
    QList<Marking> markings(const QPlainTextEdit *memo) const;
    // What the tool tip says of the byte at `pos` in `memo`'s viewport: the bits the notch
    // keeps, or nothing.
    QString toolTipAt(const QPlainTextEdit *memo, const QPoint &pos) const;

    // The bits of `byte` of `frame` that the notch keeps now (0 where it keeps none).
    using NotchBits = std::function<quint8(capture::PeriodTracker::FrameKey frame, int byte)>;
    void setNotchBits(NotchBits bits) { m_notchBits = std::move(bits); }

    // Further actions that the capture columns' context menu offers, after the markings'.
    void addMenuActions(const QList<QAction *> &actions) { m_moreActions += actions; }

    QAction *markAction() const { return m_mark; }
    QAction *clearMarkAction() const { return m_clearMark; }
    QAction *highlightAction() const { return m_highlight; }
    QAction *differencesAction() const { return m_differences; }
    // Checkable, off and disabled until a mark is taken: whoever keeps the notch enables it.
    QAction *notchAction() const { return m_notch; }

    // The highlight at full strength on `palette`: text on it reads at least as well as
    // ReadableContrast asks (appearance.h).
    static QColor highlightColour(const QPalette &palette);

private:
    struct Line
    {
        int record = 0;
        int dataStart = 0;
    };
    // One memo drawn under.
    struct Marked
    {
        TMemo *memo;
        QList<Line> lines;
        // What is drawn: each marked byte as one number (line, byte, notch bits,
        // fade step, differs), by line and byte.
        QList<quint64> marks;
        // The document's revision as last drawn under: any other edit (a
        // search start, the read-back, a file opened, the operator typing)
        // takes the markings away.
        int revision = -1;
    };
    void showMenu(QPlainTextEdit *memo, const QPoint &pos);
    void draw(Marked &marked);
    void paint(const Marked &marked, QWidget *viewport, const QRect &area) const;
    // `mark` as drawn with the highlight `full` over `base`.
    static Marking markingOf(const Marked &marked, quint64 mark, const QColor &base,
                             const QColor &full);
    void forget(Marked &marked);
    void checkRevisions();

    capture::ByteChanges m_changes;
    Marked m_data;
    Marked m_log;
    bool m_checkQueued = false;
    // The highlight at full strength, for the palette it was worked out for.
    mutable qint64 m_paletteKey = 0;
    mutable QColor m_full;
    QTimer m_fade;
    QAction *m_mark;
    QAction *m_clearMark;
    QAction *m_highlight;
    QAction *m_differences;
    QAction *m_notch;
    NotchBits m_notchBits;
    QList<QAction *> m_moreActions;
};

} // namespace app
