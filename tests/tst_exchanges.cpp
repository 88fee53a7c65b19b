// Every exchange with the adapter on scripted ports: bytes written, replies, the window after.
//
// Every exchange with the adapter, on scripted ports: the bytes written, each
// reply and each silence, and what the window shows afterwards.

#include "adapterwindow.h" // lines()
#include "fakeports.h"
#include "link/exchange.h"
#include "recordingoperator.h"
#include "runtoend.h"
#include "window/Unit1.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using R = FakePorts;

// QTest columns carry their values as QVariant, so a type used in one must be known to the
// meta-type system. readBack_data() fetches a QList of these replies.
Q_DECLARE_METATYPE(FakePorts::Reply)

namespace {

// RecordingOperator logs whatever reaches the operator as one list of strings, with the prefixes
// "cue:" for sounds, "msg:" for message boxes and "error:" for error reports. Comparing that list
// checks the order of the events as well as their content.
const QString Hand = QStringLiteral("cue:SYSTEMHAND");
const QString Asterisk = QStringLiteral("cue:SYSTEMASTERISK");

QString msg(const char *text)
{
    return QStringLiteral("msg:") + QLatin1String(text);
}

// fromHex() skips characters that are not hex digits, so the expected bytes may be grouped with
// blanks: "E1C10B E1C1110B" gives 7 bytes, two requests in a row.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Each text becomes one scripted delivery. A null pointer, not an empty text, stands for silence,
// which is why callers pass nullptr when they want a port that does not answer.
QList<R::Reply> replies(std::initializer_list<const char *> texts)
{
    QList<R::Reply> list;
    for (const char *t : texts)
        list << (t ? R::hex(t) : R::silence());
    return list;
}

} // namespace

// Drives the real TForm1 through its buttons, boxes and timers, with FakePorts in place of the
// serial ports and RecordingOperator in place of sounds, messages and file dialogs. A test queues
// replies per port name, triggers a control, then compares three records: ports.sessions (bytes
// written and waits of each opened port), op.events (what the operator saw and heard) and the
// widgets. init() gives every test row a new window and cleanup() requires that no port and no
// exchange is left open. Replies are used up in the order they were queued, so script() must run
// before the click or tick that consumes them.
class TestExchanges : public QObject
{
    Q_OBJECT

    FakePorts ports;
    // Both fakes are declared before the form because members are destroyed in reverse order: the
    // window works on these very objects and has to go first.
    RecordingOperator op;
    std::unique_ptr<TForm1> form;

    // The adapter as found by "Connect" on COM1.
    void selectAdapter()
    {
        // Puts the port into the session directly, without a probe. No session is logged for it,
        // so ports.sessions later counts the test's own exchanges from 1.
        ports.listed = {QStringLiteral("COM1")};
        form->session().setPortList(QStringLiteral("COM1"));
        form->session().selectPort(1);
    }
    void script(std::initializer_list<const char *> texts)
    {
        ports.script(QStringLiteral("COM1"), replies(texts));
    }
    // Bytes of the latest session alone. A test that needs an earlier exchange indexes
    // ports.sessions itself.
    QByteArray written() const
    {
        return ports.sessions.isEmpty() ? QByteArray() : ports.sessions.last().written;
    }
    // One tick of the capture poll, as the timer delivers it.
    void tick() { QMetaObject::invokeMethod(form->Timer3, "timeout", Qt::DirectConnection); }

private slots:
    // QTest calls this before every test function and every data row. The fakes are assigned in
    // place rather than replaced, so the window of the previous row, which lives until the new one
    // is stored, still refers to valid objects.
    void init()
    {
        ports = FakePorts();
        op = RecordingOperator();
        form = std::make_unique<TForm1>(ports, op);
    }
    // Runs after each row, also after a failed one. It extends every test in the class with the
    // rule that an exchange closes its port and clears the active mark however it ended: by
    // answer, silence or port error.
    void cleanup()
    {
        QVERIFY2(ports.allClosed(), "a port was left open");
        QVERIFY(!adapter::Exchange::active());
    }

    // --- Discovery -------------------------------------------------------

    void discovery_data()
    {
        QTest::addColumn<QStringList>("listed");
        // Per listed port: hex reply, "" silent, "held", "denied", "vanish", or
        // "no hardware" (a device without a UART).
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QStringList>("events");
        // Port i is the device /dev/ttyUSB<i>, a CP2102 owned by group dialout.
        QTest::addColumn<QString>("toolTip");
        // An answer has five bytes: the mark F0 0F, the bit-rate code, the launch flag and the
        // listening flag. F00F020001 therefore means 500, not launching, listening on;
        // discoverySetsControlsFromTheAnswer() checks what each field does to the window.
        QTest::newRow("adapter on the second port")
            << QStringList{"COM3", "COM7"} << QStringList{"", "F00F020001"} << " COM7"
            << QStringList{Asterisk} << " COM7 = /dev/ttyUSB1, CP2102 USB to UART";
        // Finding an adapter does not end the scan. Both ports are probed, each find sounds its
        // own cue, and the later one overwrites the selection.
        QTest::newRow("two adapters: the last is kept")
            << QStringList{"COM1", "COM2"} << QStringList{"F00F010000", "F00F030001"} << " COM2"
            << QStringList{Asterisk, Asterisk} << " COM2 = /dev/ttyUSB1, CP2102 USB to UART";
        QTest::newRow("no ports") << QStringList{} << QStringList{} << "" << QStringList{Hand}
                                  << "No serial ports found.";
        QTest::newRow("held and vanished ports are passed over")
            << QStringList{"COM1", "COM2", "COM3"} << QStringList{"held", "vanish", "F00F020001"}
            << " COM3" << QStringList{Asterisk} << " COM3 = /dev/ttyUSB2, CP2102 USB to UART";
        // F00F02 holds the right mark but only three of the five bytes, so the probe must wait for
        // the rest and give up without raising an error that would stop the scan before COM5.
        QTest::newRow("a short answer times out and is passed over")
            << QStringList{"COM4", "COM5"} << QStringList{"F00F02", "F00F020001"} << " COM5"
            << QStringList{Asterisk} << " COM5 = /dev/ttyUSB1, CP2102 USB to UART";
        QTest::newRow("wrong mark")
            << QStringList{"COM1"} << QStringList{"0FF0020001"} << "" << QStringList{Hand}
            << "No adapter found:\n"
               " COM1 = /dev/ttyUSB0, CP2102 USB to UART: an answer that is not the adapter's";
        // COM1 would answer correctly here, yet it is not reached: the 0 taken from COM0 is
        // treated as the end of the list, and the result reads as if no port had been listed.
        QTest::newRow("a port number 0 ends the scan")
            << QStringList{"COM0", "COM1"} << QStringList{"F00F020001", "F00F020001"} << ""
            << QStringList{Hand} << "No serial ports found.";
        // With no adapter found, the tool tip carries one line per port with its own reason. This
        // row has one port for each kind of failure, so a changed wording or a reason given to the
        // wrong port shows up here.
        QTest::newRow("why each port was passed over")
            << QStringList{"COM1", "COM2", "COM3", "COM4", "COM5"}
            << QStringList{"", "held", "denied", "no hardware", "vanish"} << "" << QStringList{Hand}
            << "No adapter found:\n"
               " COM1 = /dev/ttyUSB0, CP2102 USB to UART: no answer\n"
               " COM2 = /dev/ttyUSB1, CP2102 USB to UART: held by another program\n"
               " COM3 = /dev/ttyUSB2, CP2102 USB to UART: permission denied: add your user to "
               "the group that owns the device, e.g. dialout, then log in again\n"
               " COM4 = /dev/ttyUSB3, CP2102 USB to UART: no serial hardware behind it, not "
               "probed\n"
               " COM5 = /dev/ttyUSB4, CP2102 USB to UART: failed: Input/output error";
        QTest::newRow("a device without a UART is not probed")
            << QStringList{"COM1", "COM2"} << QStringList{"no hardware", "F00F020001"} << " COM2"
            << QStringList{Asterisk} << " COM2 = /dev/ttyUSB1, CP2102 USB to UART";
    }
    void discovery()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, answers);
        QFETCH(QString, edit1);
        QFETCH(QStringList, events);
        QFETCH(QString, toolTip);
        ports.listed = listed;
        // The list position sets the device path and the answer word sets the behaviour. For
        // {"COM3", "COM7"} with {"", "F00F020001"}, COM3 becomes /dev/ttyUSB0 and stays silent,
        // and COM7 becomes /dev/ttyUSB1 and answers, which is the path the tool tip must then
        // show.
        for (int i = 0; i < listed.size(); ++i) {
            // The fields are the device path, the descriptions, the owning group and whether
            // serial hardware is behind the device. The last one is false for "no hardware" alone,
            // and the scan must respect it before it opens anything.
            ports.info[listed[i]] = {QStringLiteral("/dev/ttyUSB%1").arg(i),
                                     {QStringLiteral("CP2102 USB to UART")},
                                     QStringLiteral("dialout"),
                                     answers[i] != QLatin1String("no hardware")};
            if (answers[i] == QLatin1String("held"))
                ports.held << listed[i];
            else if (answers[i] == QLatin1String("denied"))
                ports.denied << listed[i];
            else if (answers[i] == QLatin1String("vanish"))
                ports.script(listed[i], {R::vanish()});
            else if (answers[i] == QLatin1String("no hardware"))
                ports.script(listed[i], {R::hex("F00F020001")}); // would answer, if asked
            else
                ports.script(listed[i], {answers[i].isEmpty() ? R::silence()
                                                              : R::hex(qPrintable(answers[i]))});
        }
        form->Button1->click();
        QCOMPARE(form->Edit1->text(), edit1);
        QCOMPARE(op.events, events);
        QCOMPARE(form->Edit1->toolTip(), toolTip);
        QCOMPARE(form->ListBox1->item(0)->text(), listed.join(u','));
        // Holds for every port that was opened, whether or not it answered: it had hardware behind
        // it, received the three probe bytes once, and was waited for once with 200. A port
        // without a UART appearing here would mean that it had been written to.
        for (const R::Session &s : ports.sessions) {
            QVERIFY(!ports.info[s.port].device.isEmpty() && ports.info[s.port].serialHardware);
            QCOMPARE(s.written, hex("E1C1F1"));
            QCOMPARE(s.waits, QList<int>{200});
        }
    }

    // One window goes through four scans in a row, so each step also checks that the values of the
    // scan before are replaced, or kept where the answer gives no reason to change them.
    void discoverySetsControlsFromTheAnswer()
    {
        ports.listed = {QStringLiteral("COM3"), QStringLiteral("COM7")};
        ports.script(QStringLiteral("COM7"), {R::hex("F00F020001")});
        // Both controls are set away from what the answer will say (500 and listening on), so the
        // checks after the scan cannot pass on leftover defaults.
        form->SpinEdit1->setValue(1000);
        form->CheckBox2->setChecked(false); // a command goes out on COM0 and fails
        // Drops the error report of the failed command, so later checks see the events of the
        // scans alone.
        op.events.clear();
        form->Button1->click();
        QCOMPARE(form->SpinEdit1->text(), QStringLiteral("500"));
        QVERIFY(!form->Button8->isEnabled());
        QVERIFY(form->CheckBox2->isChecked());
        QCOMPARE(form->CheckBox2->text(), QStringLiteral("Listening Mode ON"));
        // Setting CheckBox2 from the answer must not count as an operator's click, or a third
        // session with a listening command would follow. The count also shows that the failed
        // command on COM0 opened no session.
        QCOMPARE(ports.sessions.size(), 2); // the two probes; no listening command

        // Bit-rate code 01 is 250, launch flag 01 and listening flag 00. COM3 has nothing scripted
        // and is passed over again.
        ports.script(QStringLiteral("COM7"), {R::hex("F00F010100")});
        form->Button1->click();
        QCOMPARE(form->SpinEdit1->text(), QStringLiteral("250"));
        QVERIFY(form->Label9->isVisibleTo(form.get()));
        // An adapter found launching locks the buttons that would start something else on it or
        // replace the log, while Button7 (stop) and Button9 (read back) stay usable.
        for (QPushButton *b :
             {form->Button2, form->Button3, form->Button4, form->Button5, form->Button6})
            QVERIFY(!b->isEnabled());
        QVERIFY(form->Button7->isEnabled());
        QVERIFY(form->Button9->isEnabled());
        QVERIFY(!form->CheckBox2->isChecked());
        QCOMPARE(form->CheckBox2->text(), QStringLiteral("Listening Mode OFF"));

        // An unknown bit-rate code leaves the selector and "CAN BR" alone.
        form->Button8->setEnabled(true);
        ports.script(QStringLiteral("COM7"), {R::hex("F00F070001")});
        form->Button1->click();
        QCOMPARE(form->SpinEdit1->text(), QStringLiteral("250"));
        QVERIFY(form->Button8->isEnabled());
        QCOMPARE(form->Edit1->text(), QStringLiteral(" COM7"));

        // Unplugged: nothing answers any more.
        op.events.clear();
        form->Button1->click();
        QCOMPARE(form->Edit1->text(), QString());
        QCOMPARE(form->session().selectedPort(), 0);
        QCOMPARE(op.events, QStringList{Hand});
    }

    void discoveryRefusesAnUnreadablePortList()
    {
        // The number does not fit a 32-bit int (99999999999 against 2147483647). The scan must
        // stop with one error report before any port is opened, instead of probing under a wrapped
        // number.
        ports.listed = {QStringLiteral("COM99999999999")};
        form->Button1->click();
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));
        QVERIFY(ports.sessions.isEmpty());
    }

    // --- Settings command ------------------------------------------------

    void settingsBytes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QByteArray>("bytes");
        // The message is E1 C1, a command byte, the lowest identifier in four bytes, the highest
        // in four bytes and a layout byte. For 11-bit the limits are 00000001 and 000007FF with
        // layout 00; for 29-bit the upper limit grows to 1FFFFFFF and the layout becomes 01.
        QTest::newRow("search, 11-bit") << "search" << false << hex("E1C1EE0000000100 0007FF00");
        QTest::newRow("search, 29-bit") << "search" << true << hex("E1C1EE000000011FFFFFFF01");
        QTest::newRow("stop") << "stop" << false << hex("E1C1FE000000010000 07FF00");
        // This command is one byte longer than the others: the bit-rate code, 03 for 1000, stands
        // between the limits and the layout byte.
        QTest::newRow("bit rate 1000") << "rate" << false << hex("E1C10E00000001000007FF0300");
        QTest::newRow("listening off") << "listen" << false << hex("E1C105000000010000 07FF00");
    }
    void settingsBytes()
    {
        QFETCH(QString, action);
        QFETCH(bool, extended);
        QFETCH(QByteArray, bytes);
        selectAdapter();
        form->CheckBox3->setChecked(extended);
        // A complete two-byte answer that matches no known reply ends the exchange at once and
        // leaves no cue or message, so the row tests the outgoing bytes alone.
        script({"1234"});
        if (action == QLatin1String("search"))
            form->Button2->click();
        else if (action == QLatin1String("stop"))
            form->Button3->click();
        else if (action == QLatin1String("rate")) {
            form->SpinEdit1->setValue(1000);
            form->Button8->click();
        } else
            form->CheckBox2->click();
        // Compared as spaced hex text so that a failure prints readable bytes instead of escaped
        // binary.
        QCOMPARE(written().toHex(' '), bytes.toHex(' '));
        QCOMPARE(ports.sessions.last().waits, QList<int>{200});
        QVERIFY(op.events.isEmpty()); // 12 34 is no known reply
    }

    void settingsReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<QString>("listening"); // caption of CheckBox2
        // Each two-byte reply selects its own reaction whichever button sent the command.
        // settingsReplies() therefore sends all of them through Button8 and still expects a search
        // start for EDDD or a listening change for 0305.
        QTest::newRow("search started")
            << "EDDD" << QStringList{Asterisk} << true << "Listening Mode";
        QTest::newRow("search stopped") << "F11F" << QStringList{Asterisk, msg("Stop CAN Search!")}
                                        << false << "Listening Mode";
        QTest::newRow("bit rate changed")
            << "CAFA" << QStringList{Asterisk, msg("CAN Baudrate Chenged!")} << false
            << "Listening Mode";
        QTest::newRow("listening on")
            << "0305" << QStringList{Asterisk} << false << "Listening Mode ON";
        QTest::newRow("listening off")
            << "0503" << QStringList{Asterisk} << false << "Listening Mode OFF";
        QTest::newRow("unknown") << "1234" << QStringList{} << false << "Listening Mode";
        // A block announced before the adapter read the message comes first.
        QTest::newRow("announcement, then search stopped")
            << "00FF0032F11F" << QStringList{Asterisk, msg("Stop CAN Search!")} << false
            << "Listening Mode";
        // After skipping the announcement the exchange still needs a reply of its own, so nothing
        // further counts as no response.
        QTest::newRow("announcement, then silence")
            << "00FF0032" << QStringList{Hand, msg("No response!")} << false << "Listening Mode";
        QTest::newRow("silence") << "" << QStringList{Hand, msg("No response!")} << false
                                 << "Listening Mode";
    }
    void settingsReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, events);
        QFETCH(bool, polling);
        QFETCH(QString, listening);
        selectAdapter();
        // A mark that must survive unless a search starts: starting one clears Label4, and the
        // check below ties that to the same flag as the two timers.
        form->Label4->setText(QStringLiteral("x"));
        // click() does nothing on a disabled button, and no bit rate was changed here that would
        // have enabled it.
        form->Button8->setEnabled(true);
        script({reply.isEmpty() ? nullptr : qPrintable(reply)});
        form->Button8->click();
        QCOMPARE(op.events, events);
        QCOMPARE(form->Timer3->isActive(), polling);
        QCOMPARE(form->Timer1->isActive(), polling);
        QCOMPARE(form->Label4->text().isEmpty(), polling);
        QCOMPARE(form->CheckBox2->text(), listening);
        // Only a confirmed change (CAFA) disables the button. After any other reply, or none, the
        // operator can press it again.
        QCOMPARE(form->Button8->isEnabled(), reply != QLatin1String("CAFA"));
        // The box shows the mode the adapter confirmed.
        const bool answered = !events.contains(msg("No response!"));
        // Silence unchecks the box and so does 0503, while an unknown reply such as 1234 leaves it
        // checked. The caption is separate: it changes only on 0305 and 0503.
        QCOMPARE(form->CheckBox2->isChecked(), answered && reply != QLatin1String("0503"));
        QCOMPARE(ports.sessions.size(), 1); // unchecking the box sent nothing
    }

    void searchLifecycle()
    {
        selectAdapter();
        // Old content in both memos, so that the empty memos below prove that the start of a
        // search cleared them.
        app::setMemoLines(form->Memo7, {QStringLiteral("old")});
        app::setMemoLines(form->Memo2, {QStringLiteral("1")});
        script({"EDDD"});
        form->Button2->click();
        QVERIFY(!form->Button2->isEnabled());
        QVERIFY(!form->CheckBox3->isEnabled());
        QVERIFY(lines(form->Memo7).isEmpty());
        QVERIFY(lines(form->Memo2).isEmpty());
        // The log's scroll bar is hidden for the length of a search and comes back when it ends,
        // so the tests use it as one more sign of the idle state.
        QCOMPARE(form->Memo7->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(form->Timer3->isActive());

        // "Stop Search" while the adapter is silent still returns to idle.
        op.events.clear();
        form->Button3->click();
        QCOMPARE(op.events, (QStringList{Hand, msg("No response!")}));
        QVERIFY(!form->Timer3->isActive());
        // Timer1 runs on when the stop command meets silence, though Timer3 has stopped. After a
        // port error both stop, as portErrorsReachTheReport() checks.
        QVERIFY(form->Timer1->isActive());
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(form->CheckBox3->isEnabled());
        QCOMPARE(form->Memo7->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // Two error paths with the same outcome: a failure before any port is opened, and a reply that
    // breaks off. Each gives a single report and leaves a window that can be used again.
    void portErrorsReachTheReport()
    {
        // Before "Connect" no port is selected: COM0 cannot be opened.
        form->Button2->click();
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));
        QCOMPARE(op.events[0], QStringLiteral("error:COM0: no adapter selected, press Connect"));
        // No search started: the window is as usable as before.
        QVERIFY(form->CheckBox3->isEnabled());
        QVERIFY(form->Button2->isEnabled());
        QCOMPARE(form->Memo7->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(ports.sessions.isEmpty());

        // "Stop Search" answered one byte short: time-out after 30 s, the port
        // closed, one report, and the operator is not kept in the search: both
        // timers stop and the window is idle.
        selectAdapter();
        // Two deliveries for two exchanges: EDDD starts the search, F1 is half of the reply to the
        // stop. One byte is an answer, so this is not the "No response!" case but a transfer that
        // never completes.
        script({"EDDD", "F1"});
        form->Button2->click();
        QVERIFY(form->Timer3->isActive() && form->Timer1->isActive());
        op.events.clear();
        form->Button3->click();
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].contains(QLatin1String("COM1")));
        // The fake's own clock, so the test does not take 30 seconds. The exact value also shows
        // that the search start before it cost no waiting time.
        QCOMPARE(ports.clockMs, 30000);
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(form->CheckBox3->isEnabled());
        QCOMPARE(form->Memo7->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // Ending a search normally re-enables its buttons, but a launch found meanwhile keeps them
    // locked. The error path has to restore the idle state without undoing the lock.
    void aPortErrorEndingASearchKeepsTheLaunchedState()
    {
        selectAdapter();
        script({"EDDD"});
        form->Button2->click();
        // "Connect" during the search finds the adapter transmitting a list.
        script({"F00F020100"});
        // The answer F00F020100 has the launch flag set and the listening flag clear. Timer3 is
        // still active afterwards, since a scan does not end a running search.
        form->Button1->click();
        QVERIFY(form->Label9->isVisibleTo(form.get()));
        QVERIFY(form->Timer3->isActive());
        // The next poll meets a port error: the search ends, the launch goes on.
        ports.script(QStringLiteral("COM1"), {R::vanish()});
        op.events.clear();
        tick();
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(form->CheckBox3->isEnabled());
        QVERIFY(form->Label9->isVisibleTo(form.get()));
        // The object name is passed as the message so that a failure names the button, which the
        // loop line alone would not tell.
        for (QPushButton *b :
             {form->Button2, form->Button3, form->Button4, form->Button5, form->Button6})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    }

    // The clock counts a second per Timer1 tick, but only once something has been announced. If
    // the first tick, with size 0, were counted, the 59 ticks that follow would already show "1
    // Min. 0 Sec.".
    void searchClock()
    {
        form->session().setAnnouncedSize(0);
        form->Timer1Timer(form->Timer1);
        QCOMPARE(form->Label1->text(), QStringLiteral("0 Min. 0 Sec."));
        // Any size other than 0 would do; 14 bytes is one 11-bit record.
        form->session().setAnnouncedSize(14);
        for (int i = 0; i < 59; ++i)
            form->Timer1Timer(form->Timer1);
        QCOMPARE(form->Label1->text(), QStringLiteral("0 Min. 59 Sec."));
        form->Timer1Timer(form->Timer1);
        QCOMPARE(form->Label1->text(), QStringLiteral("1 Min. 0 Sec."));
        // The minutes and seconds kept by the session must agree with the label: 1 minute is 60000
        // ms.
        QCOMPARE(form->session().elapsedSearchMs(), 60000);
    }

    // --- Capture poll ----------------------------------------------------

    void pollStatuses_data()
    {
        QTest::addColumn<QStringList>("script"); // announcement, block ("" = silence)
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<int>("announced");
        // A poll has two stages: the adapter announces 00FF plus a two-byte size, then the request
        // E1C10F fetches a two-byte status and that many bytes. Without a valid announcement the
        // request is not written and the announced size keeps its earlier value, 5 here.
        QTest::newRow("silent adapter") << QStringList{""} << QByteArray()
                                        << QStringList{Hand, msg("No Response!")} << false << 5;
        QTest::newRow("not an announcement")
            << QStringList{"12340010"} << QByteArray() << QStringList{} << true << 5;
        // 001C is 28, and it is stored as soon as the announcement is read, even though no block
        // follows. A missing block does not stop polling, unlike a missing announcement.
        QTest::newRow("no block after the request")
            << QStringList{"00FF001C", ""} << hex("E1C10F") << QStringList{} << true << 28;
        QTest::newRow("stop report") << QStringList{"00FF0000", "F11F"} << hex("E1C10F")
                                     << QStringList{Hand, msg("Stop CAN search")} << false << 0;
        QTest::newRow("overload") << QStringList{"00FF0000", "F22F"} << hex("E1C10F")
                                  << QStringList{} << true << 0;
        QTest::newRow("unknown status")
            << QStringList{"00FF0000", "1234"} << hex("E1C10F") << QStringList{} << true << 0;
    }
    void pollStatuses()
    {
        QFETCH(QStringList, script);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, events);
        QFETCH(bool, polling);
        QFETCH(int, announced);
        selectAdapter();
        // Values a poll would not produce by itself, so each check below can tell "left alone"
        // from "reset": size 5, clock 3 minutes, and text in Label4 and Memo2.
        form->session().setAnnouncedSize(5);
        form->session().setSearchClock(3, 0);
        form->Label4->setText(QStringLiteral("old"));
        app::setMemoLines(form->Memo2, {QStringLiteral("kept")});
        form->Timer3->start();
        form->Timer1->start();
        // The fetched column hides the member function script(), so the deliveries are queued on
        // the ports directly.
        for (const QString &s : script)
            ports.script(QStringLiteral("COM1"),
                         {s.isEmpty() ? R::silence() : R::hex(qPrintable(s))});
        // Calls the poll itself instead of ticking Timer3 and runs it through to its end, so the
        // checks below see the finished state.
        runToEnd(form->ReciveCount(form->Timer3));
        // "this->" is needed because the fetched column has the same name as the member function.
        QCOMPARE(this->written().toHex(' '), written.toHex(' '));
        QCOMPARE(op.events, events);
        QCOMPARE(form->Timer3->isActive(), polling);
        QCOMPARE(form->session().announcedSize(), announced);
        QCOMPARE(lines(form->Memo2), QStringList{"kept"});
        const bool stopped = script.size() == 2 && script[1] == QLatin1String("F11F");
        // Timer1 stops and its clock goes back to 0 only on the adapter's own stop report F11F. In
        // the silent row Timer3 stops while Timer1 and the 3 minutes remain.
        QCOMPARE(form->Timer1->isActive(), !stopped);
        QCOMPARE(form->session().searchMinutes(), stopped ? 0 : 3);
        const bool overload = script.size() == 2 && script[1] == QLatin1String("F22F");
        QCOMPARE(form->Label4->text(), overload  ? QStringLiteral("CAN BUFFER OVERLOAD!")
                                       : stopped ? QString()
                                                 : QStringLiteral("old"));
        QCOMPARE(form->Label2->text(),
                 overload ? QStringLiteral("Limit Intake By Mask!") : QString());
        // The first wait, 2000, is for the announcement. The second, 500, is for the block and
        // happens only after a valid announcement, so the two rows with a single delivery log one
        // wait.
        QCOMPARE(ports.sessions.last().waits,
                 script.size() == 2 || script[0] == QLatin1String("00FF001C")
                     ? (QList<int>{2000, 500})
                     : QList<int>{2000});
    }

    void pollDecodesBothLayouts()
    {
        selectAdapter();
        // Two 11-bit records of 14 bytes each: identifier 07E8, RTR 00, length 03, eight data
        // bytes AA BB CC 00 00 00 00 00 and period 000A. Together they are the 28 bytes announced
        // as 001C.
        const QByteArray records = hex("07E80003AABBCC0000000000000A"
                                       "0123010000000000000000000005");
        // The same bytes are decoded under both layouts. With 29-bit identifiers a record is
        // longer, so 28 bytes hold one complete record and the remainder must not be listed as a
        // second.
        for (const bool extended : {false, true}) {
            form->CheckBox3->setChecked(extended);
            script({"00FF001C"});
            ports.script(QStringLiteral("COM1"), {R::bytes(hex("FF00") + records)});
            runToEnd(form->ReciveCount(form->Timer3));
            QCOMPARE(lines(form->Memo2).size(), extended ? 1 : 2);
        }
        // Left by the second pass, in which the first four bytes are read as one identifier. In
        // the 11-bit layout they are identifier 07E8, RTR 00 and length 03.
        QCOMPARE(lines(form->Memo3), QStringList{"07E80003"});

        // Size 0 empties all seven memos.
        app::setMemoLines(form->Memo7, {QStringLiteral("log")});
        script({"00FF0000", "FF00"});
        runToEnd(form->ReciveCount(form->Timer3));
        for (QPlainTextEdit *m : {form->Memo1, form->Memo2, form->Memo3, form->Memo4, form->Memo5,
                                  form->Memo6, form->Memo7})
            QVERIFY(lines(m).isEmpty());
    }

    // A size beyond what the poll buffer takes must still be read off the port in full, or the
    // leftover bytes would be taken for the next announcement.
    void oversizedBlockIsReadAndDropped()
    {
        selectAdapter();
        // The two status bytes plus 703 bytes, the size that 02BF announces (2 x 256 + 191).
        QByteArray block = hex("FF00") + QByteArray(703, char(0x11));
        script({"00FF02BF"});
        ports.script(QStringLiteral("COM1"), {R::bytes(block)});
        app::setMemoLines(form->Memo2, {QStringLiteral("kept")});
        runToEnd(form->ReciveCount(form->Timer3));
        QCOMPARE(form->session().announcedSize(), 703);
        // Nothing of the oversized block was taken: no poll, nothing shown.
        QCOMPARE(form->session().lastPoll().recordCount(), 0);
        QCOMPARE(lines(form->Memo2), QStringList{"kept"});
        QVERIFY(op.events.isEmpty());
        QCOMPARE(ports.clockMs, 0); // all of it was read: no time-out
    }

    void shortBlockEndsTheSearchWithOneReport()
    {
        selectAdapter();
        form->Timer3->start();
        form->Timer1->start();
        // Sets by hand the state a running search leaves in the window, so that the checks below
        // prove that the error handling undoes it.
        form->Button2->setEnabled(false);
        form->CheckBox3->setEnabled(false);
        app::setMemoLines(form->Memo7, {QStringLiteral("log")});
        // 28 bytes are announced, but after the status FF 00 a single byte 01 arrives. The
        // transfer fails at the time-out with an error, in contrast to a block that does not come
        // at all, which pollStatuses() shows as harmless.
        script({"00FF001C", "FF0001"});
        tick();
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));
        // The window is idle, as after "Stop Search", with the log kept.
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(form->CheckBox3->isEnabled());
        QCOMPARE(lines(form->Memo7), QStringList{"log"});
        // The bytes that came stay; the rest of the buffer is as it was.
        QCOMPARE(form->session().pollBuffer()[2], quint8(0x01));
        QCOMPARE(form->session().pollBuffer()[3], quint8(0x00));
    }

    // A message box runs its own event loop, so timers go on firing under it. Two rules follow: no
    // second exchange on a port still in use, and no second report on top of an open one.
    void ticksNeverReenterAnExchangeOrStackReports()
    {
        selectAdapter();
        // A tick inside "CAN Baudrate Chenged!", whose exchange still holds the port.
        int ticks = 0;
        // Called for each message or error report while it is on the screen. The counter proves
        // that the tick was really delivered, since a hook that did not run would let the session
        // counts pass as well.
        op.whileMessageOpen = [&](const QString &) {
            ++ticks;
            tick();
        };
        script({"CAFA"});
        form->Button8->setEnabled(true);
        form->Button8->click();
        QCOMPARE(ticks, 1);
        QCOMPARE(ports.sessions.size(), 1);

        // A tick inside the error report of a failed poll.
        form->Timer3->start();
        // Status without the 28 announced bytes, so the poll ends in an error report and the hook
        // ticks while that report is open.
        script({"00FF001C", "FF00"});
        tick();
        QCOMPARE(ticks, 2);
        QCOMPARE(ports.sessions.size(), 2);
        QCOMPARE(op.events.filter(QStringLiteral("error:")).size(), 1);

        // A later tick polls again.
        op.whileMessageOpen = nullptr;
        // A complete empty block. It proves that the guard against nested polls is released once
        // the report has been closed.
        script({"00FF0000", "FF00"});
        tick();
        QCOMPARE(ports.sessions.size(), 3);
        QCOMPARE(op.events.filter(QStringLiteral("error:")).size(), 1);
    }

    // --- While an exchange waits -----------------------------------------
    // The event loop runs during every wait; the scripted port runs what it
    // would deliver meanwhile at the exchange's first wait.

    // A click as the operator makes it: the mouse, or Space on the focused control.
    static void operatorClick(QAbstractButton *control, bool byKey)
    {
        // Both ways reach the button as real input events, unlike click(). A window that holds
        // input back during an exchange has to catch the mouse and the keyboard alike.
        if (byKey)
            QTest::keyClick(control, Qt::Key_Space);
        else
            QTest::mouseClick(control, Qt::LeftButton);
    }
    static bool busyCursor()
    {
        // overrideCursor() is null when no override is set, which is the normal state between
        // exchanges.
        const QCursor *cursor = QGuiApplication::overrideCursor();
        return cursor && cursor->shape() == Qt::BusyCursor;
    }

    void clicksDuringAPollRunAfterItInClickOrder_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("mouse") << false;
        QTest::newRow("space key") << true;
    }
    // Input during an exchange is held back and replayed, not lost and not run at once. The order
    // matters because both clicks use the same port: the listening command must be finished before
    // the read-back starts.
    void clicksDuringAPollRunAfterItInClickOrder()
    {
        QFETCH(bool, byKey);
        selectAdapter();
        form->show();
        // The poll, then "Listening Mode" off, then "Return Data".
        script({"00FF000E", "FF0007E80003AABBCC0000000000000A", "0503", "0D0B0F"});
        // The entry has length 00, so its data byte 02 is not shown: the expected line in Memo7
        // goes from the length straight to the period 0.
        ports.script(QStringLiteral("COM1"), {R::hex("000007FF0000020000000000000000")});
        // These lines run inside the poll's wait, so the checks in them describe the window in the
        // middle of an exchange: one port open, the box unchanged, the busy cursor on.
        ports.whileWaiting = [&] {
            operatorClick(form->CheckBox2, byKey);
            operatorClick(form->Button9, byKey);
            tick(); // skipped: the poll holds the port
            QCOMPARE(ports.sessions.size(), 1);
            QVERIFY(form->CheckBox2->isChecked()); // not before its click runs
            QVERIFY(busyCursor());
        };
        tick();
        QCOMPARE(lines(form->Memo2), QStringList{"1"});
        // The poll is over here, but the held clicks have not run yet because the test has not
        // returned to the event loop. A tick that polled now would overtake the operator.
        tick(); // skipped: the held clicks go first
        QCOMPARE(ports.sessions.size(), 1);

        // QTRY_COMPARE runs the event loop while it waits, which is what lets the two held clicks
        // go out as sessions 2 and 3.
        QTRY_COMPARE(ports.sessions.size(), 3);
        QCOMPARE(ports.sessions[1].written, hex("E1C105000000010000 07FF00"));
        QCOMPARE(ports.sessions[2].written, hex("E1C10B E1C1110B"));
        QVERIFY(!form->CheckBox2->isChecked());
        QCOMPARE(form->CheckBox2->text(), QStringLiteral("Listening Mode OFF"));
        QCOMPARE(lines(form->Memo7), QStringList{"N 1    000007FF    00    00        0"});
        QCOMPARE(op.events, (QStringList{Asterisk, Asterisk}));
        QVERIFY(!busyCursor());
        tick(); // polling goes on
        QCOMPARE(ports.sessions.size(), 4);
    }

    // Ticks that arrive during a poll are merged: two skipped ticks lead to one further poll, not
    // two, so a slow adapter does not build up a queue.
    void ticksDuringAPollGiveOneMorePollAfterIt()
    {
        selectAdapter();
        // An hour between ticks keeps the real timer from adding polls, while isActive() still
        // says that polling is on.
        form->Timer3->start(3600000); // polling on; its ticks come from tick() only
        script({"00FF0000", "FF00", "00FF0000", "FF00"});
        ports.whileWaiting = [&] {
            tick();
            tick();
            QCOMPARE(ports.sessions.size(), 1);
        };
        tick();
        QCOMPARE(ports.sessions.size(), 1);
        QTRY_COMPARE(ports.sessions.size(), 2);
        // One more round of events gives a wrongly queued second poll the chance to appear before
        // the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(ports.sessions.size(), 2);
        QCOMPARE(ports.sessions[1].written, hex("E1C10F"));

        // Not when the poll has stopped polling.
        script({""});
        ports.whileWaiting = [&] { tick(); };
        tick();
        QCOMPARE(op.events, (QStringList{Hand, msg("No Response!")}));
        QCoreApplication::processEvents();
        QCOMPARE(ports.sessions.size(), 3);
    }

    void aPortErrorInAWaitingPollReportsOnceBeforeHeldClicksRun()
    {
        selectAdapter();
        form->show();
        form->Timer3->start(3600000);
        script({"00FF001C"});
        // The port delivers FF 00 07 E8 and then fails, well short of the 28 bytes announced. The
        // second delivery belongs to the held "Return Data" click, whose count byte 00 means that
        // nothing is stored.
        ports.script(QStringLiteral("COM1"), {R::vanish(hex("FF0007E8")), R::hex("0D0B00")});
        ports.whileWaiting = [&] { operatorClick(form->Button9, false); };
        // Starts at -1 so that a report that was never shown cannot be mistaken for one with no
        // sessions.
        int sessionsInReport = -1;
        op.whileMessageOpen = [&](const QString &) {
            QCoreApplication::processEvents(); // the held click must not run under the report
            sessionsInReport = int(ports.sessions.size());
        };
        tick();
        // Still one session although events were processed under the report: the held click waited
        // for the report to close. Its own session follows afterwards.
        QCOMPARE(sessionsInReport, 1);
        QVERIFY(ports.sessions[0].closed);
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));

        QTRY_COMPARE(ports.sessions.size(), 2);
        QCOMPARE(ports.sessions[1].written, hex("E1C10B E1C1110B"));
        QCOMPARE(op.events.mid(1), (QStringList{Asterisk, Hand, msg("No Data Return!")}));
    }

    // --- Numbers in every locale ----------------------------------------

    // The same operator actions put the same bytes on the wire whatever the
    // locale, also where the locale writes numbers in digits of its own.
    void numbersInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("bytes");
        const QList<std::pair<const char *, QByteArray>> actions = {
            // Row 1: 1A3, RTR 0, length 2, 11 22, period typed as 250.
            {"launch", hex("E1C10D0F E1C10C 000001A3 00 02 1122000000000000 19")},
            // The bit rate stepped up from 250 twice (to 1000), then "CAN BR".
            {"bit rate", hex("E1C10E 00000001 000007FF 03 00")},
            // Min ID typed as 1A0, Max ID as 4095, then "CAN Search".
            {"filter", hex("E1C1EE 000001A0 00000FFF 00")},
        };
        // fa_IR and ar_EG are the locales with digits of their own. de_DE differs from en_US in
        // its separators, which matters for values such as 1000 and 4095.
        for (const char *locale : {"en_US", "de_DE", "fa_IR", "ar_EG"}) {
            for (const auto &[action, bytes] : actions)
                QTest::addRow("%s, %s", locale, action) << locale << action << bytes;
        }
    }
    void numbersInEveryLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, action);
        QFETCH(QByteArray, bytes);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        // A failed QCOMPARE returns from the function at once. The guard still restores the
        // default locale, which is global and would otherwise leak into the following tests.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QVERIFY(QLocale().name() == locale);
        // The window made by init() took its locale when it was built, so a new one is needed
        // after the default has changed.
        form = std::make_unique<TForm1>(ports, op);
        selectAdapter();
        // Types key by key over the selected text, so the validators and the locale's number
        // parsing take part. setValue() or setText() would bypass them.
        const auto typeInto = [](QWidget *box, const QString &keys) {
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(box))
                spin->selectAll();
            else
                static_cast<QLineEdit *>(box)->selectAll();
            QTest::keyClicks(box, keys);
        };
        if (action == QLatin1String("launch")) {
            fillRow(1, QStringLiteral("1A3"), QStringLiteral("0"), QStringLiteral("2"),
                    QStringLiteral("11 22"), 10);
            typeInto(form->rowPeriod(1), QStringLiteral("250"));
            QCOMPARE(form->rowPeriod(1)->text(), QStringLiteral("250"));
            script({"0D0D", "0D0A"});
            form->Button6->click();
            QCOMPARE(op.events, (QStringList{Asterisk, msg("CAN Launch!")}));
        } else if (action == QLatin1String("bit rate")) {
            form->SpinEdit1->setValue(250);
            // stepBy() acts like the arrow buttons. From 250 it must go to 500 and then 1000,
            // along the list of bit rates and not by a fixed amount.
            form->SpinEdit1->stepBy(1);
            QCOMPARE(form->SpinEdit1->text(), QStringLiteral("500"));
            form->SpinEdit1->stepBy(1);
            QCOMPARE(form->SpinEdit1->text(), QStringLiteral("1000"));
            script({"CAFA"});
            form->Button8->click();
            QCOMPARE(op.events, (QStringList{Asterisk, msg("CAN Baudrate Chenged!")}));
        } else {
            typeInto(form->Edit6, QStringLiteral("1A0"));
            typeInto(form->Edit4, QStringLiteral("4095"));
            QCOMPARE(form->Edit2->text(), QStringLiteral("416"));
            QCOMPARE(form->Edit5->text(), QStringLiteral("00000FFF"));
            script({"EDDD"});
            form->Button2->click();
        }
        QCOMPARE(written().toHex(' '), bytes.toHex(' '));
    }

    // --- Launch ----------------------------------------------------------

    void fillRow(int k, const QString &id, const QString &rtr, const QString &length,
                 const QString &data, int period)
    {
        form->setRowVisible(k, true);
        form->rowEdit(TForm1::NumberColumn, k)->setText(QString::number(k));
        form->rowEdit(TForm1::IdentifierColumn, k)->setText(id);
        form->rowEdit(TForm1::RtrColumn, k)->setText(rtr);
        form->rowEdit(TForm1::LengthColumn, k)->setText(length);
        form->rowEdit(TForm1::DataColumn, k)->setText(data);
        form->rowPeriod(k)->setValue(period);
    }

    void launchBytes_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QByteArray>("bytes");
        // The layout selects the command byte before the list, 0A for 29-bit and 0C for 11-bit.
        // The entry is the same in both cases, with a four-byte identifier and the period 100 sent
        // as 0A.
        QTest::newRow("29-bit") << true
                                << hex("E1C10D0F"
                                       "E1C10A"
                                       "000001A3000211220000000000000A");
        QTest::newRow("11-bit") << false
                                << hex("E1C10D0F"
                                       "E1C10C"
                                       "000001A3000211220000000000000A");
    }
    void launchBytes()
    {
        QFETCH(bool, extended);
        QFETCH(QByteArray, bytes);
        selectAdapter();
        form->CheckBox3->setChecked(extended);
        fillRow(1, QStringLiteral("1A3"), QStringLiteral("0"), QStringLiteral("2"),
                QStringLiteral("11 22"), 100);
        // Polling is on before the launch, so that the check below shows that a launch switches it
        // off.
        form->Timer3->start();
        // Two confirmations: 0D0D for the announced list and 0D0A for the launch itself, each
        // awaited for 600.
        script({"0D0D", "0D0A"});
        form->Button6->click();
        QCOMPARE(written().toHex(' '), bytes.toHex(' '));
        QCOMPARE(ports.sessions.last().waits, (QList<int>{600, 600}));
        QCOMPARE(op.events, (QStringList{Asterisk, msg("CAN Launch!")}));
        QVERIFY(form->Label9->isVisibleTo(form.get()));
        QVERIFY(!form->Timer3->isActive());
        for (QPushButton *b :
             {form->Button2, form->Button3, form->Button4, form->Button5, form->Button6})
            QVERIFY(!b->isEnabled());

        // Stop, keeping the rows.
        form->CheckBox4->setChecked(true);
        op.events.clear();
        script({"0909"});
        form->Button7->click();
        QCOMPARE(written(), hex("E1C109"));
        QCOMPARE(op.events, (QStringList{Asterisk, msg("CAN Launch STOP!")}));
        QVERIFY(!form->Label9->isVisibleTo(form.get()));
        QVERIFY(form->Button6->isEnabled());
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(), QStringLiteral("1A3"));
    }

    void launchReplies_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("launched");
        QTest::newRow("silent") << QStringList{""} << QStringList{Hand, msg("No Response!")}
                                << false;
        QTest::newRow("unknown first pair") << QStringList{"1234"} << QStringList{} << false;
        QTest::newRow("silent after the list")
            << QStringList{"0D0D", ""} << QStringList{Hand, msg("No Response!")} << false;
        QTest::newRow("list refused")
            << QStringList{"0D0D", "0D0E"} << QStringList{Hand, msg("No Response!")} << false;
        // The adapter may report a stop where a launch confirmation is expected. It is handled
        // like a normal stop, including the reset of the rows.
        QTest::newRow("stop instead of launch")
            << QStringList{"0909"} << QStringList{Asterisk, msg("CAN Launch STOP!")} << false;
        QTest::newRow("stop after the list")
            << QStringList{"0D0D", "0909"}
            << QStringList{Hand, msg("No Response!"), Asterisk, msg("CAN Launch STOP!")} << false;
    }
    void launchReplies()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, events);
        QFETCH(bool, launched);
        selectAdapter();
        fillRow(1, QStringLiteral("7FF"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral(" "), 10);
        // A second row, so that the reset can be seen in two ways: row 2 is hidden and the
        // identifier in row 1 is emptied.
        fillRow(2, QStringLiteral("100"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral(" "), 10);
        for (const QString &s : script)
            ports.script(QStringLiteral("COM1"),
                         {s.isEmpty() ? R::silence() : R::hex(qPrintable(s))});
        form->Button6->click();
        QCOMPARE(op.events, events);
        QCOMPARE(form->Label9->isVisibleTo(form.get()), launched);
        const bool reset = events.contains(msg("CAN Launch STOP!"));
        QCOMPARE(form->rowEditor(TForm1::NumberColumn, 2)->isVisibleTo(form.get()), !reset);
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(),
                 reset ? QString() : QStringLiteral("7FF"));
    }

    void anEmptyListIsNeverLaunched_data()
    {
        QTest::addColumn<QString>("identifier"); // row 1, or none in use
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no row in use") << QString() << QString() << "No CAN Data!";
        // Identifier 0 marks a row as unused even though the rest of it is valid, length 1 with
        // the one byte 11. The list is therefore empty.
        QTest::newRow("identifier 0") << "0"
                                      << "1"
                                      << "No CAN Data!";
        // Length 3 against a single data byte, 11. The row is rejected with its own notice, and no
        // second notice about an empty list may follow.
        QTest::newRow("the only row fails the length check")
            << "100"
            << "3"
            << "No data length match! Go back and re-enter.";
    }
    void anEmptyListIsNeverLaunched()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, length);
        QFETCH(QString, notice);
        selectAdapter();
        // isNull() separates the row without any entry from an entered text. In that case no row
        // is filled at all.
        if (!identifier.isNull())
            fillRow(1, identifier, QStringLiteral("0"), length, QStringLiteral("11"), 10);
        // Queued so that a launch sent by mistake would succeed and be noticed. The checks expect
        // that no port is opened.
        script({"0D0D", "0D0A"});
        form->Button6->click();
        QCOMPARE(op.events, (QStringList{Hand, msg(qPrintable(notice))}));
        QVERIFY(ports.sessions.isEmpty());
        QVERIFY(!form->Label9->isVisibleTo(form.get()));
    }

    void periodBoxesShowWhatIsSent()
    {
        selectAdapter();
        fillRow(1, QStringLiteral("1A3"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral(" "), 10);
        fillRow(2, QStringLiteral("1A4"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral(" "), 10);
        form->show();
        // Keyboard focus moves only in an active window, and the box corrects its value when it
        // loses that focus.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Typed, then left: the box snaps to the tens the adapter counts in.
        QSpinBox *first = form->rowPeriod(1);
        first->setFocus();
        first->selectAll();
        QTest::keyClicks(first, QStringLiteral("15"));
        form->rowEdit(TForm1::IdentifierColumn, 2)->setFocus();
        QCOMPARE(first->value(), 10);
        // Typed and launched without leaving the box: the build snaps it.
        QSpinBox *second = form->rowPeriod(2);
        second->setFocus();
        second->selectAll();
        QTest::keyClicks(second, QStringLiteral("999"));
        script({"0D0D", "0D0A"});
        form->Button6->click();
        // Rounded down, not to the nearest: 999 becomes 990 and 15 became 10. The box is corrected
        // as well, so the operator sees the period that is really in use.
        QCOMPARE(second->value(), 990);
        // The last 30 bytes are the two entries of 15. Their final bytes are the periods in tens:
        // 10 gives 01 and 990 gives 99, hex 63.
        QCOMPARE(written().right(30).toHex(), hex("000001A300000000000000000000"
                                                  "01"
                                                  "000001A400000000000000000000"
                                                  "63")
                                                  .toHex());
    }

    void launchConversionErrorRunsNoExchange()
    {
        selectAdapter();
        // The RTR text is empty and cannot be converted to a number. The list is built completely
        // before the port is opened, so a bad row cannot leave the adapter with half a list.
        fillRow(1, QStringLiteral("100"), QString(), QStringLiteral("0"), QStringLiteral(" "), 10);
        form->Button6->click();
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));
        QVERIFY(ports.sessions.isEmpty());
    }

    // --- Row fill --------------------------------------------------------

    void rowFillFromTheCapture()
    {
        form->show();
        // The status FF 00, then record 1 (07FF, RTR 00, length 02, data AB CD) and the beginning
        // of record 2 (0123, RTR 00, length 09), whose remaining bytes are the zeros of the
        // buffer.
        const QByteArray block = hex("FF00"
                                     "07FF0002ABCD000000000000 0001"
                                     "01230009");
        capture::CaptureBuffer buffer{};
        std::copy(block.cbegin(), block.cend(), buffer.begin());
        // 28 bytes in the 11-bit layout give the two records. takePoll() is called directly, so
        // this test needs no port.
        form->session().takePoll(form->session().now(), buffer, 28); // two records listed
        auto *number = form->rowEdit(TForm1::NumberColumn, 1);
        number->setFocus();

        // Record numbers start at 1. With 0 there is no record to copy, and the next row stays
        // hidden.
        number->setText(QStringLiteral("0"));
        QTest::keyClick(number, Qt::Key_Return);
        QVERIFY(!form->rowEditor(TForm1::NumberColumn, 2)->isVisibleTo(form.get()));

        number->setText(QStringLiteral("1"));
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(), QStringLiteral("000007FF"));
        QCOMPARE(form->rowEdit(TForm1::RtrColumn, 1)->text(), QStringLiteral("00"));
        QCOMPARE(form->rowEdit(TForm1::LengthColumn, 1)->text(), QStringLiteral("02"));
        QCOMPARE(form->rowEdit(TForm1::DataColumn, 1)->text(), QStringLiteral("AB CD"));
        // A successful fill opens the following row, so the operator can go on entering without
        // another step.
        QVERIFY(form->rowPeriod(2)->isVisibleTo(form.get()));

        // A length above 8 cannot describe CAN data, so the length is shown as received while the
        // data box keeps the AB CD of the fill before.
        number->setText(QStringLiteral("2")); // length 9: the data box keeps its text
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(form->rowEdit(TForm1::LengthColumn, 1)->text(), QStringLiteral("09"));
        QCOMPARE(form->rowEdit(TForm1::DataColumn, 1)->text(), QStringLiteral("AB CD"));

        // Beyond the listed records: the empty record, never the unlisted 55s.
        number->setText(QStringLiteral("3"));
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(), QStringLiteral("00000000"));
        QCOMPARE(form->rowEdit(TForm1::LengthColumn, 1)->text(), QStringLiteral("00"));
        QCOMPARE(form->rowEdit(TForm1::DataColumn, 1)->text(), QStringLiteral(" "));

        // The layout in use at the time of the poll counts, not the state of the box now. Read as
        // 29-bit, record 1 would have shown the identifier 07FF0002.
        form->CheckBox3->setChecked(true); // the block keeps the layout it was listed in
        number->setText(QStringLiteral("1"));
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(), QStringLiteral("000007FF"));

        // An empty number cannot be converted, so this gives an error report. The single event
        // also shows that the fills above were silent.
        number->setText(QString());
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(op.events.size(), 1);
        QVERIFY(op.events[0].startsWith(QLatin1String("error:")));

        auto *last = form->rowEdit(TForm1::NumberColumn, 10);
        // The fills above happened in row 1 and opened row 2, so row 10 has to be shown by hand
        // before it can take the focus.
        form->setRowVisible(10, true);
        form->CheckBox3->setChecked(false);
        last->setText(QStringLiteral("2"));
        last->setFocus();
        QTest::keyClick(last, Qt::Key_Return);
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 10)->text(), QStringLiteral("00000123"));
    }

    // --- Read-back -------------------------------------------------------

    void readBack_data()
    {
        QTest::addColumn<QList<R::Reply>>("script");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("lineCount");
        // One stored entry of 15 bytes: identifier 000007FF, RTR 00, length 02, data 11 22 and six
        // zeros, period 0A, which is shown as 100.
        const QByteArray entry = hex("000007FF000211220000000000000A");
        // The answer 0D0B is followed by the number of bytes to come: 1E is 30, two entries of 15.
        QTest::newRow("two entries") << QList<R::Reply>{R::hex("0D0B1E"), R::bytes(entry + entry)}
                                     << QStringList{Asterisk} << 2;
        QTest::newRow("silent") << replies({nullptr}) << QStringList{Hand, msg("No Response!")}
                                << 0;
        QTest::newRow("wrong pair")
            << replies({"090900"}) << QStringList{Hand, msg("No Response!")} << 0;
        QTest::newRow("nothing to return")
            << replies({"0D0B00", nullptr}) << QStringList{Asterisk, Hand, msg("No Data Return!")}
            << 0;
        // 17 entries of 15 bytes make 255, the largest count that one byte can announce. Ten of
        // them are shown, but all 255 bytes have to be read off the port.
        QByteArray many;
        for (int i = 0; i < 17; ++i)
            many += entry;
        QTest::newRow("255 bytes: ten kept, the rest dropped")
            << QList<R::Reply>{R::hex("0D0BFF"), R::bytes(many)} << QStringList{Asterisk} << 10;
    }
    void readBack()
    {
        QFETCH(QList<R::Reply>, script);
        QFETCH(QStringList, events);
        QFETCH(int, lineCount);
        selectAdapter();
        app::setMemoLines(form->Memo7, {QStringLiteral("old")});
        ports.script(QStringLiteral("COM1"), script);
        form->Button9->click();
        QCOMPARE(op.events, events);
        QCOMPARE(lines(form->Memo7).size(), lineCount);
        if (lineCount)
            QCOMPARE(lines(form->Memo7).first(),
                     QStringLiteral("N 1    000007FF    00    02    11  22        100"));
        // Only a first answer of three bytes that has a further delivery behind it leads to the
        // second request, E1C1110B. The wrong pair 0909 has no second delivery and is left out
        // here.
        if (script.size() > 1 && script[0].bytes.size() == 3)
            QCOMPARE(written(), hex("E1C10B"
                                    "E1C1110B"));
        // No row may run into the 30-second time-out, which would happen if more bytes were
        // awaited than the count had announced.
        QCOMPARE(ports.clockMs >= 30000, false);
    }

    void readBackShortTransferIsAPortError()
    {
        selectAdapter();
        // 30 bytes are promised and two arrive. The cue for the accepted count has already sounded
        // by then, so the error report comes as the second event, and no partial entry is shown.
        ports.script(QStringLiteral("COM1"), {R::hex("0D0B1E"), R::hex("0000")});
        form->Button9->click();
        QCOMPARE(op.events.size(), 2);
        QCOMPARE(op.events[0], Asterisk);
        QVERIFY(op.events[1].startsWith(QLatin1String("error:")));
        QVERIFY(lines(form->Memo7).isEmpty());
    }

    // --- Log files -------------------------------------------------------

    void saveAndOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        // An empty line in the middle and two characters outside ASCII, so that the line ends and
        // the encoding can be checked in the bytes of the file.
        const QStringList content{QStringLiteral("N 1    07E8    00    00        0"), QString(),
                                  QStringLiteral("№ é")};
        app::setMemoLines(form->Memo7, content);
        op.fileAnswer = path;
        form->Button4->click();
        QCOMPARE(op.events, (QStringList{Asterisk, msg("File : ") + path}));
        const app::FileDialogRequest save = op.dialogs.takeFirst();
        QCOMPARE(save.title, QStringLiteral("Save your text or word file"));
        QCOMPARE(save.filters, (QStringList{"Text file (*.txt)", "Word file (*.doc)"}));
        QCOMPARE(save.selectedFilter, 0);
        QCOMPARE(save.defaultSuffix, QStringLiteral("txt"));
        QCOMPARE(save.folder, QDir::currentPath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // UTF-8 with CR LF after every line, the last one included: the empty line shows as two CR
        // LF in a row, and the two characters take three and two bytes.
        QCOMPARE(file.readAll(),
                 QByteArray("N 1    07E8    00    00        0\r\n\r\n\xE2\x84\x96 \xC3\xA9\r\n"));

        app::setMemoLines(form->Memo7, {QStringLiteral("replaced")});
        op.events.clear();
        form->Button5->click();
        QCOMPARE(op.events, (QStringList{msg("File : ") + path}));
        const app::FileDialogRequest open = op.dialogs.takeFirst();
        QCOMPARE(open.kind, app::FileDialogRequest::Open);
        QCOMPARE(open.filters, (QStringList{"Word file (*.doc)", "Text file (*.txt)"}));
        // The two dialogs list their filters in opposite order, so index 1 here and index 0 when
        // saving both mean the text file.
        QCOMPARE(open.selectedFilter, 1);
        QCOMPARE(lines(form->Memo7), content);

        // An empty memo writes an empty file.
        form->Memo7->clear();
        // Saves over the file written above. Size 0 shows that the old content is gone and that an
        // empty memo does not count as one empty line.
        form->Button4->click();
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    // A file opened and saved again: byte for byte, except where the log file's
    // own form changes it (CR LF after every line, no byte-order mark, UTF-8).
    void filesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("saved"); // empty: the same bytes
        const QByteArray same;
        // The literals are split because a hex escape takes in every hex digit that follows:
        // "\xA0b" would be read as one oversized escape.
        QTest::newRow("no-break space") << QByteArray("a\xC2\xA0"
                                                      "b\r\n")
                                        << same;
        QTest::newRow("line separator") << QByteArray("a\xE2\x80\xA8"
                                                      "b\r\n")
                                        << same;
        QTest::newRow("paragraph separators")
            << QByteArray("a\xE2\x80\xA9"
                          "b\xE2\x80\xA9\r\nc\r\n\xE2\x80\xA9\r\n")
            << same;
        // Qt's text documents use these two code points internally as frame marks, so a memo could
        // lose them or take them for structure. They must come back unchanged, also at the start
        // and the end of a line.
        QTest::newRow("frame marks U+FDD0 and U+FDD1")
            << QByteArray("a\xEF\xB7\x90"
                          "b\r\n\xEF\xB7\x91"
                          "c\xEF\xB7\x90\r\n\xE2\x80\xA9\xEF\xB7\x91\xEF\xB7\x90\r\n")
            << same;
        QTest::newRow("only CR LF") << QByteArray("\r\n") << same;
        QTest::newRow("empty lines") << QByteArray("\r\n\r\nx\r\n\r\n") << same;
        QTest::newRow("U+FEFF starting a later line")
            << QByteArray("x\r\n\xEF\xBB\xBFy\r\n") << same;
        // The explicit length 8 is needed because the constructor would otherwise stop at the NUL
        // after three bytes.
        QTest::newRow("tabs and NUL") << QByteArray("a\tb\0c\t\r\n", 8) << same;
        QTest::newRow("1 MB line") << QByteArray(1 << 20, 'x') + "\r\n" << same;
        QTest::newRow("empty file") << QByteArray() << same;
        QTest::newRow("CR-only endings become CR LF")
            << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n");
        QTest::newRow("LF-only endings become CR LF")
            << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("the last line gets its CR LF")
            << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("a leading byte-order mark is dropped") << QByteArray("\xEF\xBB\xBF"
                                                                            "a\r\n")
                                                              << QByteArray("a\r\n");
        // E9 opens a three-byte UTF-8 sequence, but a single continuation byte follows, so the
        // file is not valid UTF-8 and is read as Latin-1. E9 and A0 are then saved as C3 A9 and C2
        // A0.
        QTest::newRow("Latin-1 becomes UTF-8")
            << QByteArray("caf\xE9\xA0\r\n") << QByteArray("caf\xC3\xA9\xC2\xA0\r\n");
    }
    void filesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, saved);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.txt"));
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        op.fileAnswer = in;
        form->Button5->click();
        op.fileAnswer = out;
        form->Button4->click();
        QCOMPARE(op.events, (QStringList{msg("File : ") + in, Asterisk, msg("File : ") + out}));
        QFile result(out);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray written = result.readAll();
        // An empty second column means "unchanged". The empty file needs no special case, since
        // its expected bytes are empty as well.
        const QByteArray expected = saved.isEmpty() ? bytes : saved;
        if (written != expected) // a short diff rather than a megabyte of bytes
            QCOMPARE(written.left(64).toHex(' '), expected.left(64).toHex(' '));
        QCOMPARE(written.size(), expected.size());
    }

    void cancelledAndFailedFiles()
    {
        // No answer from the file dialog means that the operator cancelled it. Saving then sounds
        // a cue before its message, opening does not.
        op.fileAnswer.reset();
        form->Button4->click();
        form->Button5->click();
        QCOMPARE(op.events, (QStringList{Hand, msg("Save file was cancelled"),
                                         msg("Open file was cancelled")}));

        QTemporaryDir dir;
        // The folders do not exist, so opening and saving both fail after the path has been
        // announced. A failed open must leave the memo as it was.
        const QString missing = dir.filePath(QStringLiteral("no/such/folder/log.txt"));
        app::setMemoLines(form->Memo7, {QStringLiteral("kept")});
        op.events.clear();
        op.fileAnswer = missing;
        form->Button5->click();
        QCOMPARE(op.events.size(), 2);
        QCOMPARE(op.events[0], msg("File : ") + missing);
        QVERIFY(op.events[1].startsWith(QLatin1String("error:")));
        QCOMPARE(lines(form->Memo7), QStringList{"kept"});
        op.events.clear();
        form->Button4->click();
        // Cue, path message and then the error: the first two come before the write is attempted.
        QCOMPARE(op.events.size(), 3);
        QVERIFY(op.events[2].startsWith(QLatin1String("error:")));
    }

    // A path that is not a regular file is not opened as a log: a named pipe
    // would keep the window waiting for its other end for good, a device would
    // never end. A log is saved to it in place (never replacing it), and to a
    // named pipe that nobody reads not at all: the window does not wait.
    void onlyRegularFilesAreLogs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("saved"); // the error of the save, or nothing
        QTest::newRow("named pipe") << "pipe"
                                    << "no program reads the named pipe";
        // The kind itself serves as the path here, as no branch in the test replaces it. A null
        // second column means that the save succeeds without an error.
        QTest::newRow("character device") << "/dev/null" << QString();
        QTest::newRow("folder") << "folder"
                                << "it is a folder";
    }
    void onlyRegularFilesAreLogs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        QString path = kind;
        if (kind == QLatin1String("pipe")) {
            path = dir.filePath(QStringLiteral("pipe"));
            // A pipe without a reader: opening it for writing in the usual blocking way would wait
            // until some program reads it, which would hang this test and the window alike.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            path = dir.path();
        }
        const QString refused =
            QStringLiteral("error:") + path + QStringLiteral(": Not a regular file");
        app::setMemoLines(form->Memo7, {QStringLiteral("kept")});
        op.fileAnswer = path;
        form->Button5->click();
        QCOMPARE(op.take(), (QStringList{msg("File : ") + path, refused}));
        QCOMPARE(lines(form->Memo7), QStringList{"kept"});
        form->Button4->click();
        // The cue and the path message come in every case. Only the error after them depends on
        // the kind of path.
        QStringList events{Asterisk, msg("File : ") + path};
        if (!saved.isEmpty())
            events << QStringLiteral("error:Cannot write %1: %2").arg(path, saved);
        QCOMPARE(op.take(), events);
        // A save that writes a temporary file and renames it over the target would turn the pipe
        // or the device into a regular file, and this check would notice.
        QVERIFY(!QFileInfo(path).isFile());

        // The window goes on as before: a log opens.
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x\r\n") == 3);
        file.close();
        op.fileAnswer = log;
        form->Button5->click();
        QCOMPARE(op.take(), QStringList{msg("File : ") + log});
        QCOMPARE(lines(form->Memo7), QStringList{"x"});
    }
};

QTEST_MAIN(TestExchanges)
#include "tst_exchanges.moc"
