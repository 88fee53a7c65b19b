// The window's files beyond the log: a search recorded through "Record" and launch sets
// saved and opened, each reached as a screen reader reaches it (its "Press" action).

#include "fakeports.h"
#include "recordingoperator.h"
#include "runtoend.h"
#include "session/recordingplayer.h"
#include "testfiles.h"
#include "window/Unit1.h"
#include "window/bytechangesview.h"
#include "window/playbackbar.h"
#include "window/plotwindow.h"
#include "window/signalsview.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using R = FakePorts;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// What a screen reader's "Press" does, until the press has become a click.
void press(QAbstractButton *button)
{
    QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!button->isDown());
}

// An announcement and a block of one 11-bit record: 123, two data bytes, the count.
QList<R::Reply> poll(const char *data, quint8 count)
{
    QByteArray block = hex("FF00 0123 00 02") + hex(data) + QByteArray(6, '\0');
    block += char(0);
    block += char(count);
    return {R::hex("00FF000E"), R::bytes(block)};
}

QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestWindowFiles : public QObject
{
    Q_OBJECT
    FakePorts ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;

    QAction *windowAction(const QString &text) const
    {
        for (QAction *a : form->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // A search whose first poll shows frame 123 with data 11 22.
    void searchShowingOneFrame()
    {
        ports.script(QStringLiteral("COM1"), {R::hex("EDDD")});
        form->Button2->click();
        ports.script(QStringLiteral("COM1"), poll("1122", 5));
        runToEnd(form->ReciveCount(form->Timer3));
    }
    // A file of the test's folder holding `text`; empty when it cannot be written.
    QString writeFile(const QString &name, const QByteArray &text)
    {
        return writeTestFile(dir, name, text);
    }
    // The operator's cursor at `position` of the DATA column, which has the focus.
    bool placeInDataColumn(int position)
    {
        form->show();
        if (!QTest::qWaitForWindowActive(form.get()))
            return false;
        form->Memo1->setFocus();
        QTextCursor cursor = form->Memo1->textCursor();
        cursor.setPosition(position);
        form->Memo1->setTextCursor(cursor);
        return true;
    }

private slots:
    void init()
    {
        ports = FakePorts();
        op = RecordingOperator();
        form = std::make_unique<TForm1>(ports, op);
        ports.listed = {QStringLiteral("COM1")};
        form->session().setPortList(QStringLiteral("COM1"));
        form->session().selectPort(1);
        // The polls are run by the test, one at a time.
        form->Timer3->setInterval(3600 * 1000);
    }
    void cleanup()
    {
        form.reset();
        QVERIFY(ports.allClosed());
    }

    void recordingFollowsTheSearch()
    {
        // Record is refused before a search: a recording holds what a search sees.
        press(form->Button10);
        QVERIFY(!form->Button10->isChecked());
        QVERIFY(op.take().contains(QStringLiteral("msg:Start a search first: a recording holds "
                                                  "what the search sees.")));

        ports.script(QStringLiteral("COM1"), {R::hex("EDDD")});
        form->Button2->click();
        QVERIFY(form->Timer3->isActive());
        const QString path = dir.filePath(QStringLiteral("search.csv"));
        op.fileAnswer = path;
        press(form->Button10);
        QVERIFY(form->Button10->isChecked());

        ports.script(QStringLiteral("COM1"), poll("1122", 5));
        runToEnd(form->ReciveCount(form->Timer3));
        ports.script(QStringLiteral("COM1"), poll("1122", 5)); // not received again: no line
        runToEnd(form->ReciveCount(form->Timer3));
        ports.script(QStringLiteral("COM1"), poll("3344", 7));
        runToEnd(form->ReciveCount(form->Timer3));
        QTRY_VERIFY(
            form->Label12->text().startsWith(QLatin1String("Recording search.csv  2 lines")));
        QCOMPARE(form->Label12->toolTip(), path);
        // A screen reader reads the whole line, not only a name.
        QAccessibleInterface *status = QAccessible::queryAccessibleInterface(form->Label12);
        QVERIFY(status);
        QVERIFY2(status->text(QAccessible::Name)
                     .startsWith(QLatin1String("Recording search.csv  2 lines")),
                 qPrintable(status->text(QAccessible::Name)));

        // Stop Search ends the recording, whole.
        ports.script(QStringLiteral("COM1"), {R::hex("F11F")});
        form->Button3->click();
        QTRY_VERIFY(!form->Button10->isChecked());
        const QList<QByteArray> lines = fileText(path).split('\n');
        QCOMPARE(lines.size(), 4); // header, two lines, and the end of the last
        QCOMPARE(lines[0], QByteArray("time,identifier,extended,rtr,length,data,count,receptions"));
        QVERIFY2(lines[1].endsWith(",123,0,00,2,11 22,5,5"), lines[1].constData());
        QVERIFY2(lines[2].endsWith(",123,0,00,2,33 44,7,2"), lines[2].constData());
        QCOMPARE(lines[3], QByteArray());
        QVERIFY(form->Label12->text().startsWith(QLatin1String("Recorded search.csv")));
    }

    // Begun during a search, the first poll writes only the frames whose count rose since
    // the poll before, with that rise as receptions.
    void recordingBegunMidSearch()
    {
        ports.script(QStringLiteral("COM1"), {R::hex("EDDD")});
        form->Button2->click();
        ports.script(QStringLiteral("COM1"), poll("1122", 5));
        runToEnd(form->ReciveCount(form->Timer3));
        const QString path = dir.filePath(QStringLiteral("late.csv"));
        op.fileAnswer = path;
        press(form->Button10);
        QVERIFY(form->Button10->isChecked());
        ports.script(QStringLiteral("COM1"), poll("1122", 5)); // not received again
        runToEnd(form->ReciveCount(form->Timer3));
        ports.script(QStringLiteral("COM1"), poll("1122", 8));
        runToEnd(form->ReciveCount(form->Timer3));
        press(form->Button10);
        QVERIFY(!form->Button10->isChecked());
        const QList<QByteArray> lines = fileText(path).split('\n');
        QCOMPARE(lines.size(), 3); // header, one line, and the end of it
        QVERIFY2(lines[1].endsWith(",123,0,00,2,11 22,8,3"), lines[1].constData());
    }

    void recordingThatCannotBeWrittenEndsAlone()
    {
        ports.script(QStringLiteral("COM1"), {R::hex("EDDD")});
        form->Button2->click();
        op.fileAnswer = QStringLiteral("/dev/full");
        press(form->Button10);
        QVERIFY(form->Button10->isChecked());
        ports.script(QStringLiteral("COM1"), poll("1122", 5));
        runToEnd(form->ReciveCount(form->Timer3));
        QVERIFY(!form->Button10->isChecked());
        QTRY_VERIFY(!op.events.filter(QStringLiteral("The recording has ended")).isEmpty());
        QVERIFY(op.events.filter(QStringLiteral("The recording has ended"))
                    .first()
                    .contains(QLatin1String("/dev/full")));
        QVERIFY(form->Timer3->isActive()); // the search goes on
    }

    // A DBC file opened from the capture's actions: the frame's name on its identifier, and
    // the Signals window showing the selected frame's signals, poll after poll, as a screen
    // reader reads the table. A file with an error is named and changes nothing.
    void dbcSignalsOfTheSelectedFrame()
    {
        const QString dbc =
            writeFile(QStringLiteral("car.dbc"),
                      "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n"
                      "BO_ 291 Wheels: 2 ECU\n"
                      " SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" Vector__XXX\n");
        QVERIFY(!dbc.isEmpty());
        op.fileAnswer = dbc;
        QAction *open = windowAction(QStringLiteral("Open DBC..."));
        QVERIFY(open);
        open->trigger();
        QVERIFY(form->dbcLoaded());

        searchShowingOneFrame();
        QCOMPARE(form->frameName(0), QStringLiteral("Wheels"));

        // The operator clicks the frame's line in the identifier column.
        form->signalsView()->show();
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->Memo3->setFocus();
        QTextCursor cursor = form->Memo3->textCursor();
        cursor.movePosition(QTextCursor::Start);
        form->Memo3->setTextCursor(cursor);
        form->Memo3->moveCursor(QTextCursor::EndOfLine); // the cursor on the frame's line
        const auto cell = [this](int column) {
            QAccessibleInterface *table =
                QAccessible::queryAccessibleInterface(form->signalsView()->table());
            return table->tableInterface()->cellAt(0, column)->text(QAccessible::Name);
        };
        QCOMPARE(cell(0), QStringLiteral("Speed"));
        QCOMPARE(cell(1), QStringLiteral("872.1")); // 0x2211 * 0.1
        QCOMPARE(cell(2), QStringLiteral("km/h"));
        ports.script(QStringLiteral("COM1"), poll("3344", 6));
        runToEnd(form->ReciveCount(form->Timer3));
        QCOMPARE(cell(1), QStringLiteral("1745.9")); // 0x4433 * 0.1, at the next poll

        QFile bad(dir.filePath(QStringLiteral("bad.dbc")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("VERSION \"\"\nBO_ 1 X: 8 ECU\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" E\n");
        bad.close();
        op.fileAnswer = bad.fileName();
        op.events.clear();
        open->trigger();
        QCOMPARE(form->frameName(0), QStringLiteral("Wheels")); // the first file stays
        const QStringList messages = op.events.filter(QStringLiteral("msg:"));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QLatin1String("line 3")), qPrintable(messages.first()));

        // A file past the size limit is named with the limit (never read to its end), and the
        // window goes on.
        op.fileAnswer = QStringLiteral("/dev/zero");
        op.events.clear();
        open->trigger();
        QCOMPARE(form->frameName(0), QStringLiteral("Wheels"));
        QCOMPARE(
            op.events.filter(QStringLiteral("msg:")),
            QStringList{QStringLiteral("msg:/dev/zero: larger than a DBC file may be (64 MiB)")});

        // A signal that no frame of its message holds: the file opens, with a warning.
        QFile unfit(dir.filePath(QStringLiteral("unfit.dbc")));
        QVERIFY(unfit.open(QIODevice::WriteOnly));
        unfit.write("VERSION \"\"\nBO_ 291 Wide: 8 ECU\n SG_ S : 600|65@1+ (1,0) [0|0] \"\" E\n");
        unfit.close();
        op.fileAnswer = unfit.fileName();
        op.events.clear();
        open->trigger();
        QCOMPARE(form->frameName(0), QStringLiteral("Wide"));
        QCOMPARE(op.events.filter(QStringLiteral("msg:")),
                 QStringList{QStringLiteral("msg:%1: warning: line 3, column 10: signal S (start "
                                            "bit 600, length 65) never fits message Wide of 8 "
                                            "bytes: it is never decoded")
                                 .arg(unfit.fileName())});
    }

    // A byte of the DATA column plotted from its context menu's action, and the change counts
    // of the Byte Changes window, fed at every poll of the search.
    void bytePlottedAndChangesCounted()
    {
        QAction *plotByte = windowAction(QStringLiteral("Plot Byte"));
        QVERIFY(plotByte);
        searchShowingOneFrame();

        // The operator's cursor: line 1 of the DATA column, on its second byte. The polls
        // that rewrite the columns move their cursors too, as does any change the program
        // makes to a column without focus: those are not the operator's.
        QVERIFY(placeInDataColumn(5));
        QTextCursor other = form->Memo6->textCursor();
        other.movePosition(QTextCursor::End);
        form->Memo6->setTextCursor(other);
        plotByte->trigger();
        capture::PlotSeries &series = form->plotWindow()->series();
        QCOMPARE(series.count(), 1);
        QCOMPARE(series.name(0), QStringLiteral("0123 byte 1"));

        ports.script(QStringLiteral("COM1"), poll("1133", 6));
        runToEnd(form->ReciveCount(form->Timer3));
        ports.script(QStringLiteral("COM1"), poll("1133", 6)); // not received again: no sample
        runToEnd(form->ReciveCount(form->Timer3));
        // The series starts with what the search saw before it was plotted.
        const auto values = series.values(0);
        QCOMPARE(std::vector<double>(values.begin(), values.end()),
                 (std::vector<double>{0x22, 0x33}));

        const capture::ByteStats &stats = form->byteChangesWindow()->stats();
        QCOMPARE(stats.frames().size(), 1);
        const auto *frame = stats.frame(stats.frames().first());
        QVERIFY(frame);
        QCOMPARE(frame->bytes[1].changes, 1);
        QCOMPARE(frame->bytes[1].bits, quint8(0x22 ^ 0x33));
        QCOMPARE(frame->bytes[0].changes, 0);
    }

    // A right click on a frame line of the log opens the context menu there: its actions act on
    // that byte, even while another column had the focus and its cursor.
    void contextMenuActsWhereItOpened()
    {
        searchShowingOneFrame();
        QVERIFY(placeInDataColumn(1));

        const QString line = form->Memo7->document()->firstBlock().text();
        QTextCursor second(form->Memo7->document());
        second.setPosition(int(line.indexOf(QStringLiteral("22"))));
        const QPoint at = form->Memo7->cursorRect(second).center() + QPoint(2, 0);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at,
                                form->Memo7->viewport()->mapToGlobal(at));
        QApplication::sendEvent(form->Memo7->viewport(), &click);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction *plotByte = windowAction(QStringLiteral("Plot Byte"));
        QVERIFY(menu->actions().contains(plotByte));
        menu->close();
        plotByte->trigger();
        const capture::PlotSeries &series = form->plotWindow()->series();
        QCOMPARE(series.count(), 1);
        QCOMPARE(series.name(0), QStringLiteral("0123 byte 1"));
    }

    void launchSetsSavedAndOpened()
    {
        const auto fill = [this](int k, const char *id, const char *len, const char *data,
                                 int period) {
            form->setRowVisible(k, true);
            form->rowEdit(TForm1::NumberColumn, k)->setText(QString::number(k));
            form->rowEdit(TForm1::IdentifierColumn, k)->setText(QLatin1String(id));
            form->rowEdit(TForm1::RtrColumn, k)->setText(QStringLiteral("0"));
            form->rowEdit(TForm1::LengthColumn, k)->setText(QLatin1String(len));
            form->rowEdit(TForm1::DataColumn, k)->setText(QLatin1String(data));
            form->rowPeriod(k)->setValue(period);
        };
        fill(1, "1A3", "2", "11 22", 100);
        fill(2, "7E8", "1", "AA", 1000);
        const auto rows = [this] {
            QStringList texts;
            for (int k = 1; k <= 3; ++k) {
                for (const int column :
                     {TForm1::NumberColumn, TForm1::IdentifierColumn, TForm1::RtrColumn,
                      TForm1::LengthColumn, TForm1::DataColumn})
                    texts << form->rowEdit(column, k)->text();
                texts << form->rowPeriod(k)->text();
            }
            return texts;
        };
        const QStringList before = rows();
        const QString path = dir.filePath(QStringLiteral("rows.cbl"));
        op.fileAnswer = path;
        press(form->Button11);
        QVERIFY(fileText(path).startsWith("# CAN Brevix launch set 1\n"));

        form->resetLaunchTable();
        press(form->Button12);
        QCOMPARE(rows(), before);

        // A set with a bad row is named and changes nothing.
        QFile bad(dir.filePath(QStringLiteral("bad.cbl")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("# CAN Brevix launch set 1\n1 1A3 0 3 11 22 100\n");
        bad.close();
        op.fileAnswer = bad.fileName();
        op.events.clear();
        press(form->Button12);
        QCOMPARE(rows(), before);
        const QStringList messages = op.events.filter(QStringLiteral("msg:"));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QLatin1String("line 2")), qPrintable(messages.first()));
    }

    // A recording opened from the context menu's action and played fastest to its end: the
    // capture view and Byte Changes show what the file holds, at the file's times, and the
    // adapter's controls are held meanwhile, with nothing sent to any port.
    void recordingPlayedLikeASearch()
    {
        // Frame 123 byte 1 moves bit 0 twice (the polls at 100 and 150 ms); 456 never changes.
        const QString path =
            writeFile(QStringLiteral("drive.log"), "(1700000000.000000) can0 123#1100\n"
                                                   "(1700000000.010000) can0 456#AB\n"
                                                   "(1700000000.060000) can0 123#1101\n"
                                                   "(1700000000.070000) can0 456#AB\n"
                                                   "(1700000000.110000) can0 123#1100\n");
        QVERIFY(!path.isEmpty());
        const QList<QWidget *> held = form->adapterControls();
        QCOMPARE(held.size(), 8);
        QList<bool> before;
        for (QWidget *w : held)
            before << w->isEnabled();
        QAction *open = windowAction(QStringLiteral("Open Recording..."));
        QVERIFY(open);
        QCOMPARE(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        op.fileAnswer = path;
        open->trigger();
        QVERIFY(op.take().isEmpty());
        session::RecordingPlayer *player = form->player();
        QVERIFY(player->isOpen());
        for (QWidget *w : held) {
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            QVERIFY(w->toolTip().contains(QStringLiteral("A recording is open")));
        }
        QVERIFY(form->playbackBar()->isVisible());
        QCOMPARE(form->playbackBar()->speedBox()->currentText(), QStringLiteral("Fastest"));
        QTRY_VERIFY(player->atEnd());
        QCOMPARE(player->position(), qint64(150000)); // the polls at 0, 50, 100 and 150 ms

        // The capture view: both frames in identifier order, with their latest data and counts.
        QCOMPARE(form->Memo3->toPlainText().split(u'\n').mid(0, 2),
                 (QStringList{QStringLiteral("0123"), QStringLiteral("0456")}));
        QCOMPARE(form->Memo1->toPlainText().split(u'\n').mid(0, 2),
                 (QStringList{QStringLiteral("11  00"), QStringLiteral("AB")}));
        QCOMPARE(form->session().lastPoll().timeUs, qint64(1700000000150000));
        // Periods on the recording's clock: 123 came three times in 150 ms.
        QCOMPARE(form->Memo6->toPlainText().section(u'\n', 0, 0), QStringLiteral("50"));
        // Byte Changes: the one bit of 123's byte 1 moved twice, nothing else.
        const capture::ByteStats &stats = form->byteChangesWindow()->stats();
        QCOMPARE(stats.frames().size(), 2);
        const auto *moved = stats.frame(form->session().lastPoll().view.frames.at(0));
        QVERIFY(moved);
        QCOMPARE(moved->bytes[1].changes, 2);
        QCOMPARE(moved->bytes[1].bits, quint8(0x01));
        QCOMPARE(moved->bytes[0].changes, 0);
        const auto *still = stats.frame(form->session().lastPoll().view.frames.at(1));
        QVERIFY(still);
        QCOMPARE(still->bytes[0].changes, 0);

        // Clicking a held control sends nothing; closing gives the controls back as they were.
        form->Button2->click();
        QCoreApplication::processEvents();
        QVERIFY(ports.sessions.isEmpty());
        form->playbackBar()->closeButton()->click();
        QVERIFY(!player->isOpen());
        QCOMPARE(form->session().source(), session::Source::Adapter);
        QVERIFY(!form->playbackBar()->isVisible());
        for (QWidget *w : held) {
            QCOMPARE(w->isEnabled(), before.at(held.indexOf(w)));
            QVERIFY(!w->toolTip().contains(QStringLiteral("A recording is open")));
        }
        QVERIFY(ports.sessions.isEmpty());
    }

    // The search clock shows the recording's time, as far as it has been played.
    void searchClockReadsTheRecording()
    {
        const QString path =
            writeFile(QStringLiteral("long.log"), "(1700000000.000000) can0 123#11\n"
                                                  "(1700000030.000000) can0 123#12\n"
                                                  "(1700000061.500000) can0 123#13\n");
        QVERIFY(!path.isEmpty());
        QVERIFY(form->openRecording(path));
        QTRY_VERIFY(form->player()->atEnd());
        QCOMPARE(form->Label1->text(), QStringLiteral("1 Min. 1 Sec."));
        QVERIFY(form->player()->seek(30000000));
        QCOMPARE(form->Label1->text(), QStringLiteral("0 Min. 30 Sec."));
        form->closeRecording();
    }

    // A file that cannot be read: the message names the file, its line and what was
    // expected, whether the first line is bad (nothing opens) or a later one (the polls
    // before it have been shown and the recording stays open).
    void unreadableRecordings()
    {
        const QString first = dir.filePath(QStringLiteral("first.log"));
        const QString later = dir.filePath(QStringLiteral("later.log"));
        for (const auto &[path, text] :
             {std::pair{first, QByteArray("(1700000000.000000) can0 12G#11\n")},
              std::pair{later, QByteArray("(1700000000.000000) can0 123#11\n"
                                          "(1700000000.060000) can0 123#12\n"
                                          "(1700000000.100000) can0 123#1\n")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QString error;
        QVERIFY(!form->openRecording(first, &error));
        QVERIFY2(error.contains(first + QStringLiteral(":1: ")), qPrintable(error));
        QVERIFY(!form->player()->isOpen());
        QVERIFY(form->Button1->isEnabled());

        QVERIFY(form->openRecording(later, &error));
        QTRY_VERIFY(!op.events.isEmpty());
        const QStringList told = op.take();
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.at(0), QStringLiteral("cue:SYSTEMHAND"));
        QVERIFY2(told.at(1).contains(later + QStringLiteral(":3: ")), qPrintable(told.at(1)));
        QVERIFY(form->Memo1->toPlainText().startsWith(QStringLiteral("11")));
        QVERIFY(form->player()->isOpen());
        QVERIFY(!form->Button1->isEnabled());
        form->closeRecording();
        QVERIFY(form->Button1->isEnabled());
    }
};

QTEST_MAIN(TestWindowFiles)
#include "tst_windowfiles.moc"
