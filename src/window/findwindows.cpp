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
#include <chrono>

namespace {

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void showWindow(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void TForm1::buildFindWindows()
{
    m_byteChanges = new app::ByteChangesWindow(this);
    m_plot = new app::PlotWindow(this);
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
        m_plot->plotByte(st.shownFrames.value(place->record), place->byte);
        showWindow(m_plot);
    });
    connect(plotField, &QAction::triggered, this, [this] {
        const std::optional<CapturePlace> place = placeUnderCursor();
        if (!place)
            return;
        if (m_plot->askForField(st.shownFrames.value(place->record)) >= 0)
            showWindow(m_plot);
    });
    changeMarks->addMenuActions({byteChanges, plotByte, plotField, plot});

    // The mark is the Byte Changes window's mark too.
    connect(changeMarks->markAction(), &QAction::triggered, this,
            [this] { m_byteChanges->takeMark(m_lastPollUs); });
    connect(changeMarks->clearMarkAction(), &QAction::triggered, this,
            [this] { m_byteChanges->clearMark(); });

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

void TForm1::showBlockInFindWindows(const capture::CaptureView &view)
{
    m_lastPollUs = pollClock ? pollClock() : nowUs();
    m_byteChanges->addBlock(m_lastPollUs, view.frames, view.records);
    m_plot->addBlock(m_lastPollUs, view.frames, view.records);
}

void TForm1::newSearchInFindWindows()
{
    m_byteChanges->newSearch();
    m_plot->newSearch();
}

void TForm1::searchEndedInFindWindows()
{
    // No line is drawn across the time the search did not run.
    m_plot->stop();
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
    if (place.record < 0 || place.record >= st.shownFrames.size())
        return std::nullopt;
    // The data column: each byte two digits and two spaces; the log memo's frame
    // line: the same from where its data starts.
    int dataStart = -1;
    if (memo == Memo1)
        dataStart = 0;
    else if (memo == Memo7)
        dataStart = st.frameLineDataStarts.value(line, -1);
    if (dataStart >= 0 && column >= dataStart && (column - dataStart) / 4 < 8)
        place.byte = (column - dataStart) / 4;
    return place;
}

void TForm1::plotSelectedSignal()
{
    if (!m_dbc || !m_signals || m_selectedRecord < 0 || m_selectedRecord >= st.shownRecords)
        return;
    const int row = m_signals->table()->currentRow();
    const capture::PlotSeries::FrameKey frame = st.shownFrames.value(m_selectedRecord);
    const bool extended = st.shownMode == capture::IdMode::Extended29;
    const dbc::Message *message =
        m_dbc->message(shownRecord(m_selectedRecord).identifier, extended);
    if (!message || row < 0 || size_t(row) >= message->signalList.size())
        return;
    // The signal's physical value: its bits, scaled and offset as the DBC file says.
    m_plot->plotField(frame, message->signalList[size_t(row)].field);
    showWindow(m_plot);
}
