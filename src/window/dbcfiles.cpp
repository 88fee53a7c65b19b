// A DBC file read into the capture: the frames' names as tool tips of the
// identifier column and the frame lines, and the Signals window, which shows
// the signals of the frame the operator selects, at every poll.

#include "Unit1.h"
#include "captureview.h"
#include "changemarks.h"
#include "signalsview.h"

#include "dbc/dbcreader.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolTip>

QAction *TForm1::windowAction(const QString &text, const QKeySequence &keys)
{
    auto *a = new QAction(text, this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    return a;
}

void TForm1::buildDbcActions()
{
    m_openDbc = windowAction(QStringLiteral("Open DBC..."), QKeySequence(Qt::CTRL | Qt::Key_D));
    m_closeDbc =
        windowAction(QStringLiteral("Close DBC"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    m_showSignals = windowAction(QStringLiteral("Signals"), QKeySequence(Qt::CTRL | Qt::Key_G));
    m_closeDbc->setEnabled(false);
    m_showSignals->setEnabled(false);
    connect(m_openDbc, &QAction::triggered, this,
            [this] { runGuarded([this] { OpenDbcClick(); }); });
    connect(m_closeDbc, &QAction::triggered, this, [this] { closeDbc(); });
    connect(m_showSignals, &QAction::triggered, this, [this] {
        signalsView()->show();
        signalsView()->raise();
        signalsView()->activateWindow();
        showSignals();
    });
    changeMarks->addMenuActions({m_openDbc, m_closeDbc, m_showSignals});

    // The frame the operator selects: a click or the cursor on a line of a capture column.
    // Only the column with the window's focus counts (whether the window is active yet or
    // not): the cursors of the others move as the polls rewrite their lines, and the
    // operator's place would follow them.
    for (QPlainTextEdit *memo : captureView->memos()) {
        connect(memo, &QPlainTextEdit::cursorPositionChanged, this, [this, memo] {
            if (focusWidget() != memo)
                return;
            m_cursorMemo = memo;
            const int record = recordOfLine(memo, memo->textCursor().blockNumber());
            if (record < 0)
                return;
            m_selectedRecord = record;
            showSignals();
        });
    }
    for (QPlainTextEdit *memo : {Memo1, Memo3, Memo7})
        memo->viewport()->installEventFilter(this);
}

void TForm1::OpenDbcClick()
{
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Open;
    request.title = QStringLiteral("Open a DBC file");
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("DBC file (*.dbc)"), QStringLiteral("All files (*)")};
    const auto path = m_op.chooseFile(request);
    if (!path)
        return;
    QString error;
    if (!openDbc(QFileInfo(*path).absoluteFilePath(), &error)) {
        m_op.cue(app::Cue::Failure);
        m_op.message(error);
    }
}

bool TForm1::openDbc(const QString &path, QString *error)
{
    // A file that cannot be read changes nothing the window shows.
    QString warning;
    if (!m_session->openDbc(path, error, &warning))
        return false;
    if (!warning.isEmpty())
        m_op.message(warning);
    m_closeDbc->setEnabled(true);
    m_showSignals->setEnabled(true);
    if (m_signals)
        m_signals->clear();
    showSignals();
    return true;
}

void TForm1::closeDbc()
{
    m_session->closeDbc();
    m_closeDbc->setEnabled(false);
    m_showSignals->setEnabled(false);
    if (m_signals) {
        m_signals->clear();
        m_signals->hide();
    }
}

app::SignalsView *TForm1::signalsView()
{
    if (!m_signals) {
        m_signals = new app::SignalsView(this);
        m_signals->setWindowFlag(Qt::Window);
        // A signal plotted by its physical value: the row's context menu or Ctrl+P.
        auto *plot = new QAction(QStringLiteral("Plot Signal"), m_signals);
        plot->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
        plot->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(plot, &QAction::triggered, this, &TForm1::plotSelectedSignal);
        m_signals->table()->addAction(plot);
        m_signals->table()->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    return m_signals;
}

void TForm1::showSignals()
{
    const session::Poll &shown = m_session->lastPoll();
    if (!m_session->dbc() || !m_signals || !m_signals->isVisible() || m_selectedRecord < 0 ||
        m_selectedRecord >= shown.recordCount())
        return;
    m_signals->showRecord(*m_session->dbc(), shownRecord(m_selectedRecord), shown.extended());
}

capture::FrameRecord TForm1::shownRecord(int record) const
{
    return m_session->lastPoll().view.records.value(record);
}

int TForm1::recordOfLine(const QPlainTextEdit *memo, int line) const
{
    const session::Poll &shown = m_session->lastPoll();
    int record = line;
    if (memo == Memo7)
        record = line >= 0 && line < shown.view.frameLineSources.size()
                     ? shown.view.frameLineSources.at(line).record
                     : -1;
    return record >= 0 && record < shown.recordCount() ? record : -1;
}

QString TForm1::frameName(int record) const
{
    const session::Poll &shown = m_session->lastPoll();
    if (record < 0 || record >= shown.view.frames.size())
        return QString();
    return m_session->frameName(shown.view.frames.at(record));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The frame's name, where a DBC file gives one, on the identifier and the frame line;
    // the bits the notch keeps on a byte it frames.
    if (event->type() == QEvent::ToolTip) {
        for (QPlainTextEdit *memo : {Memo1, Memo3, Memo7}) {
            if (watched != memo->viewport())
                continue;
            auto *help = static_cast<QHelpEvent *>(event);
            QStringList tip;
            if (memo != Memo1)
                tip << frameName(
                    recordOfLine(memo, memo->cursorForPosition(help->pos()).blockNumber()));
            tip << changeMarks->toolTipAt(memo, help->pos());
            tip.removeAll(QString());
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip.join(u'\n'), memo->viewport());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
