#include "changemarks.h"

#include "appearance.h"
#include "capture/bytestats.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QtMath>
#include <algorithm>
#include <climits>
#include <cmath>

namespace app {

namespace {

// The fade is drawn in this many steps; between blocks it is redrawn as often.
constexpr int FadeSteps = 10;
constexpr int FadeIntervalMs = int(capture::ByteChanges::FadeMs / FadeSteps);
// The frame of a byte that differs from the mark keeps at least this many rows of its own line
// clear above and below it, so that in a column of equal bytes each frame plainly holds its own.
constexpr int MarkGap = 1;

QColor mix(const QColor &from, const QColor &to, double amount)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

// Each marked byte as one number, ordered by line and byte.
quint64 packMark(int line, int byte, quint8 notch, int step, bool differs)
{
    return quint64(line) << 16 | quint64(byte) << 13 | quint64(notch) << 5 | quint64(step) << 1 |
           quint64(differs);
}
int lineOf(quint64 mark)
{
    return int(mark >> 16);
}
int byteOf(quint64 mark)
{
    return int(mark >> 13 & 7);
}
quint8 notchOf(quint64 mark)
{
    return quint8(mark >> 5);
}
int stepOf(quint64 mark)
{
    return int(mark >> 1 & 15);
}

// The lines whose marks differ between `a` and `b`, each with the first byte
// that differs.
QList<std::pair<int, int>> changedLines(const QList<quint64> &a, const QList<quint64> &b)
{
    QList<std::pair<int, int>> lines;
    auto i = a.cbegin();
    auto j = b.cbegin();
    while (i != a.cend() || j != b.cend()) {
        const int line =
            std::min(i != a.cend() ? lineOf(*i) : INT_MAX, j != b.cend() ? lineOf(*j) : INT_MAX);
        const auto other = [line](quint64 m) { return lineOf(m) != line; };
        const auto iEnd = std::find_if(i, a.cend(), other);
        const auto jEnd = std::find_if(j, b.cend(), other);
        const auto [di, dj] = std::mismatch(i, iEnd, j, jEnd);
        if (di != iEnd || dj != jEnd)
            lines.append(
                {line, std::min(di != iEnd ? byteOf(*di) : 7, dj != jEnd ? byteOf(*dj) : 7)});
        i = iEnd;
        j = jEnd;
    }
    return lines;
}

} // namespace

QColor ChangeMarks::highlightColour(const QPalette &palette)
{
    // Half way from the memo's background to the palette's highlight, less
    // where the text on it would not read well.
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const QColor highlight = palette.color(QPalette::Highlight);
    for (double amount = 0.5; amount > 0.05; amount -= 0.05) {
        const QColor c = mix(base, highlight, amount);
        if (contrastRatio(text, c) >= ReadableContrast)
            return c;
    }
    return mix(base, highlight, 0.1);
}

ChangeMarks::ChangeMarks(QWidget *window, const QList<QPlainTextEdit *> &columns, TMemo *dataColumn,
                         TMemo *log)
    : QObject(window), m_data{dataColumn, {}, {}, -1}, m_log{log, {}, {}, -1}
{
    setObjectName(QStringLiteral("changeMarks"));
    m_mark = new QAction(tr("Mark Shown Data"), window);
    m_mark->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    m_clearMark = new QAction(tr("Clear Mark"), window);
    m_clearMark->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    m_clearMark->setEnabled(false);
    m_highlight = new QAction(tr("Highlight Changed Bytes"), window);
    m_differences = new QAction(tr("Mark Bytes Differing From Mark"), window);
    for (QAction *a : {m_highlight, m_differences}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    m_notch = new QAction(tr("Mark Bits Changed Only After Mark"), window);
    m_notch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_notch->setCheckable(true);
    m_notch->setEnabled(false);
    for (QAction *a : {m_mark, m_clearMark, m_highlight, m_differences, m_notch}) {
        a->setShortcutContext(Qt::WindowShortcut);
        window->addAction(a);
    }
    connect(m_mark, &QAction::triggered, this, [this] {
        m_changes.takeMark();
        m_clearMark->setEnabled(true);
        refresh();
    });
    connect(m_clearMark, &QAction::triggered, this, [this] {
        m_changes.clearMark();
        m_clearMark->setEnabled(false);
        refresh();
    });
    connect(m_highlight, &QAction::toggled, this, &ChangeMarks::refresh);
    connect(m_differences, &QAction::toggled, this, &ChangeMarks::refresh);
    connect(m_notch, &QAction::toggled, this, &ChangeMarks::refresh);

    for (QPlainTextEdit *memo : columns) {
        memo->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(memo, &QWidget::customContextMenuRequested, this,
                [this, memo](const QPoint &pos) { showMenu(memo, pos); });
    }
    for (Marked *marked : {&m_data, &m_log}) {
        marked->memo->setUnderlay([this, marked](QWidget *viewport, const QRect &area) {
            paint(*marked, viewport, area);
        });
        connect(marked->memo->document(), &QTextDocument::contentsChanged, this, [this] {
            if (m_checkQueued)
                return;
            m_checkQueued = true;
            QMetaObject::invokeMethod(this, &ChangeMarks::checkRevisions, Qt::QueuedConnection);
        });
    }
    m_fade.setInterval(FadeIntervalMs);
    connect(&m_fade, &QTimer::timeout, this, &ChangeMarks::refresh);
}

void ChangeMarks::showMenu(QPlainTextEdit *memo, const QPoint &pos)
{
    // The menu's actions act where it was opened: a right click gives the memo the
    // focus and moves the cursor there, unless it falls into a selection, which stays.
    const QTextCursor clicked = memo->cursorForPosition(pos);
    const QTextCursor current = memo->textCursor();
    memo->setFocus(Qt::MouseFocusReason);
    if (!current.hasSelection() || clicked.position() < current.selectionStart() ||
        clicked.position() > current.selectionEnd())
        memo->setTextCursor(clicked);
    QMenu *menu = memo->createStandardContextMenu();
    menu->addSeparator();
    menu->addActions({m_mark, m_clearMark});
    menu->addSeparator();
    menu->addActions({m_highlight, m_differences, m_notch});
    if (!m_moreActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(m_moreActions);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(memo->viewport()->mapToGlobal(pos));
}

void ChangeMarks::showBlock(const capture::CaptureView &view)
{
    m_changes.showBlock(view.frames, view.records);
    m_data.lines.clear();
    for (int k = 0; k < view.records.size(); ++k)
        m_data.lines.append({k, 0});
    m_log.lines.clear();
    for (const auto &source : view.frameLineSources)
        m_log.lines.append({source.record, source.dataStart});
    for (Marked *marked : {&m_data, &m_log})
        marked->revision = marked->memo->document()->revision();
    refresh();
}

void ChangeMarks::newSearch()
{
    m_changes.restart();
    forget(m_data);
    forget(m_log);
}

void ChangeMarks::modeSwitched()
{
    m_clearMark->trigger();
}

void ChangeMarks::checkRevisions()
{
    m_checkQueued = false;
    for (Marked *marked : {&m_data, &m_log}) {
        if (marked->memo->document()->revision() != marked->revision)
            forget(*marked);
    }
}

void ChangeMarks::forget(Marked &marked)
{
    marked.lines.clear();
    marked.revision = -1;
    refresh();
}

void ChangeMarks::refresh()
{
    draw(m_data);
    draw(m_log);
    const bool fading = m_highlight->isChecked() && m_changes.fading() &&
                        !(m_data.lines.isEmpty() && m_log.lines.isEmpty());
    if (fading && !m_fade.isActive())
        m_fade.start();
    else if (!fading)
        m_fade.stop();
}

void ChangeMarks::draw(Marked &marked)
{
    QList<quint64> marks;
    const bool highlight = m_highlight->isChecked();
    // The notch, while on, frames just the bytes it keeps: of the bytes that differ
    // from the mark, those that did not change in the time before it.
    const bool notch = m_notch->isChecked() && m_notchBits;
    const bool differences = m_differences->isChecked() && m_changes.hasMark() && !notch;
    if (highlight || differences || notch) {
        const qint64 now = m_changes.now();
        for (int line = 0; line < marked.lines.size(); ++line) {
            const int record = marked.lines.at(line).record;
            if (record >= m_changes.shownRecords())
                continue;
            for (int byte = 0; byte < m_changes.dataLength(record); ++byte) {
                const int step =
                    highlight ? int(std::ceil(m_changes.highlight(record, byte, now) * FadeSteps))
                              : 0;
                const bool differs = differences && m_changes.differsFromMark(record, byte);
                const quint8 kept = notch ? m_notchBits(m_changes.frame(record), byte) : 0;
                if (step > 0 || differs || kept)
                    marks.append(packMark(line, byte, kept, step, differs));
            }
        }
    }
    if (marks == marked.marks)
        return;
    // Only the lines drawn differently are painted again, from the first byte
    // that changed (the lines rewritten are painted by their memo).
    QList<TMemo::LineChange> lines;
    for (const auto &[line, byte] : changedLines(marked.marks, marks))
        lines.append(
            {line, line < marked.lines.size() ? marked.lines.at(line).dataStart + 4 * byte : 0});
    marked.marks = std::move(marks);
    marked.memo->repaintLines(lines);
}

ChangeMarks::Marking ChangeMarks::markingOf(const Marked &marked, quint64 mark, const QColor &base,
                                            const QColor &full)
{
    Marking m;
    m.line = lineOf(mark);
    m.column = marked.lines.at(m.line).dataStart + 4 * byteOf(mark);
    if (const int step = stepOf(mark); step > 0)
        m.background = mix(base, full, double(step) / FadeSteps);
    m.boxed = mark & 1;
    m.notch = notchOf(mark);
    return m;
}

QList<ChangeMarks::Marking> ChangeMarks::markings(const QPlainTextEdit *memo) const
{
    const Marked &marked = memo == m_data.memo ? m_data : m_log;
    const QPalette palette = memo->palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor full = highlightColour(palette);
    QList<Marking> list;
    const QTextDocument *document = memo->document();
    for (const quint64 mark : marked.marks) {
        const Marking m = markingOf(marked, mark, base, full);
        // A line shorter than its byte (the memo changed under it) shows nothing.
        if (m.column + 2 < document->findBlockByNumber(m.line).length())
            list << m;
    }
    return list;
}

QString ChangeMarks::toolTipAt(const QPlainTextEdit *memo, const QPoint &pos) const
{
    if (memo != m_data.memo && memo != m_log.memo)
        return QString();
    const QTextCursor at = memo->cursorForPosition(pos);
    for (const Marking &m : markings(memo)) {
        if (m.notch && m.line == at.blockNumber() && at.positionInBlock() >= m.column &&
            at.positionInBlock() <= m.column + 2)
            return tr("Bits changed only after the mark: %1")
                .arg(capture::ByteStats::bitsText(m.notch));
    }
    return QString();
}

void ChangeMarks::paint(const Marked &marked, QWidget *viewport, const QRect &area) const
{
    if (marked.marks.isEmpty())
        return;
    QPainter painter(viewport);
    const QPalette palette = marked.memo->palette();
    const QColor base = palette.color(QPalette::Base);
    if (palette.cacheKey() != m_paletteKey) {
        m_paletteKey = palette.cacheKey();
        m_full = highlightColour(palette);
    }
    const QColor full = m_full;
    painter.setPen(QPen(palette.color(QPalette::Text), 1));
    const QFontMetricsF metrics(marked.memo->document()->defaultFont());
    marked.memo->forEachLineIn(area, [&](const QTextBlock &block, const QRectF &r) {
        const int line = block.blockNumber();
        const QTextLayout *layout = block.layout();
        auto mark = std::lower_bound(marked.marks.cbegin(), marked.marks.cend(),
                                     packMark(line, 0, 0, 0, false));
        for (; mark != marked.marks.cend() && lineOf(*mark) == line; ++mark) {
            const Marking m = markingOf(marked, *mark, base, full);
            const QTextLine row = layout->lineForTextPosition(m.column);
            if (!row.isValid() || m.column + 2 >= block.length())
                continue;
            const QPointF origin = r.topLeft() + layout->position();
            const qreal left = origin.x() + row.cursorToX(m.column);
            const qreal right = origin.x() + row.cursorToX(m.column + 2);
            const qreal top = origin.y() + row.y();
            const QRect box(QPoint(qRound(left), qRound(top)),
                            QPoint(qRound(right) - 1, qRound(top + row.height()) - 1));
            if (m.background.isValid())
                painter.fillRect(box, m.background);
            if (m.boxed || m.notch) {
                // A frame close around the two digits, in the text's colour (not colour
                // alone), inside the byte's own line. It reaches one pixel left of the byte,
                // as far as the memo repaints a line from a changed byte.
                const qreal baseline = top + row.ascent();
                const int frameTop =
                    std::max(box.top() + MarkGap, qFloor(baseline - metrics.capHeight()) - 2);
                const int frameBottom = std::min(box.bottom() - MarkGap, qCeil(baseline) + 1);
                painter.drawRect(
                    QRect(QPoint(box.left() - 1, frameTop), QPoint(box.right() + 1, frameBottom))
                        .adjusted(0, 0, -1, -1));
            }
        }
    });
}

} // namespace app
