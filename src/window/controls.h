#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTextBlock>
#include <functional>

// The few control behaviours the window needs beyond Qt's own: key filters
// that see each typed character first and may refuse it by nulling it, and
// memos handled as lists of lines.
namespace app {

using KeyFilter = std::function<void(QChar &key)>;

// Typed characters pass `filter`; pasted or dropped text is refused whole
// unless every character would have passed as typed.
class TEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TEdit(QWidget *parent = nullptr);

    void setKeyPress(KeyFilter filter);
    // Only decimal digits reach the box (the handler, if any, still sees Enter).
    void setDigitsOnly(bool digitsOnly);
    // The character a key event types, with backspace as 8 and Enter as 13;
    // null for editing keys and shortcuts, which the filter never sees.
    static QChar typedCharacter(const QKeyEvent *event);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool accepts(QChar c) const;
    void updateValidator();

    KeyFilter m_filter;
    bool m_digitsOnly = false;
};

// Shows and reads its value in ASCII digits whatever the locale: the adapter's
// periods and rates are plain decimal numbers, and a box that wrote "۱۰" could
// not be read back as one.
class TSpinEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget *parent = nullptr);
    void setKeyPress(KeyFilter filter) { m_filter = std::move(filter); }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    KeyFilter m_filter;
};

// A memo as the capture view uses it: it repaints single lines, and draws
// an underlay (markings of its own) below the text of the lines on screen.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    // Paints under the text within `area` of `viewport`, if it has anything to paint.
    using Underlay = std::function<void(QWidget *viewport, const QRect &area)>;

    explicit TMemo(QWidget *parent = nullptr);

    void setUnderlay(Underlay underlay) { m_underlay = std::move(underlay); }
    // While deferred, a line edited in place is laid out when next painted
    // (or measured), not at once; the layout says nothing of it, and the
    // caller repaints what it changed (repaintLines).
    void deferLayout(bool defer);
    // Calls `visit` with each line (block) on screen that meets `area`, and
    // its place in the viewport, top to bottom.
    void forEachLineIn(const QRect &area,
                       const std::function<void(const QTextBlock &, const QRectF &)> &visit);
    // A line (block) to repaint from the column `from` on to its right.
    struct LineChange
    {
        int line = 0;
        int from = 0;
    };
    // Repaints `lines` (by line, ascending) where they are on screen.
    void repaintLines(const QList<LineChange> &lines);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Underlay m_underlay;
    QPlainTextDocumentLayout *m_layout;
};

// Scrolling one of `memos`, however it is done (wheel, keys, a selection
// dragged past an edge, its scroll bar), scrolls the others to the same line.
void scrollTogether(const QList<QPlainTextEdit *> &memos);

// Where the operator is in a memo: the first line it shows, and its cursor or
// selection as line and column.
struct MemoPlace
{
    int firstLine = 0;
    QPoint anchor; // x: column, y: line
    QPoint position;
    bool operator==(const MemoPlace &) const = default;
};
MemoPlace memoPlace(const QPlainTextEdit *memo);
// Back to `place` after the memo's lines were replaced, as far as they reach.
void setMemoPlace(QPlainTextEdit *memo, const MemoPlace &place);

// A memo's content as lines: an empty memo has none.
QStringList memoLines(const QPlainTextEdit *memo);
void setMemoLines(QPlainTextEdit *memo, const QStringList &lines);
void addMemoLines(QPlainTextEdit *memo, const QStringList &lines);
// The same as setMemoLines, but only the lines that differ are rewritten, so
// the memo lays out and repaints only those.
void updateMemoLines(TMemo *memo, const QStringList &lines);

} // namespace app
