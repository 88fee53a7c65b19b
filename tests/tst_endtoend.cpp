// The tool against the virtual adapter over real pseudo-terminals, as an
// operator drives it: Connect, a search in both identifier modes, a search
// whose port goes away, a launch with its read-back, and the row fill from a
// captured frame.

#include "link/exchange.h"
#include "link/qtserialport.h"
#include "ptypeers.h"
#include "recordingoperator.h"
#include "runtoend.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QSerialPort>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString Hand = QStringLiteral("cue:SYSTEMHAND");
const QString Asterisk = QStringLiteral("cue:SYSTEMASTERISK");

// Frames with fixed counts, so the columns are known exactly.
const QStringList FixedBus{
    QStringLiteral("--frame"), QStringLiteral("123:0:2:1122:count=10"),
    QStringLiteral("--frame"), QStringLiteral("7E8:0:0::count=0"),
    QStringLiteral("--frame"), QStringLiteral("18DAF110:0:8:0102030405060708:count=300"),
    QStringLiteral("--frame"), QStringLiteral("1FFFFFFF:1:1:AB:count=5"),
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    adapter::QtPortProvider ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;

    void connectTo(const QStringList &paths)
    {
        qputenv("CANBREVIX_PORTS", paths.join(u':').toLocal8Bit());
        form->Button1->click();
        settle(*form);
    }
    QStringList lines(QPlainTextEdit *memo) const { return app::memoLines(memo); }

private slots:
    void init()
    {
        op = RecordingOperator();
        form = std::make_unique<TForm1>(ports, op);
    }
    void cleanup()
    {
        form.reset();
        qunsetenv("CANBREVIX_PORTS");
    }

    void connectFindsTheAdapterBehindASilentPort()
    {
        SilentPty silent;
        VirtualAdapter adapter(QStringLiteral(VIRTUAL_ADAPTER));
        QVERIFY(adapter.start({QStringLiteral("--probe"), QStringLiteral("1,0,0")}));
        connectTo({silent.path(), adapter.path()});
        QCOMPARE(form->Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(form->SpinEdit1->text(), QStringLiteral("250"));
        QVERIFY(!form->Button8->isEnabled());
        QVERIFY(!form->CheckBox2->isChecked());
        QCOMPARE(form->CheckBox2->text(), QStringLiteral("Listening Mode OFF"));
        QVERIFY(!form->Label9->isVisibleTo(form.get()));
        QCOMPARE(op.events, QStringList{Asterisk});
    }

    void connectPassesOverAHeldPortAndKeepsTheLastAdapter()
    {
        VirtualAdapter first(QStringLiteral(VIRTUAL_ADAPTER));
        VirtualAdapter second(QStringLiteral(VIRTUAL_ADAPTER));
        VirtualAdapter third(QStringLiteral(VIRTUAL_ADAPTER));
        QVERIFY(first.start());
        QVERIFY(second.start({QStringLiteral("--probe"), QStringLiteral("3,1,1")}));
        QVERIFY(third.start());
        QSerialPort holder(first.path());
        QVERIFY(holder.open(QIODevice::ReadWrite)); // another program holds the first port

        connectTo({first.path(), second.path()});
        QCOMPARE(form->Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(form->SpinEdit1->text(), QStringLiteral("1000"));
        QVERIFY(form->Label9->isVisibleTo(form.get()));
        QVERIFY(!form->Button2->isEnabled());
        QCOMPARE(op.events, QStringList{Asterisk});

        op.events.clear();
        connectTo({second.path(), third.path()});
        QCOMPARE(form->Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(op.events, (QStringList{Asterisk, Asterisk}));

        op.events.clear();
        connectTo({first.path()});
        QCOMPARE(form->Edit1->text(), QString());
        QCOMPARE(op.events, QStringList{Hand});
        holder.close();

        // A program that holds the port with an flock, as many serial libraries do.
        const int fd = ::open(qPrintable(third.path()), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        op.events.clear();
        connectTo({second.path(), third.path()});
        QCOMPARE(form->Edit1->text(), QStringLiteral(" COM1"));
        QCOMPARE(op.events, QStringList{Asterisk});
        ::close(fd);
    }

    void search_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QStringList>("identifiers");
        QTest::addColumn<QStringList>("rtrs");
        QTest::addColumn<QStringList>("lengths");
        QTest::addColumn<QStringList>("data");
        QTest::addColumn<QStringList>("periods");
        QTest::addColumn<QStringList>("frameLines");
        QTest::newRow("11-bit") << false << QStringList{"0123", "07E8"} << QStringList{"00", "00"}
                                << QStringList{"02", "00"} << QStringList{"11  22", "  "}
                                << QStringList{"6000", "0"}
                                << QStringList{"N 1    0123    00    02    11  22        6000",
                                               "N 2    07E8    00    00        0"};
        QTest::newRow("29-bit")
            << true << QStringList{"00000123", "000007E8", "18DAF110", "1FFFFFFF"}
            << QStringList{"00", "00", "00", "01"} << QStringList{"02", "00", "08", "01"}
            << QStringList{"11  22", "  ", "01  02  03  04  05  06  07  08", "AB"}
            << QStringList{"6000", "0", "200", "12000"}
            << QStringList{
                   "N 1    00000123    00    02    11  22        6000",
                   "N 2    000007E8    00    00        0",
                   "N 3    18DAF110    00    08    01  02  03  04  05  06  07  08        200",
                   "N 4    1FFFFFFF    01    01    AB        12000"};
    }
    void search()
    {
        QFETCH(bool, extended);
        QFETCH(QStringList, identifiers);
        QFETCH(QStringList, rtrs);
        QFETCH(QStringList, lengths);
        QFETCH(QStringList, data);
        QFETCH(QStringList, periods);
        QFETCH(QStringList, frameLines);
        VirtualAdapter adapter(QStringLiteral(VIRTUAL_ADAPTER));
        QVERIFY(adapter.start(FixedBus));
        connectTo({adapter.path()});
        form->CheckBox3->setChecked(extended);
        settle(*form);
        op.events.clear();

        form->Button2->click();
        settle(*form);
        QCOMPARE(op.events, QStringList{Asterisk});
        QVERIFY(form->Timer3->isActive());
        // The test keeps the search clock: one minute into the search.
        form->Timer1->stop();
        form->st.elapsedSearchMs = 60000;

        QStringList numbers;
        for (int k = 1; k <= identifiers.size(); ++k)
            numbers << QString::number(k);
        QTRY_COMPARE_WITH_TIMEOUT(lines(form->Memo6), periods, 20000);
        QCOMPARE(lines(form->Memo2), numbers);
        QCOMPARE(lines(form->Memo3), identifiers);
        QCOMPARE(lines(form->Memo4), rtrs);
        QCOMPARE(lines(form->Memo5), lengths);
        QCOMPARE(lines(form->Memo1), data);
        QCOMPARE(lines(form->Memo7), frameLines);

        // Several more polls show the same block.
        const int polled = int(form->st.announcedSize);
        QCOMPARE(polled, identifiers.size() * (extended ? 16 : 14));
        QTest::qWait(300);
        QCOMPARE(lines(form->Memo7), frameLines);
        QCOMPARE(op.events, QStringList{Asterisk});

        form->Button3->click();
        settle(*form);
        QCOMPARE(op.events,
                 (QStringList{Asterisk, Asterisk, QStringLiteral("msg:Stop CAN Search!")}));
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(form->CheckBox3->isEnabled());

        // The row fill copies a captured frame into launch row 1.
        auto *number = form->rowEdit(TForm1::NumberColumn, 1);
        number->setText(QStringLiteral("1"));
        form->show();
        number->setFocus();
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(), QStringLiteral("00000123"));
        QCOMPARE(form->rowEdit(TForm1::DataColumn, 1)->text(), QStringLiteral("11 22"));
        QVERIFY(form->rowEditor(TForm1::NumberColumn, 2)->isVisibleTo(form.get()));
    }

    void theWindowGoesOnWhileAnExchangeWaits()
    {
        // "Connect" waits for an answer on a port nobody answers on; a timer
        // due at once fires meanwhile, not after the wait.
        SilentPty silent;
        bool firedInTheWait = false;
        QTimer::singleShot(0, form.get(), [&] { firedInTheWait = adapter::Exchange::active(); });
        connectTo({silent.path()});
        QVERIFY(firedInTheWait);
        QCOMPARE(op.events, QStringList{Hand});
    }

    void closingTheWindowWhileAnExchangeWaitsEndsTheProgramQuietly()
    {
        // The adapter leaves the reply to "CAN Search" one byte short: the
        // read would wait 30 s. The window is closed while the exchange waits.
        VirtualAdapter adapter(QStringLiteral(VIRTUAL_ADAPTER));
        QVERIFY(adapter.start({QStringLiteral("--short-on"), QStringLiteral("command")}));
        connectTo({adapter.path()});
        op.events.clear();
        form->show();
        bool closedInTheWait = false;
        QTimer::singleShot(0, form.get(), [&] {
            QTimer::singleShot(0, form.get(), [&] {
                closedInTheWait = adapter::Exchange::active();
                form->close();
            });
            form->Button2->click();
        });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(closedInTheWait);
        QVERIFY(!adapter::Exchange::active());
        QCOMPARE(op.events, QStringList{});
        // The port was closed: another program can take it.
        QSerialPort next(adapter.path());
        QVERIFY(next.open(QIODevice::ReadWrite));
    }

    void searchEndsWhenItsPortGoes_data()
    {
        QTest::addColumn<bool>("adapterExits"); // or another program takes the port
        QTest::newRow("the adapter is unplugged") << true;
        QTest::newRow("another program takes the port") << false;
    }
    void searchEndsWhenItsPortGoes()
    {
        QFETCH(bool, adapterExits);
        auto adapter = std::make_unique<VirtualAdapter>(QStringLiteral(VIRTUAL_ADAPTER));
        QVERIFY(adapter->start(FixedBus));
        connectTo({adapter->path()});
        form->Button2->click();
        settle(*form);
        QVERIFY(form->Timer3->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(lines(form->Memo2).size() == 2, 20000);
        const QStringList log = lines(form->Memo7);

        // The report stays open for a while: ticks that fall into it must
        // neither poll nor open a second report.
        int reports = 0;
        op.whileMessageOpen = [&](const QString &) {
            ++reports;
            QTest::qWait(300);
        };
        // flock(1) is the other program: it waits for the exchange under way. The polls
        // pause while it takes the port: on a loaded machine a poll that takes the lock
        // again at once could keep it waiting for good.
        std::unique_ptr<PortHolder> holder;
        if (adapterExits) {
            adapter->stop();
        } else {
            form->Timer3->stop();
            settle(*form);
            holder = std::make_unique<PortHolder>(
                QStringLiteral("flock"),
                QStringList{adapter->path(), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("echo held; exec cat >/dev/null")});
            QVERIFY(holder->held());
            form->Timer3->start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(reports == 1, 20000);
        QVERIFY(op.events.last().startsWith(QLatin1String("error:")));
        QVERIFY(op.events.last().contains(QLatin1String("COM1")));

        // After "Continue" the window is idle, the memos as they were, and
        // nothing brings the report back.
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(form->Button2->isEnabled());
        QVERIFY(form->CheckBox3->isEnabled());
        QCOMPARE(lines(form->Memo2).size(), 2);
        QCOMPARE(lines(form->Memo7), log);
        QTest::qWait(300);
        QCOMPARE(reports, 1);

        // "Stop Search" now reports its failed command once and leaves the window idle.
        form->Button3->click();
        settle(*form);
        QCOMPARE(reports, 2);
        QVERIFY(!form->Timer3->isActive());
        QVERIFY(form->Button2->isEnabled());
        QTest::qWait(300);
        QCOMPARE(reports, 2);

        // A new adapter, or the port given back: "Connect" finds it and a new
        // search shows its frames.
        op.whileMessageOpen = nullptr;
        if (adapterExits) {
            adapter = std::make_unique<VirtualAdapter>(QStringLiteral(VIRTUAL_ADAPTER));
            QVERIFY(
                adapter->start({QStringLiteral("--frame"), QStringLiteral("456:0:1:AB:count=3")}));
        } else {
            holder->release();
        }
        connectTo({adapter->path()});
        QCOMPARE(form->Edit1->text(), QStringLiteral(" COM1"));
        form->Button2->click();
        settle(*form);
        QVERIFY(form->Timer3->isActive());
        const QStringList identifiers =
            adapterExits ? QStringList{QStringLiteral("0456")}
                         : QStringList{QStringLiteral("0123"), QStringLiteral("07E8")};
        QTRY_VERIFY_WITH_TIMEOUT(lines(form->Memo3) == identifiers, 20000);
        QCOMPARE(op.events.filter(QStringLiteral("error:")).size(), 2);
    }

    void launchReadBackAndStop_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::newRow("11-bit") << false;
        QTest::newRow("29-bit") << true;
    }
    void launchReadBackAndStop()
    {
        QFETCH(bool, extended);
        VirtualAdapter adapter(QStringLiteral(VIRTUAL_ADAPTER));
        QVERIFY(adapter.start());
        connectTo({adapter.path()});
        form->CheckBox3->setChecked(extended);
        settle(*form);
        const struct
        {
            const char *id, *rtr, *length, *data;
            int period;
        } rows[] = {{"1A3", "0", "2", "11 22", 100}, {"18DAF110", "1", "0", " ", 1000}};
        for (int k = 1; k <= 2; ++k) {
            const auto &r = rows[k - 1];
            form->setRowVisible(k, true);
            form->rowEdit(TForm1::NumberColumn, k)->setText(QString::number(k));
            form->rowEdit(TForm1::IdentifierColumn, k)->setText(QLatin1String(r.id));
            form->rowEdit(TForm1::RtrColumn, k)->setText(QLatin1String(r.rtr));
            form->rowEdit(TForm1::LengthColumn, k)->setText(QLatin1String(r.length));
            form->rowEdit(TForm1::DataColumn, k)->setText(QLatin1String(r.data));
            form->rowPeriod(k)->setValue(r.period);
        }
        op.events.clear();
        form->Button6->click();
        settle(*form);
        QCOMPARE(op.events, (QStringList{Asterisk, QStringLiteral("msg:CAN Launch!")}));
        QVERIFY(form->Label9->isVisibleTo(form.get()));

        op.events.clear();
        form->Button9->click();
        settle(*form);
        QCOMPARE(op.events, QStringList{Asterisk});
        QCOMPARE(lines(form->Memo7),
                 (QStringList{"N 1    000001A3    00    02    11  22        100",
                              "N 2    18DAF110    01    00        1000"}));

        // The adapter now reports a running launch list.
        form->Button1->click();
        settle(*form);
        QVERIFY(form->Label9->isVisibleTo(form.get()));

        op.events.clear();
        form->Button7->click();
        settle(*form);
        QCOMPARE(op.events, (QStringList{Asterisk, QStringLiteral("msg:CAN Launch STOP!")}));
        QVERIFY(!form->Label9->isVisibleTo(form.get()));
        QVERIFY(form->Button6->isEnabled());
        QCOMPARE(form->rowEdit(TForm1::IdentifierColumn, 1)->text(), QString());
        QVERIFY(!form->rowEditor(TForm1::NumberColumn, 2)->isVisibleTo(form.get()));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
