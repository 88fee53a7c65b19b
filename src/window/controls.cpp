#include "controls.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QValidator>
#include <algorithm>
#include <memory>

namespace app {

namespace {

// Accepts a text only when each of its characters would pass as typed.
class CharacterValidator final : public QValidator
{
public:
    CharacterValidator(std::function<bool(QChar)> accepts, QObject *parent)
        : QValidator(parent), m_accepts(std::move(accepts))
    {
    }

    State validate(QString &input, int &) const override
    {
        for (const QChar c : input) {
            if (!m_accepts(c))
                return Invalid;
        }
        return Acceptable;
    }

private:
    std::function<bool(QChar)> m_accepts;
};

} // namespace

TEdit::TEdit(QWidget *parent) : QLineEdit(parent) {}

void TEdit::setKeyPress(KeyFilter filter)
{
    m_filter = std::move(filter);
    updateValidator();
}

void TEdit::setDigitsOnly(bool digitsOnly)
{
    m_digitsOnly = digitsOnly;
    updateValidator();
}

bool TEdit::accepts(QChar c) const
{
    if (m_digitsOnly && (c < u'0' || c > u'9'))
        return false;
    if (!m_filter)
        return true;
    QChar key = c;
    m_filter(key);
    return !key.isNull();
}

void TEdit::updateValidator()
{
    delete validator();
    setValidator(new CharacterValidator([this](QChar c) { return accepts(c); }, this));
}

QChar TEdit::typedCharacter(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
        return QChar(8);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(13);
    case Qt::Key_Delete:
        // An editing key, like the arrows, Home and End, although X11 gives it
        // the text "\x7F".
        return {};
    default:
        break;
    }
    // Shortcuts (paste, select all, ...) type nothing; what they insert is
    // checked by the validator instead.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return {};
    const QString text = event->text();
    return text.size() == 1 ? text.front() : QChar();
}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    QChar key = typedCharacter(event);
    if (!key.isNull()) {
        const bool typing = key.unicode() >= 32;
        if (m_filter)
            m_filter(key);
        if (!key.isNull() && m_digitsOnly && typing && (key < u'0' || key > u'9'))
            key = QChar();
        if (key.isNull()) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

TSpinEdit::TSpinEdit(QWidget *parent) : QSpinBox(parent)
{
    setLocale(QLocale::c());
}

void TSpinEdit::keyPressEvent(QKeyEvent *event)
{
    QChar key = TEdit::typedCharacter(event);
    if (!key.isNull() && m_filter) {
        m_filter(key);
        if (key.isNull()) {
            event->accept();
            return;
        }
    }
    QSpinBox::keyPressEvent(event);
}

namespace {

// While deferring, the layout leaves the edits alone: whoever edits clears
// the layout of each line it rewrites (which is then laid out when it is
// next painted, if it is on screen at all) and repaints it.
class DeferringLayout final : public QPlainTextDocumentLayout
{
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
    bool deferring = false;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override
    {
        if (!deferring)
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }
};

} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    auto *text = new QTextDocument(this);
    m_layout = new DeferringLayout(text);
    text->setDocumentLayout(m_layout);
    setDocument(text);
}

void TMemo::deferLayout(bool defer)
{
    static_cast<DeferringLayout *>(m_layout)->deferring = defer;
}

void TMemo::forEachLineIn(const QRect &area,
                          const std::function<void(const QTextBlock &, const QRectF &)> &visit)
{
    // As the memo paints: from the first line on screen down, each laid out
    // as it is reached (lines below the viewport stay as they are).
    const QAbstractTextDocumentLayout *layout = document()->documentLayout();
    QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && offset.y() <= area.bottom();
         block = block.next()) {
        if (!block.isVisible())
            continue;
        const QRectF r = layout->blockBoundingRect(block).translated(offset);
        if (r.bottom() >= area.top())
            visit(block, r);
        offset.ry() += r.height();
    }
}

void TMemo::repaintLines(const QList<LineChange> &lines)
{
    if (lines.isEmpty())
        return;
    QWidget *view = viewport();
    const int rows = document()->lineCount();
    auto next = lines.cbegin();
    forEachLineIn(view->rect(), [&](const QTextBlock &block, const QRectF &r) {
        const int number = block.blockNumber();
        while (next != lines.cend() && next->line < number)
            ++next;
        if (next == lines.cend() || next->line != number)
            return;
        // What stands left of the change is drawn as it was (a line that
        // wraps is repainted whole).
        int left = 0;
        const QTextLayout *layout = block.layout();
        if (layout->lineCount() == 1 && next->from > 0)
            left = qMax(0, int(r.left() + layout->position().x() +
                               layout->lineAt(0).cursorToX(next->from)) -
                               1);
        view->update(left, int(r.top()) - 1, view->width() - left, int(r.height()) + 2);
    });
    // A line laid out here that wraps now, or no longer, moves the lines below it.
    if (document()->lineCount() != rows)
        view->update();
}

void TMemo::paintEvent(QPaintEvent *event)
{
    if (m_underlay)
        m_underlay(viewport(), event->rect());
    QPlainTextEdit::paintEvent(event);
}

void scrollTogether(const QList<QPlainTextEdit *> &memos)
{
    struct Link
    {
        QList<QPointer<QPlainTextEdit>> memos;
        bool following = false;
    };
    auto link = std::make_shared<Link>();
    for (QPlainTextEdit *memo : memos)
        link->memos << memo;
    const auto follow = [link](const QPlainTextEdit *leader) {
        if (link->following)
            return;
        link->following = true;
        const int value = leader->verticalScrollBar()->value();
        for (QPlainTextEdit *memo : std::as_const(link->memos)) {
            if (memo)
                memo->verticalScrollBar()->setValue(value);
        }
        link->following = false;
    };
    for (QPlainTextEdit *memo : memos) {
        // The scroll bar reports the wheel and its own use; a memo that scrolls
        // itself (keys, a selection, keeping the cursor in view) moves its scroll
        // bar silently and reports the move as an update request instead.
        QObject::connect(memo->verticalScrollBar(), &QScrollBar::valueChanged, memo,
                         [follow, memo] { follow(memo); });
        QObject::connect(memo, &QPlainTextEdit::updateRequest, memo,
                         [follow, memo](const QRect &, int dy) {
                             if (dy != 0)
                                 follow(memo);
                         });
    }
}

namespace {

QPoint columnAndLine(const QTextDocument *document, int position)
{
    const QTextBlock block = document->findBlock(position);
    return {position - block.position(), block.blockNumber()};
}

int positionAt(const QTextDocument *document, QPoint columnAndLine)
{
    const QTextBlock block =
        document->findBlockByNumber(qMin(columnAndLine.y(), document->blockCount() - 1));
    return block.position() + qMin(columnAndLine.x(), block.length() - 1);
}

} // namespace

MemoPlace memoPlace(const QPlainTextEdit *memo)
{
    const QTextCursor cursor = memo->textCursor();
    return {memo->verticalScrollBar()->value(), columnAndLine(memo->document(), cursor.anchor()),
            columnAndLine(memo->document(), cursor.position())};
}

void setMemoPlace(QPlainTextEdit *memo, const MemoPlace &place)
{
    // The cursor first: a cursor left at the start would pull the memo back
    // to its first line the next time it is kept in view (a selection let go,
    // a key pressed).
    QTextCursor cursor(memo->document());
    cursor.setPosition(positionAt(memo->document(), place.anchor));
    cursor.setPosition(positionAt(memo->document(), place.position), QTextCursor::KeepAnchor);
    memo->setTextCursor(cursor);
    memo->verticalScrollBar()->setValue(place.firstLine);
}

namespace {

// A memo's lines are its document's blocks, read and written as they are:
// toPlainText() would turn no-break spaces into spaces and line separators
// into line ends. Two things a document cannot hold as text are kept as
// block states: a block that goes on its line after a character that always
// starts a new block (U+2029, and the frame marks U+FDD0 and U+FDD1, which
// the document drops), held as that character; and a memo of one empty line
// (a document always has a block, so it would read as an empty memo).
constexpr int OneEmptyLine = 2;

bool breaksBlock(char16_t c)
{
    return c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

QStringList memoLines(const QPlainTextEdit *memo)
{
    const QTextDocument *document = memo->document();
    const QTextBlock first = document->firstBlock();
    if (document->blockCount() == 1 && first.text().isEmpty() && first.userState() != OneEmptyLine)
        return {};
    QStringList lines;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int state = block.userState();
        if (state > 0 && breaksBlock(char16_t(state)) && !lines.isEmpty())
            lines.last() += QChar(char16_t(state)) + block.text();
        else
            lines << block.text();
    }
    return lines;
}

void setMemoLines(QPlainTextEdit *memo, const QStringList &lines)
{
    const QString text = lines.join(u'\n');
    memo->setPlainText(text);
    QTextDocument *document = memo->document();
    if (lines.size() == 1 && text.isEmpty()) {
        document->firstBlock().setUserState(OneEmptyLine);
        return;
    }
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return breaksBlock(c.unicode()); }))
        return;
    QTextBlock block = document->firstBlock();
    for (const QString &line : lines) {
        for (const QChar c : line) {
            if (breaksBlock(c.unicode())) {
                block = block.next();
                block.setUserState(c.unicode());
            }
        }
        block = block.next();
    }
}

void addMemoLines(QPlainTextEdit *memo, const QStringList &lines)
{
    if (!lines.isEmpty())
        setMemoLines(memo, memoLines(memo) + lines);
}

namespace {

// The lines from `block` on keep their shaped glyphs between paints: the
// capture view's memos hold a few dozen lines, painted many times a second.
void keepGlyphs(QTextBlock block)
{
    for (; block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

} // namespace

void updateMemoLines(TMemo *memo, const QStringList &lines)
{
    QTextDocument *document = memo->document();
    // A memo that is empty, or whose lines take block states (one empty line,
    // lines that go on after a character that breaks a block), is written whole.
    const bool empty = document->blockCount() == 1 && document->firstBlock().text().isEmpty();
    bool whole = empty || lines.isEmpty() || (lines.size() == 1 && lines.front().isEmpty());
    for (QTextBlock block = document->firstBlock(); !whole && block.isValid();
         block = block.next()) {
        const int state = block.userState();
        whole = state == OneEmptyLine || (state > 0 && breaksBlock(char16_t(state)));
    }
    for (qsizetype i = 0; !whole && i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        whole = std::any_of(line.cbegin(), line.cend(), [](QChar c) {
            return breaksBlock(c.unicode()) || c == u'\n' || c == u'\r';
        });
    }
    if (whole) {
        setMemoLines(memo, lines);
        keepGlyphs(document->firstBlock());
        return;
    }
    // Lines that stay as they are (most of them, block after block) are left
    // before anything is set up for the edit.
    QTextBlock block = document->firstBlock();
    qsizetype i = 0;
    while (i < lines.size() && block.isValid() && block.text() == lines.at(i)) {
        block = block.next();
        ++i;
    }
    if (i == lines.size() && !block.isValid())
        return;
    // As after setPlainText, nothing is left to undo (and nothing piles up).
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    // With as many lines as before, each on one row, no line moves: the memo's
    // layout would repaint it whole after any edit, so it is kept quiet and only
    // the lines rewritten are repainted.
    const bool sameLines =
        document->blockCount() == lines.size() && document->lineCount() == lines.size();
    QList<TMemo::LineChange> rewritten;
    {
        const QSignalBlocker quiet(sameLines ? document->documentLayout() : nullptr);
        memo->deferLayout(sameLines);
        // One edit: the cursor is placed once, at its end, not after every line.
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        for (; i < lines.size() && block.isValid(); ++i) {
            // Only the characters that differ are replaced, and only the lines
            // rewritten are laid out again.
            const QString old = block.text();
            const QString &line = lines.at(i);
            if (old != line) {
                const qsizetype shorter = std::min(old.size(), line.size());
                qsizetype head = 0;
                while (head < shorter && old.at(head) == line.at(head))
                    ++head;
                qsizetype tail = 0;
                while (tail < shorter - head &&
                       old.at(old.size() - 1 - tail) == line.at(line.size() - 1 - tail))
                    ++tail;
                cursor.setPosition(block.position() + int(head));
                cursor.setPosition(block.position() + int(old.size() - tail),
                                   QTextCursor::KeepAnchor);
                const QString replacement = line.mid(head, line.size() - head - tail);
                if (replacement.isEmpty())
                    cursor.removeSelectedText();
                else
                    cursor.insertText(replacement);
                block = cursor.block();
                block.clearLayout();
                rewritten.append({int(i), int(head)});
            }
            block = block.next();
        }
        if (block.isValid()) {
            // Fewer lines than before: the rest goes, with the line end before it.
            const QTextBlock last = block.previous();
            cursor.setPosition(last.position() + last.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else if (i < lines.size()) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(u'\n' + lines.sliced(i).join(u'\n'));
        }
        cursor.endEditBlock();
        memo->deferLayout(false);
        if (i < lines.size())
            keepGlyphs(document->findBlockByNumber(int(i)));
    }
    document->setUndoRedoEnabled(undo);
    if (sameLines)
        memo->repaintLines(rewritten);
}

} // namespace app
