// What a screen reader and the keyboard need of the window: a name for every control
// from its heading and place, tool tips where a control's meaning is not written on it,
// the order in which Tab visits the controls, and a visible focus on every one of them.
// Buttons and check boxes are named by their captions. Qt gives each control its tool
// tip as its accessible description.
#include "Unit1.h"
#include "appearance.h"
#include "captureview.h"

#include <QScrollBar>

namespace {

const char *const ColumnNames[] = {"number", "identifier", "RTR", "length", "data", "period"};

} // namespace

void TForm1::describeControls()
{
    const auto name = [](QWidget *control, const QString &text) {
        control->setAccessibleName(text);
    };

    // The port row.
    name(Edit1, QStringLiteral("Port"));
    name(SpinEdit1, QStringLiteral("Bit rate"));
    SpinEdit1->setToolTip(QStringLiteral("The CAN bit rate in kbit/s: 250, 500 or 1000. "
                                         "CAN BR sets it on the adapter."));
    Button8->setToolTip(QStringLiteral("Sets the adapter's CAN bit rate to the value at its "
                                       "left; enabled when that value has changed."));

    // The filter row: each box under its heading (hex, decimal, accepted) beside "Min ID"
    // or "Max ID".
    Label5->setBuddy(Edit6);
    Label6->setBuddy(Edit7);
    name(Edit6, QStringLiteral("Min ID hex"));
    name(Edit2, QStringLiteral("Min ID decimal"));
    name(Edit3, QStringLiteral("Min ID accepted"));
    name(Edit7, QStringLiteral("Max ID hex"));
    name(Edit4, QStringLiteral("Max ID decimal"));
    name(Edit5, QStringLiteral("Max ID accepted"));
    CheckBox3->setToolTip(QStringLiteral(
        "Checked: 29-bit (extended) identifiers; unchecked: 11-bit identifiers. It applies to "
        "the filter, the search and the launch list."));
    CheckBox1->setToolTip(QStringLiteral(
        "Checked: the log lists only the frames not received again since the previous block, "
        "the missing ones; unchecked: every frame of the block."));
    CheckBox4->setToolTip(QStringLiteral("Checked: the launch rows are kept when Stop CAN is "
                                         "confirmed; unchecked, they are reset."));
    CheckBox2->setToolTip(QStringLiteral(
        "The adapter's listening mode: a change is sent to the adapter at once. Connect "
        "shows the adapter's own setting as ON or OFF."));

    // The capture view and the log.
    for (int c = 0; c < app::CaptureView::Log; ++c) {
        const auto column = app::CaptureView::Column(c);
        app::TMemo *memo = captureView->memo(column);
        name(memo, QStringLiteral("Capture column %1").arg(app::CaptureView::heading(column)));
        // A caret that the keys move: the focus shows, and a reader can go line by line.
        memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    name(Memo7, QStringLiteral("Log"));
    name(Memo7->verticalScrollBar(), QStringLiteral("Log scroll bar"));

    // The launch table.
    for (int k = 1; k <= launch::Rows; ++k) {
        const QString row = QStringLiteral("Launch row %1 ").arg(k);
        const QList<QWidget *> editors = launchRow(k).editors();
        for (qsizetype i = 0; i < editors.size(); ++i)
            name(editors[i], row + QLatin1String(ColumnNames[i]));
        launchRow(k).number->setToolTip(
            QStringLiteral("0: the row is not launched. A number from the "
                           "capture's \"№\" column and Enter copy that frame "
                           "into the row."));
        launchRow(k).period->setToolTip(
            QStringLiteral("The period in ms: 10 to 1000, in steps of 10."));
    }

    // Recording and launch sets.
    Button10->setToolTip(QStringLiteral(
        "Records the search to a file as it runs: a candump log (.log), Vector ASC (.asc) or "
        "CSV (.csv), by the file's name. Press again to stop; the recording also ends with the "
        "search."));
    // The recording line names itself by its text (set as it changes).
    Label12->setAccessibleDescription(QStringLiteral("Recording"));
    Button11->setToolTip(QStringLiteral("Saves the launch rows in use to a launch set file."));
    Button12->setToolTip(
        QStringLiteral("Fills the launch rows from a launch set file, as typing would."));
    // Lists that hold texts for the handlers and are never seen.
    for (QListWidget *list : {ListBox1, ListBox2})
        list->setFocusPolicy(Qt::NoFocus);
    name(ListBox1, QStringLiteral("Port list"));
    name(ListBox2, QStringLiteral("Launch list"));

    // Tab and Shift+Tab go through the window as it is read, and leave every memo: the
    // log's lines never hold a tab.
    QList<QWidget *> order = {Edit1,     Button1,   SpinEdit1, Button8,   Button2,  Button3,
                              Button4,   Button5,   Button10,  Button6,   Button7,  Button9,
                              Edit6,     Edit2,     Edit3,     Edit7,     Edit4,    Edit5,
                              CheckBox3, CheckBox4, CheckBox1, CheckBox2, Button11, Button12};
    for (const LaunchRow &row : launchRows)
        order << row.editors();
    for (app::TMemo *memo : captureView->memos()) {
        order << memo;
        memo->setTabChangesFocus(true);
        app::showFocus(memo);
    }
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}
