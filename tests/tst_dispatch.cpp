// One action on the port at a time, whatever starts it, and ending the program ends them.
//
// One action on the port at a time, whatever starts it: the mouse, the Space
// key, an assistive technology's action, the program itself, a timer. Actions
// that come while another waits for a slow adapter take their turn after it,
// with the bytes they would have sent alone; ending the program ends them.

#include "adapterwindow.h"
#include "fakeports.h"
#include "link/exchange.h"
#include "runtoend.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

using R = FakePorts;

namespace {

enum class Path { Mouse, Space, Accessibility, Program };

const char *pathName(Path p)
{
    switch (p) {
    case Path::Mouse:
        return "mouse";
    case Path::Space:
        return "Space";
    case Path::Accessibility:
        return "accessibility action";
    case Path::Program:
        return "program";
    }
    return "";
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// What "Return Data" writes when the adapter lists nothing and then stays silent.
const QByteArray ReadBackBytes = hex("E1C10B E1C1110B");

} // namespace

Q_DECLARE_METATYPE(Path)

class TestDispatch : public QObject
{
    Q_OBJECT
    FakePorts ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;

    void selectAdapter()
    {
        ports.listed = {QStringLiteral("COM1")};
        form->session().setPortList(QStringLiteral("COM1"));
        form->session().selectPort(1);
    }
    void script(std::initializer_list<const char *> texts)
    {
        QList<R::Reply> list;
        for (const char *t : texts)
            list << (t ? R::hex(t) : R::silence());
        ports.script(QStringLiteral("COM1"), list);
    }
    // The adapter answers every held wait, one at a time, until nothing runs
    // or waits for its turn.
    void finish()
    {
        while (form->portBusy() || ports.waiting()) {
            if (ports.waiting())
                ports.resumeWait();
            QCoreApplication::processEvents();
        }
    }
    // Launch row 1: identifier 1A3, a data frame of two bytes.
    void fillFirstRow()
    {
        form->setRowVisible(1, true);
        form->rowEdit(TForm1::NumberColumn, 1)->setText(QStringLiteral("1"));
        form->rowEdit(TForm1::IdentifierColumn, 1)->setText(QStringLiteral("1A3"));
        form->rowEdit(TForm1::RtrColumn, 1)->setText(QStringLiteral("0"));
        form->rowEdit(TForm1::LengthColumn, 1)->setText(QStringLiteral("2"));
        form->rowEdit(TForm1::DataColumn, 1)->setText(QStringLiteral("11 22"));
    }
    // "Return Data" started and held at its first wait for the adapter.
    void startSlowReadBack()
    {
        ports.holdWaits = true;
        script({"0D0B00", nullptr});
        form->Button9->click();
        QVERIFY(ports.waiting());
        QVERIFY(adapter::Exchange::active());
    }
    void tick() { QMetaObject::invokeMethod(form->Timer3, "timeout", Qt::DirectConnection); }

    static void trigger(QAbstractButton *control, Path path)
    {
        auto *box = qobject_cast<QCheckBox *>(control);
        switch (path) {
        case Path::Mouse:
            QTest::mouseClick(control, Qt::LeftButton);
            break;
        case Path::Space:
            control->setFocus();
            QTest::keyClick(control, Qt::Key_Space);
            break;
        case Path::Accessibility: {
            // What a screen reader's "Press" or "Toggle" calls through AT-SPI.
            QAccessibleActionInterface *actions =
                QAccessible::queryAccessibleInterface(control)->actionInterface();
            QVERIFY(actions);
            actions->doAction(box ? QAccessibleActionInterface::toggleAction()
                                  : QAccessibleActionInterface::pressAction());
            break;
        }
        case Path::Program:
            if (box)
                box->setChecked(!box->isChecked());
            else
                control->click();
            break;
        }
    }

private slots:
    void init()
    {
        form.reset();
        ports = FakePorts();
        op = RecordingOperator();
        form = std::make_unique<TForm1>(ports, op);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        form.reset();
        QVERIFY2(ports.allClosed(), "a port was left open");
        QVERIFY(!adapter::Exchange::active());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void everyWayInWaitsItsTurn_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QList<R::Reply>>("replies");
        QTest::addColumn<QByteArray>("bytes"); // what its own exchange writes, from the start
        const struct
        {
            const char *control;
            QList<R::Reply> replies;
            const char *bytes;
        } actions[] = {
            {"Button1", {R::hex("F00F020001")}, "E1C1F1"},
            {"Button2", {R::hex("F11F")}, "E1C1EE"},
            {"Button3", {R::hex("F11F")}, "E1C1FE"},
            {"Button6", {R::hex("0D0D"), R::hex("0D0A")}, "E1C10D0F E1C10C"},
            {"Button7", {R::hex("0909")}, "E1C109"},
            {"Button9", {R::hex("0D0B00"), R::silence()}, "E1C10B E1C1110B"},
            {"CheckBox2", {R::hex("0503")}, "E1C105"},
        };
        for (const Path path : {Path::Mouse, Path::Space, Path::Accessibility, Path::Program}) {
            for (const auto &a : actions)
                QTest::addRow("%s, %s", pathName(path), a.control)
                    << path << QString::fromLatin1(a.control) << a.replies << hex(a.bytes);
        }
    }
    void everyWayInWaitsItsTurn()
    {
        QFETCH(Path, path);
        QFETCH(QString, control);
        QFETCH(QList<R::Reply>, replies);
        QFETCH(QByteArray, bytes);
        selectAdapter();
        fillFirstRow();
        auto *target = form->findChild<QAbstractButton *>(control);
        QVERIFY(target);
        const bool checked = target->isChecked();

        startSlowReadBack();
        ports.script(QStringLiteral("COM1"), replies);
        trigger(target, path);
        // A screen reader's press clicks a moment later, from a timer.
        QTRY_COMPARE(form->queuedActions(), 1);
        QCOMPARE(ports.sessions.size(), 1);
        QCOMPARE(target->isChecked(), checked); // not before its turn
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);

        form->Timer3->stop(); // a started search must not poll on here
        finish();
        form->Timer3->stop();
        finish();
        QCOMPARE(ports.mostOpenAtOnce, 1);
        QVERIFY(ports.sessions.size() >= 2);
        QCOMPARE(ports.sessions[0].written, ReadBackBytes);
        QCOMPARE(ports.sessions[1].written.left(bytes.size()).toHex(' '), bytes.toHex(' '));
        if (qobject_cast<QCheckBox *>(target))
            QCOMPARE(target->isChecked(), !checked);
    }

    void aClickThatDoesNothingAtRestDoesNothingDuringAWait()
    {
        // Beside the caption of "Listening Mode": outside what the box takes as a click.
        const QPoint beside(form->CheckBox2->width() - 1, form->CheckBox2->height() / 2);
        QTest::mouseClick(form->CheckBox2, Qt::LeftButton, {}, beside);
        QVERIFY(form->CheckBox2->isChecked());

        selectAdapter();
        startSlowReadBack();
        QTest::mouseClick(form->CheckBox2, Qt::LeftButton, {}, beside);
        QCOMPARE(form->queuedActions(), 0);
        finish();
        QVERIFY(form->CheckBox2->isChecked());
        QCOMPARE(ports.sessions.size(), 1);
    }

    void theBitRateShownAgreesWithTheAdapter()
    {
        // The selector moves while its own "CAN BR" waits: the adapter runs at
        // the rate sent, so "CAN BR" stays enabled for the rate now shown.
        selectAdapter();
        ports.holdWaits = true;
        script({"CAFA"});
        form->Button8->setEnabled(true);
        form->Button8->click();
        form->SpinEdit1->stepUp();
        QCOMPARE(form->SpinEdit1->value(), 1000);
        finish();
        QCOMPARE(ports.sessions[0].written.toHex(' '),
                 hex("E1C10E 00000001 000007FF 02 00").toHex(' '));
        QCOMPARE(form->SpinEdit1->value(), 1000);
        QVERIFY(form->Button8->isEnabled());

        // Not moved: nothing left to set.
        ports.holdWaits = false;
        script({"CAFA"});
        form->Button8->click();
        QCOMPARE(ports.sessions[1].written.toHex(' '),
                 hex("E1C10E 00000001 000007FF 03 00").toHex(' '));
        QVERIFY(!form->Button8->isEnabled());
    }

    void pollsGoOnUnderAFileDialog()
    {
        // A poll waits, "Return Data" is queued behind it, and "Save File" opens
        // its dialog: the poll ends, the read-back runs, and later ticks poll,
        // all while the dialog is open.
        selectAdapter();
        form->Timer3->start(3600000); // polling on; its ticks come from tick() only
        ports.holdWaits = true;
        script({"00FF0000", "FF00", "0D0B00", nullptr, "00FF0000", "FF00"});
        tick();
        QVERIFY(ports.waiting());
        form->Button9->click();
        QCOMPARE(form->queuedActions(), 1);
        int sessionsInDialog = 0;
        op.whileDialogOpen = [&] {
            finish();
            tick();
            finish();
            sessionsInDialog = int(ports.sessions.size());
        };
        form->Button4->click();
        QCOMPARE(sessionsInDialog, 3);
        QCOMPARE(ports.sessions[1].written, ReadBackBytes);
        QCOMPARE(ports.sessions[2].written, hex("E1C10F"));
        QCOMPARE(ports.mostOpenAtOnce, 1);
    }

    void endProgramInAReportEndsWhatIsQueued()
    {
        // "CAN Launch" and "CAN Search" wait behind a slow read-back; the launch
        // cannot read its row and raises the report; "End Program" there.
        selectAdapter();
        form->setRowVisible(1, true);
        form->rowEdit(TForm1::NumberColumn, 1)->setText(QStringLiteral("1"));
        startSlowReadBack();
        form->Button6->click();
        form->Button2->click();
        QCOMPARE(form->queuedActions(), 2);
        op.endOnError = true;
        finish();
        QCOMPARE(op.events.filter(QStringLiteral("error:")).size(), 1);
        QCOMPARE(ports.sessions.size(), 1); // no search was started
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(!form->portBusy());
        // Nothing starts any more.
        form->Button9->click();
        QCOMPARE(ports.sessions.size(), 1);
    }

    void endProgramInAReportDuringAWaitStopsTheExchange()
    {
        // The launch request waits for the adapter; Enter in a number box that
        // cannot be read raises the report meanwhile, and the operator ends the
        // program there: the list transfer never goes out.
        selectAdapter();
        fillFirstRow();
        ports.holdWaits = true;
        script({"0D0D", "0D0A"});
        form->Button6->click();
        QVERIFY(ports.waiting());

        auto *number = form->rowEdit(TForm1::NumberColumn, 2);
        form->setRowVisible(2, true);
        number->setText(QString());
        number->setFocus();
        op.endOnError = true;
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(op.events.filter(QStringLiteral("error:")).size(), 1);
        QVERIFY(!ports.waiting());
        QVERIFY(ports.sessions[0].closed);
        QCOMPARE(ports.sessions[0].written, hex("E1C10D0F"));
        QVERIFY(!form->Label9->isVisible());
    }

    void aSearchBeforeConnectLeavesTheWindowUsable()
    {
        form->Button2->click();
        QCOMPARE(op.events, QStringList{"error:COM0: no adapter selected, press Connect"});
        QVERIFY(form->CheckBox3->isEnabled());
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(!form->Timer3->isActive());
    }

    void aScreenReadersConnectDuringASlowSearch()
    {
        // "Press" on Connect while "CAN Search" waits for an adapter slow to answer
        // commands: the probe comes after the search command, finds the adapter on its
        // port (not held by this very program), and the search then polls. The press
        // clicks a moment later, from a timer: mostly while the command waits (it waits
        // its turn then, as everyWayInWaitsItsTurn shows on scripted ports), on a busy
        // machine perhaps after it; the outcome on the wire and in the window is the same.
        form.reset();
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        AdapterWindow slow;
        slow.form.show();
        QVERIFY(slow.connect({QStringLiteral("--reply-delay"), QStringLiteral("100"),
                              QStringLiteral("--reply-delay-on"), QStringLiteral("command"),
                              QStringLiteral("--log-received"), received}));
        TForm1 &window = slow.form;

        window.Button2->click();
        QAccessible::queryAccessibleInterface(window.Button1)
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        // On the wire: Connect's probe, the search's command, the probe of the press,
        // and a capture request after it.
        const auto after = [&](const char *bytes, qsizetype from) {
            const qsizetype at = from < 0 ? -1 : receivedBytes(received).indexOf(hex(bytes), from);
            return at < 0 ? at : at + 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(after("E1C10F", after("E1C1F1", after("E1C1EE", 0))) > 0, 20000);
        QTRY_VERIFY(!lines(window.Memo2).isEmpty()); // a block came
        QVERIFY(window.Timer3->isActive());
        window.Timer3->stop();
        settle(window);
        QCOMPARE(window.Edit1->text(), QStringLiteral(" COM1"));
        QVERIFY(!window.Edit1->toolTip().contains(QLatin1String("held")));
        QCOMPARE(slow.op.events.filter(QStringLiteral("error:")), QStringList());
    }

    // Over a pseudo-terminal against a slow virtual adapter: what reaches the
    // adapter once the program has ended.
    void endingSendsNothingMore_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("window closed") << true;
        QTest::newRow("End Program in a report") << false;
    }
    void endingSendsNothingMore()
    {
        QFETCH(bool, byClosing);
        form.reset();
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        AdapterWindow slow;
        slow.form.show();
        QVERIFY(slow.connect({QStringLiteral("--silent-on"), QStringLiteral("readback-request"),
                              QStringLiteral("--log-received"), received}));
        TForm1 &window = slow.form;

        // "Return Data" waits for an answer that does not come; "CAN Search" and a
        // toggle of the mode queue behind it; the program ends during that wait.
        bool waited = false;
        bool ended = false;
        slow.ports.whileWaiting = [&] {
            waited = adapter::Exchange::active();
            if (byClosing) {
                window.close();
            } else {
                auto *number = window.rowEdit(TForm1::NumberColumn, 1);
                number->setText(QString());
                slow.op.endOnError = true;
                QTest::keyClick(number, Qt::Key_Return);
            }
            ended = true;
        };
        window.Button9->click();
        window.Button2->click();
        window.CheckBox3->click();
        QCOMPARE(window.queuedActions(), 2);
        QTRY_VERIFY(ended);
        QVERIFY(waited);
        QVERIFY(!adapter::Exchange::active());
        QVERIFY(!window.portBusy());
        QVERIFY(!window.CheckBox3->isChecked());
        QTest::qWait(800); // time for anything still on its way to arrive

        // Connect's probe, then at most the read-back request, and nothing after it (closing
        // the port discards what the adapter has not read yet, so the request may be gone).
        const QByteArray wire = receivedBytes(received);
        QVERIFY2(wire.startsWith(hex("E1C1F1")) && hex("E1C1F1 E1C10B").startsWith(wire),
                 wire.toHex(' ').constData());
        // The port is free again.
        QSerialPort next(slow.adapter.path());
        QVERIFY(next.open(QIODevice::ReadWrite));
    }

    // --- The queue's bounds and what a queued action carries ------------------

    void aQueuedCheckBoxSendsTheStateChosen()
    {
        // Listening Mode shows ON; the operator clicks it off while Connect's slow
        // probe waits, and the probe then finds the adapter not listening. The
        // queued click still means "off": the adapter gets E1 C1 05, not 03.
        ports.listed = {QStringLiteral("COM1")};
        {
            const QSignalBlocker quiet(form->CheckBox2);
            form->CheckBox2->setChecked(true);
        }
        ports.holdWaits = true;
        script({"F00F020000", "0503"});
        form->Button1->click();
        QVERIFY(ports.waiting());
        QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
        QVERIFY(form->CheckBox2->isChecked()); // what is in force until its turn
        finish();
        QCOMPARE(ports.sessions.size(), 2);
        QCOMPARE(ports.sessions[1].written.left(3), hex("E1C105"));
        QVERIFY(!form->CheckBox2->isChecked());
        QCOMPARE(form->CheckBox2->text(), QStringLiteral("Listening Mode OFF"));
    }

    void aFailureUnderAnOpenReportIsReportedAfterIt()
    {
        // "CAN Launch" waits for the adapter; Enter in a number box that cannot be
        // read opens a report; while it is open the adapter is unplugged. After
        // Continue the launch's failure is reported as well, once, in order.
        selectAdapter();
        fillFirstRow();
        ports.holdWaits = true;
        ports.script(QStringLiteral("COM1"), {R::vanish()});
        form->Button6->click();
        QVERIFY(ports.waiting());
        op.whileMessageOpen = [this](const QString &) {
            if (ports.waiting())
                ports.resumeWait();
        };
        auto *number = form->rowEdit(TForm1::NumberColumn, 2);
        form->setRowVisible(2, true);
        number->setText(QString());
        QTest::keyClick(number, Qt::Key_Return);
        finish();
        const QStringList errors = op.events.filter(QStringLiteral("error:"));
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[1].contains(QLatin1String("COM1")), qPrintable(errors[1]));
        QVERIFY(!form->Label9->isVisible());
    }

    void aClickOnAWaitingActionAddsNothing()
    {
        // Ten presses of a screen reader on "Return Data" and the listening box
        // toggled twenty-five times while a read-back waits: one read-back and one
        // settings command (the box's latest state) wait, no more.
        selectAdapter();
        startSlowReadBack();
        QAccessibleActionInterface *press =
            QAccessible::queryAccessibleInterface(form->Button9)->actionInterface();
        for (int i = 0; i < 10; ++i) {
            press->doAction(QAccessibleActionInterface::pressAction());
            QTRY_VERIFY(!form->Button9->isDown()); // the press has become a click
        }
        for (int i = 0; i < 25; ++i)
            form->CheckBox2->toggle();
        QCOMPARE(form->queuedActions(), 2);
        script({"0D0B00", nullptr, "0503"});
        finish();
        QCOMPARE(ports.sessions.size(), 3);
        QCOMPARE(ports.sessions[1].written, ReadBackBytes);
        // Each toggle starts from what is in force, "on": the last choice is "off".
        QCOMPARE(ports.sessions[2].written.left(3), hex("E1C105"));
        QVERIFY(!form->CheckBox2->isChecked());
    }
};

QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
