#pragma once

#include "adapter/actionqueue.h"
#include "adapter/exchanges.h"
#include "capture/captureblock.h"
#include "controls.h"
#include "launch/launchlist.h"
#include "link/discovery.h"
#include "link/serialport.h"
#include "link/task.h"
#include "operator.h"
#include "record/recorder.h"
#include "session/session.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace app {
class CaptureView;
class ChangeMarks;
class SignalsView;
class ByteChangesWindow;
class PlotWindow;
class PlaybackBar;
} // namespace app
namespace session {
class RecordingPlayer;
}
namespace dbc {
struct Database;
}
class QAction;

// One launch row: its editors, built once and named as the operator's manual
// names them (the numbers Edit8 to Edit17, the identifiers Edit18 to Edit27,
// the RTR bytes Edit28 to Edit37, the lengths Edit38 to Edit47, the data
// Edit48 to Edit57, the periods SpinEditEx1 to SpinEditEx10).
struct LaunchRow
{
    app::TEdit *number = nullptr;
    app::TEdit *identifier = nullptr;
    app::TEdit *rtr = nullptr;
    app::TEdit *length = nullptr;
    app::TEdit *data = nullptr;
    app::TSpinEdit *period = nullptr;

    // The row's editors in reading order, the period last.
    QList<QWidget *> editors() const { return {number, identifier, rtr, length, data, period}; }
    // What the editors hold, as the launch reads it.
    launch::RowTexts texts() const;
    // Fills the editors as typing would.
    void setTexts(const launch::RowTexts &texts);
};

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    TForm1(adapter::PortProvider &ports, app::Operator &op, QWidget *parent = nullptr);
    ~TForm1() override;

    // Controls, named as the operator's manual names them.
    QLineEdit *Edit1;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8,
        *Button9;
    QListWidget *ListBox1, *ListBox2;
    app::TSpinEdit *SpinEdit1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9,
        *Label10, *Label11;
    app::TEdit *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7;
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4;
    app::TMemo *Memo1, *Memo2, *Memo3, *Memo4, *Memo5, *Memo6, *Memo7;
    // Recording a search to a file, and launch sets in files.
    QPushButton *Button10, *Button11, *Button12;
    QLabel *Label12;
    QTimer *Timer1, *Timer2, *Timer3, *Timer4;
    // The capture view: Memo1 to Memo7 shown as one, and the changed bytes
    // drawn under the data column and the log memo.
    app::CaptureView *captureView = nullptr;
    app::ChangeMarks *changeMarks = nullptr;
    // What the window shows and drives: the adapter, the search and what it
    // found, shared with every view of the window.
    session::Session &session() { return *m_session; }
    const session::Session &session() const { return *m_session; }

    // Start-up and filter inputs.
    void FormCreate(QObject *Sender);
    void Edit6KeyPress(QObject *Sender, QChar &Key);
    void Edit7KeyPress(QObject *Sender, QChar &Key);
    void Edit6Change(QObject *Sender);
    void Edit7Change(QObject *Sender);
    void Edit2Change(QObject *Sender);
    void Edit4Change(QObject *Sender);
    void CheckBox1Change(QObject *) {}
    void CheckBox3Change(QObject *Sender);
    void SpinEdit1Change(QObject *Sender);
    void SpinEdit1KeyPress(QObject *Sender, QChar &Key);
    void Timer2Timer(QObject *) {}

    // Log files.
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Memo6Change(QObject *) {}
    void Memo7Change(QObject *) {}

    // Handlers that talk to the adapter are tasks: they suspend while the
    // adapter has not answered yet, and the window goes on meanwhile. They
    // are started only through request(), one at a time.

    // Discovery.
    adapter::Task<> Button1Click(QObject *Sender);
    adapter::Task<> InitialPort();
    // Takes the answer of the adapter at the port being probed.
    void SendPort(const adapter::ProbeResult &answer);
    int probePosition = 0;

    // Settings command and the search clock.
    adapter::Task<> Button2Click(QObject *Sender);
    adapter::Task<> Button3Click(QObject *Sender);
    adapter::Task<> Button8Click(QObject *Sender);
    adapter::Task<> CheckBox2Change(QObject *Sender);
    adapter::Task<> SendCommand(quint8 commandCode);
    void Timer1Timer(QObject *Sender);

    // Capture poll and display.
    adapter::Task<> ReciveCount(QObject *Sender);
    void CANBegin(QObject *Sender);
    // The search ends on the host's side: the poll stops, the mode box and
    // "CAN Search" are free again, the log memo scrolls.
    void endSearch();

    // Recording (recordings.cpp): "Record" starts and stops a recording of the
    // search; what it writes shows in Label12. A recording ends with the search.
    void Button10Click(QObject *Sender);
    void endRecording();
    // Launch sets (recordings.cpp): "Save Launch Set" and "Open Launch Set".
    void Button11Click(QObject *Sender);
    void Button12Click(QObject *Sender);

    // DBC files (dbcfiles.cpp): "Open DBC...", "Close DBC" and "Signals", in
    // the capture columns' context menu and on their shortcuts.
    void OpenDbcClick();
    bool openDbc(const QString &path, QString *error = nullptr);
    void closeDbc();
    bool dbcLoaded() const { return m_session->dbc() != nullptr; }
    app::SignalsView *signalsView();
    QString frameName(int record) const;
    // Record `record` (0-based) of the block the capture view shows.
    capture::FrameRecord shownRecord(int record) const;
    // The record a line of a capture memo shows: line k of a column is record k,
    // a line of the log the record of its frame line; -1 for none.
    int recordOfLine(const QPlainTextEdit *memo, int line) const;

    // Recordings played as the session's source (playback.cpp): "Open Recording..." and
    // "Close Recording" in the capture columns' context menu and on their shortcuts, and the
    // Playback window. While one is open the adapter's controls are held (disabled, their
    // tool tips saying why); closing it gives them back as they were.
    void OpenRecordingClick();
    // Opens `path` and plays it at the Playback window's speed; false with the reason (the
    // file, its line and what was expected) when it cannot be read.
    bool openRecording(const QString &path, QString *error = nullptr);
    void closeRecording();
    session::RecordingPlayer *player() const { return m_player; }
    app::PlaybackBar *playbackBar() const { return m_playbackBar; }
    // The controls that send to the adapter, held while a recording is open.
    QList<QWidget *> adapterControls() const;

    // The Byte Changes and Plot windows (findwindows.cpp), fed at every block.
    app::ByteChangesWindow *byteChangesWindow() const { return m_byteChanges; }
    app::PlotWindow *plotWindow() const { return m_plot; }
    // A capture line's record and the data byte under the cursor (-1: none).
    struct CapturePlace
    {
        int record = -1;
        int byte = -1;
    };
    std::optional<CapturePlace> placeUnderCursor() const;
    void plotSelectedSignal();

    // Launch rows (k = 1..10), built once; the logic walks them. One routine
    // serves each family of ten boxes.
    std::array<LaunchRow, launch::Rows> launchRows;
    LaunchRow &launchRow(int k) { return launchRows[size_t(k - 1)]; }
    const LaunchRow &launchRow(int k) const { return launchRows[size_t(k - 1)]; }
    // A row's editor by the family its name is composed from (Edit<column + k>).
    QWidget *rowEditor(int column, int k) const;
    app::TEdit *rowEdit(int column, int k) const;
    app::TSpinEdit *rowPeriod(int k) const;
    void IdentifierKeyPress(int k, QChar &Key); // Edit18KeyPress .. Edit27KeyPress
    void DataKeyPress(int k, QChar &Key);       // Edit48KeyPress .. Edit57KeyPress
    void Edit28KeyPress(QObject *Sender, QChar &Key);
    void Edit28Enter(QObject *) {}
    void Edit56Change(QObject *) {}
    void NumberKeyPress(int k, QChar &Key); // Edit8KeyPress .. Edit17KeyPress: the row fill
    void setRowVisible(int k, bool visible);
    void snapPeriod(int k);
    void resetLaunchTable();
    // The ten rows' texts as the launch reads them, each period snapped to tens first.
    std::array<launch::RowTexts, launch::Rows> launchRowTexts();

    // Launch upload, stop and read-back.
    adapter::Task<> Button6Click(QObject *Sender);
    adapter::Task<> Button7Click(QObject *Sender);
    adapter::Task<> ReciveData(QObject *Sender);
    adapter::Task<> Button9Click(QObject *Sender);
    adapter::Task<> TrLAUNCHData();

    // Columns of a launch row, as composed into editor names.
    enum RowColumn {
        NumberColumn = 7,
        IdentifierColumn = 17,
        RtrColumn = 27,
        LengthColumn = 37,
        DataColumn = 47
    };

    // The error report that every handler leads to when an error escapes it.
    void reportError(const QString &text);
    bool errorReportOpen() const { return m_reportOpen; }

    // The one way in for every action that needs the port, whatever started
    // it: it runs now when nothing else holds or waits for the port, otherwise
    // it waits its turn behind the others, in order. An action queued for a
    // control runs only if the control is still enabled when its turn comes,
    // and a control already waiting adds nothing more.
    using PortAction = adapter::ActionQueue::Action;
    void request(QObject *control, const PortAction &action);
    // True while an action runs or waits for its turn.
    bool portBusy() const { return m_session->actions().busy(); }
    qsizetype queuedActions() const { return m_session->actions().waiting(); }
    // The program ends: no action starts any more, queued ones are dropped,
    // and one that waits for the adapter ends at once, closing its port.
    void endExchanges();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    // Accessible names, tool tips, the Tab order and the focus marks (accessibility.cpp).
    void describeControls();
    void connectHandlers();
    template <typename Handler> void guarded(Handler &&handler);
    void runGuarded(const std::function<void()> &action);
    // Connects a signal to a handler taking the sender, behind the error guard.
    template <typename Sender, typename Signal>
    void on(Sender *sender, Signal signal, void (TForm1::*handler)(QObject *));
    adapter::Task<> capturePoll();
    void setListening(bool on);
    void setLaunchedState(bool launched);
    QString searchClockText() const;

    // The dispatcher behind request().
    void connectPortActions();
    void pollTick();
    void checkBoxToggled(QCheckBox *box, bool chosen);
    adapter::Task<> checkBoxChange(QCheckBox *box);
    adapter::Task<> checkBoxInTurn(QCheckBox *box, bool chosen);

    adapter::PortProvider &m_ports;
    app::Operator &m_op;
    bool m_reportOpen = false;
    // Reports that came while one was open, shown in order once it closes.
    QStringList m_pendingReports;
    session::Session *m_session = nullptr;
    adapter::ActionQueue *m_actions = nullptr;
    QTimer *m_recordingShown = nullptr;
    void showRecording();

    // An action of the window, on its shortcut wherever the focus is in the window.
    QAction *windowAction(const QString &text, const QKeySequence &keys);
    void buildDbcActions();
    void buildFindWindows();
    app::ByteChangesWindow *m_byteChanges = nullptr;
    app::PlotWindow *m_plot = nullptr;
    QPlainTextEdit *m_cursorMemo = nullptr; // the capture column whose cursor moved last
    void showSignals();
    app::SignalsView *m_signals = nullptr;
    QAction *m_openDbc = nullptr, *m_closeDbc = nullptr, *m_showSignals = nullptr;
    int m_selectedRecord = -1; // the record whose signals the Signals window shows

    void buildPlaybackActions();
    session::RecordingPlayer *m_player = nullptr;
    app::PlaybackBar *m_playbackBar = nullptr;
    QAction *m_openRecording = nullptr, *m_closeRecording = nullptr;
    struct HeldState
    {
        bool enabled = true;
        QString toolTip;
    };
    bool m_heldControls = false;
    QList<HeldState> m_heldStates;
};
