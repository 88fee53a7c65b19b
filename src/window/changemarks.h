#pragma once

#include "capture/bytechanges.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QTimer>

class QAction;

namespace app {

// Draws over the data column and the frame lines of the log memo which data
// bytes changed: a highlight that fades out after a change, and a steady
// line above and below each byte that differs from the mark the operator
// took. Only how the text is drawn changes, never the text. The actions (in
// the context menu of every capture memo) take and clear the mark and switch
// either marking off.
class ChangeMarks : public QObject
{
    Q_OBJECT
public:
    // `columns` get the context menu; `dataColumn` and `log` are drawn over.
    ChangeMarks(QWidget *window, const QList<QPlainTextEdit *> &columns, QPlainTextEdit *dataColumn,
                QPlainTextEdit *log);

    // The view now shows `view` (its lines already in the memos).
    void showBlock(const capture::CaptureView &view);
    // A new search (the mark stays) and a switch of the identifier mode (it goes).
    void newSearch();
    void modeSwitched();

    capture::ByteChanges &changes() { return m_changes; }
    // Draws the markings as they are at the clock's time now.
    void refresh();

    QAction *markAction() const { return m_mark; }
    QAction *clearMarkAction() const { return m_clearMark; }
    QAction *highlightAction() const { return m_highlight; }
    QAction *differencesAction() const { return m_differences; }

    // Text on the highlight is at least this legible (WCAG contrast ratio).
    static constexpr double MinContrast = 4.5;
    static double contrast(const QColor &a, const QColor &b);
    // The highlight at full strength on `palette`.
    static QColor highlightColour(const QPalette &palette);

private:
    struct Drawn
    {
        QList<quint32> marks;
        int revision = -1; // the text they were drawn on
    };
    struct Line
    {
        int record = 0;
        int dataStart = 0;
    };
    void showMenu(QPlainTextEdit *memo, const QPoint &pos);
    void draw(QPlainTextEdit *memo, const QList<Line> &lines, Drawn &drawn);
    void forget(QPlainTextEdit *memo);
    void checkRevisions();

    capture::ByteChanges m_changes;
    QPlainTextEdit *m_data;
    QPlainTextEdit *m_log;
    QList<Line> m_dataLines;
    QList<Line> m_logLines;
    // What each memo shows drawn now, to leave it alone when nothing changed.
    Drawn m_dataDrawn;
    Drawn m_logDrawn;
    // Revisions of the two documents as last drawn over: any other edit
    // (a search start, the read-back, a file opened, the operator typing)
    // takes the markings of that memo away.
    int m_dataRevision = -1;
    int m_logRevision = -1;
    bool m_checkQueued = false;
    QTimer m_fade;
    QAction *m_mark;
    QAction *m_clearMark;
    QAction *m_highlight;
    QAction *m_differences;
};

} // namespace app
