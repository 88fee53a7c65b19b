#include "changemarks.h"

#include <QAction>
#include <QMenu>
#include <QTextBlock>
#include <cmath>

namespace app {

namespace {

// The fade is drawn in this many steps; between blocks it is redrawn as often.
constexpr int FadeSteps = 10;
constexpr int FadeIntervalMs = int(capture::ByteChanges::FadeMs / FadeSteps);

double luminance(const QColor &c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor &from, const QColor &to, double amount)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

} // namespace

double ChangeMarks::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ChangeMarks::highlightColour(const QPalette &palette)
{
    // Half way from the memo's background to the palette's highlight, less
    // where the text on it would not read well.
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const QColor highlight = palette.color(QPalette::Highlight);
    for (double amount = 0.5; amount > 0.05; amount -= 0.05) {
        const QColor c = mix(base, highlight, amount);
        if (contrast(text, c) >= MinContrast)
            return c;
    }
    return mix(base, highlight, 0.1);
}

ChangeMarks::ChangeMarks(QWidget *window, const QList<QPlainTextEdit *> &columns,
                         QPlainTextEdit *dataColumn, QPlainTextEdit *log)
    : QObject(window), m_data(dataColumn), m_log(log)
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
    for (QAction *a : {m_mark, m_clearMark, m_highlight, m_differences}) {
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

    for (QPlainTextEdit *memo : columns) {
        memo->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(memo, &QWidget::customContextMenuRequested, this,
                [this, memo](const QPoint &pos) { showMenu(memo, pos); });
    }
    for (QPlainTextEdit *memo : {m_data, m_log}) {
        connect(memo->document(), &QTextDocument::contentsChanged, this, [this] {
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
    QMenu *menu = memo->createStandardContextMenu();
    menu->addSeparator();
    menu->addActions({m_mark, m_clearMark});
    menu->addSeparator();
    menu->addActions({m_highlight, m_differences});
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(memo->viewport()->mapToGlobal(pos));
}

void ChangeMarks::showBlock(const capture::CaptureView &view)
{
    m_changes.showBlock(view.frames, view.records);
    m_dataLines.clear();
    for (int k = 0; k < view.records.size(); ++k)
        m_dataLines.append({k, 0});
    m_logLines.clear();
    for (const auto &source : view.frameLineSources)
        m_logLines.append({source.record, source.dataStart});
    m_dataRevision = m_data->document()->revision();
    m_logRevision = m_log->document()->revision();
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
    if (m_data->document()->revision() != m_dataRevision)
        forget(m_data);
    if (m_log->document()->revision() != m_logRevision)
        forget(m_log);
}

void ChangeMarks::forget(QPlainTextEdit *memo)
{
    if (memo == m_data) {
        m_dataLines.clear();
        m_dataRevision = -1;
    } else {
        m_logLines.clear();
        m_logRevision = -1;
    }
    refresh();
}

void ChangeMarks::refresh()
{
    draw(m_data, m_dataLines, m_dataDrawn);
    draw(m_log, m_logLines, m_logDrawn);
    const bool fading = m_highlight->isChecked() && m_changes.fading() &&
                        !(m_dataLines.isEmpty() && m_logLines.isEmpty());
    if (fading && !m_fade.isActive())
        m_fade.start();
    else if (!fading)
        m_fade.stop();
}

void ChangeMarks::draw(QPlainTextEdit *memo, const QList<Line> &lines, Drawn &drawn)
{
    // Each marked byte as one number (line, byte, fade step, mark), to tell
    // whether anything is to be drawn differently from what is on screen.
    QList<quint32> marks;
    const bool highlight = m_highlight->isChecked();
    const bool differences = m_differences->isChecked() && m_changes.hasMark();
    if (highlight || differences) {
        for (int line = 0; line < lines.size(); ++line) {
            const int record = lines.at(line).record;
            if (record >= m_changes.shownRecords())
                continue;
            for (int byte = 0; byte < m_changes.dataLength(record); ++byte) {
                const int step =
                    highlight ? int(std::ceil(m_changes.highlight(record, byte) * FadeSteps)) : 0;
                const bool differs = differences && m_changes.differsFromMark(record, byte);
                if (step > 0 || differs)
                    marks.append(quint32(line) << 8 | quint32(byte) << 5 | quint32(step) << 1 |
                                 quint32(differs));
            }
        }
    }
    // A line rewritten under a marking takes it away (its cursor collapses).
    QTextDocument *document = memo->document();
    if (marks == drawn.marks && (marks.isEmpty() || document->revision() == drawn.revision))
        return;
    drawn = {marks, document->revision()};

    const QPalette palette = memo->palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor full = highlightColour(palette);
    QList<QTextEdit::ExtraSelection> selections;
    selections.reserve(marks.size());
    QTextBlock block;
    for (const quint32 mark : std::as_const(marks)) {
        const int line = int(mark >> 8);
        const int byte = int(mark >> 5 & 7);
        const int step = int(mark >> 1 & 15);
        if (block.blockNumber() != line || !block.isValid())
            block = document->findBlockByNumber(line);
        if (!block.isValid())
            break;
        const int start = block.position() + lines.at(line).dataStart + 4 * byte;
        if (start + 2 > block.position() + block.length() - 1)
            continue;
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document);
        selection.cursor.setPosition(start);
        selection.cursor.setPosition(start + 2, QTextCursor::KeepAnchor);
        if (step > 0)
            selection.format.setBackground(mix(base, full, double(step) / FadeSteps));
        if (mark & 1) {
            selection.format.setFontUnderline(true);
            selection.format.setFontOverline(true);
        }
        selections.append(selection);
    }
    memo->setExtraSelections(selections);
}

} // namespace app
