// Finding the bits an operator's action moves: the Byte Changes window and the
// Plot window, fed at every data block, and the actions of the capture
// columns' context menu that open them and plot a byte, a bit field or a
// DBC signal of the frame under the cursor.

#include "Unit1.h"
#include "bytechangesview.h"
#include "changemarks.h"
#include "plotwindow.h"
#include "signalsview.h"

#include "dbc/database.h"

#include <QAction>
#include <QTableWidget>

namespace {

void showWindow(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void TForm1::buildFindWindows()
{
    // Both show the session's facts: its statistics and mark, its series, its names.
    m_byteChanges = new app::ByteChangesWindow(this, m_session);
    m_plot = new app::PlotWindow(this, m_session);
    // Their files are asked for, and their failures told, as the main window's are.
    m_byteChanges->setOperator(&m_op);
    m_plot->setOperator(&m_op);
    for (QWidget *w : {static_cast<QWidget *>(m_byteChanges), static_cast<QWidget *>(m_plot)})
        w->setWindowFlag(Qt::Window);

    QAction *byteChanges =
        windowAction(QStringLiteral("Byte Changes"), QKeySequence(Qt::CTRL | Qt::Key_B));
    QAction *plotByte =
        windowAction(QStringLiteral("Plot Byte"), QKeySequence(Qt::CTRL | Qt::Key_P));
    QAction *plotField = windowAction(QStringLiteral("Plot Bit Field..."),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    QAction *plot = windowAction(QStringLiteral("Plot"), QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(byteChanges, &QAction::triggered, this, [this] { showWindow(m_byteChanges); });
    connect(plot, &QAction::triggered, this, [this] { showWindow(m_plot); });
    connect(plotByte, &QAction::triggered, this, [this] {
        const std::optional<CapturePlace> place = placeUnderCursor();
        if (!place || place->byte < 0)
            return;
        m_plot->plotByte(m_session->lastPoll().view.frames.value(place->record), place->byte);
        showWindow(m_plot);
    });
    connect(plotField, &QAction::triggered, this, [this] {
        const std::optional<CapturePlace> place = placeUnderCursor();
        if (!place)
            return;
        if (m_plot->askForField(m_session->lastPoll().view.frames.value(place->record),
                                std::max(place->byte, 0)) >= 0)
            showWindow(m_plot);
    });
    changeMarks->addMenuActions({byteChanges, plotByte, plotField, plot});

    // The mark is the session's: the Byte Changes window and the notch follow it.
    connect(changeMarks->markAction(), &QAction::triggered, m_session, &session::Session::takeMark);
    connect(changeMarks->clearMarkAction(), &QAction::triggered, m_session,
            &session::Session::clearMark);
    // A mark taken or cleared elsewhere (the Byte Changes window, a switch of identifier
    // mode) is the capture view's too.
    connect(m_session, &session::Session::markChanged, this, [this] {
        const bool framed = changeMarks->clearMarkAction()->isEnabled();
        if (m_session->hasMark() && !framed)
            changeMarks->markAction()->trigger();
        else if (!m_session->hasMark() && framed)
            changeMarks->clearMarkAction()->trigger();
    });

    // The notch is the Byte Changes window's, switched there or in the capture view, which
    // marks the bits it keeps.
    QAction *notch = changeMarks->notchAction();
    connect(notch, &QAction::toggled, m_byteChanges, &app::ByteChangesWindow::setNotchOn);
    connect(m_byteChanges, &app::ByteChangesWindow::notchChanged, this, [this, notch] {
        notch->setEnabled(m_byteChanges->notchAvailable());
        notch->setChecked(m_byteChanges->notchOn());
        changeMarks->refresh();
    });
    changeMarks->setNotchBits([this](capture::ByteStats::FrameKey frame, int byte) {
        return m_byteChanges->notchBits(frame, byte);
    });
}

std::optional<TForm1::CapturePlace> TForm1::placeUnderCursor() const
{
    // The capture column whose cursor moved last (a click, the keys, or the
    // right click that opened the context menu).
    const QPlainTextEdit *memo = m_cursorMemo;
    if (!memo)
        return std::nullopt;
    const QTextCursor cursor = memo->textCursor();
    const int line = cursor.blockNumber();
    const int column = cursor.positionInBlock();
    CapturePlace place;
    place.record = recordOfLine(memo, line);
    const session::Poll &shown = m_session->lastPoll();
    if (place.record < 0 || place.record >= shown.view.frames.size())
        return std::nullopt;
    // The data column: each byte two digits and two spaces; the log memo's frame
    // line: the same from where its data starts.
    int dataStart = -1;
    if (memo == Memo1)
        dataStart = 0;
    else if (memo == Memo7)
        dataStart = line < shown.view.frameLineSources.size()
                        ? shown.view.frameLineSources.at(line).dataStart
                        : -1;
    if (dataStart >= 0 && column >= dataStart && (column - dataStart) / 4 < 8)
        place.byte = (column - dataStart) / 4;
    return place;
}

void TForm1::plotSelectedSignal()
{
    const session::Poll &shown = m_session->lastPoll();
    const dbc::Database *database = m_session->dbc();
    if (!database || !m_signals || m_selectedRecord < 0 || m_selectedRecord >= shown.recordCount())
        return;
    const int row = m_signals->table()->currentRow();
    const capture::PlotSeries::FrameKey frame = shown.view.frames.value(m_selectedRecord);
    const dbc::Message *message =
        database->message(shownRecord(m_selectedRecord).identifier, shown.extended());
    if (!message || row < 0 || size_t(row) >= message->signalList.size())
        return;
    // The signal's physical value: its bits, scaled and offset as the DBC file says.
    m_plot->plotField(frame, message->signalList[size_t(row)].field);
    showWindow(m_plot);
}
