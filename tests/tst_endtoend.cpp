// The tool against the virtual adapter over pseudo-terminals, as an operator drives it.
//
// The tool against the virtual adapter over real pseudo-terminals, as an
// operator drives it: Connect, a search in both identifier modes, a search
// whose port goes away, a launch with its read-back, the row fill from a
// captured frame, a plot of captured bytes against the blocks the adapter sent, and the
// notch on a vehicle-like trace.

#include "adapterwindow.h"
#include "link/exchange.h"
#include "runtoend.h"
#include "window/bytechangesview.h"
#include "window/changemarks.h"
#include "window/plotwindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QSerialPort>
#include <QSpinBox>
#include <QTemporaryDir>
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

    std::optional<AdapterWindow> w;

private slots:
    void init() { w.emplace(); }
    void cleanup() { w.reset(); }

    void connectFindsTheAdapterBehindASilentPort()
    {
        SilentPty silent;
        QVERIFY(w->start({QStringLiteral("--probe"), QStringLiteral("1,0,0")}));
        w->connectTo({silent.path(), w->adapter.path()});
        QCOMPARE(w->form.Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(w->form.SpinEdit1->text(), QStringLiteral("250"));
        QVERIFY(!w->form.Button8->isEnabled());
        QVERIFY(!w->form.CheckBox2->isChecked());
        QCOMPARE(w->form.CheckBox2->text(), QStringLiteral("Listening Mode OFF"));
        QVERIFY(!w->form.Label9->isVisibleTo(&w->form));
        QCOMPARE(w->op.events, QStringList{Asterisk});
    }

    void connectPassesOverAHeldPortAndKeepsTheLastAdapter()
    {
        VirtualAdapter first;
        VirtualAdapter second;
        VirtualAdapter third;
        QVERIFY(first.start());
        QVERIFY(second.start({QStringLiteral("--probe"), QStringLiteral("3,1,1")}));
        QVERIFY(third.start());
        QSerialPort holder(first.path());
        QVERIFY(holder.open(QIODevice::ReadWrite)); // another program holds the first port

        w->connectTo({first.path(), second.path()});
        QCOMPARE(w->form.Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(w->form.SpinEdit1->text(), QStringLiteral("1000"));
        QVERIFY(w->form.Label9->isVisibleTo(&w->form));
        QVERIFY(!w->form.Button2->isEnabled());
        QCOMPARE(w->op.events, QStringList{Asterisk});

        w->op.events.clear();
        w->connectTo({second.path(), third.path()});
        QCOMPARE(w->form.Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(w->op.events, (QStringList{Asterisk, Asterisk}));

        w->op.events.clear();
        w->connectTo({first.path()});
        QCOMPARE(w->form.Edit1->text(), QString());
        QCOMPARE(w->op.events, QStringList{Hand});
        holder.close();

        // A program that holds the port with an flock, as many serial libraries do.
        const int fd = ::open(qPrintable(third.path()), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        w->op.events.clear();
        w->connectTo({second.path(), third.path()});
        QCOMPARE(w->form.Edit1->text(), QStringLiteral(" COM1"));
        QCOMPARE(w->op.events, QStringList{Asterisk});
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
        QVERIFY(w->connect(FixedBus));
        w->form.CheckBox3->setChecked(extended);
        settle(w->form);
        w->op.events.clear();

        w->form.Button2->click();
        settle(w->form);
        QCOMPARE(w->op.events, QStringList{Asterisk});
        QVERIFY(w->form.Timer3->isActive());
        // The test keeps the search clock: one minute into the search.
        w->form.Timer1->stop();
        w->form.session().setElapsedSearchMs(60000);

        QStringList numbers;
        for (int k = 1; k <= identifiers.size(); ++k)
            numbers << QString::number(k);
        QTRY_COMPARE_WITH_TIMEOUT(lines(w->form.Memo6), periods, 20000);
        QCOMPARE(lines(w->form.Memo2), numbers);
        QCOMPARE(lines(w->form.Memo3), identifiers);
        QCOMPARE(lines(w->form.Memo4), rtrs);
        QCOMPARE(lines(w->form.Memo5), lengths);
        QCOMPARE(lines(w->form.Memo1), data);
        QCOMPARE(lines(w->form.Memo7), frameLines);

        // Several more polls show the same block.
        const int polled = int(w->form.session().announcedSize());
        QCOMPARE(polled, identifiers.size() * (extended ? 16 : 14));
        QTest::qWait(300);
        QCOMPARE(lines(w->form.Memo7), frameLines);
        QCOMPARE(w->op.events, QStringList{Asterisk});

        w->form.Button3->click();
        settle(w->form);
        QCOMPARE(w->op.events,
                 (QStringList{Asterisk, Asterisk, QStringLiteral("msg:Stop CAN Search!")}));
        QVERIFY(!w->form.Timer3->isActive());
        QVERIFY(w->form.Button2->isEnabled());
        QVERIFY(w->form.CheckBox3->isEnabled());

        // The row fill copies a captured frame into launch row 1.
        auto *number = w->form.rowEdit(TForm1::NumberColumn, 1);
        number->setText(QStringLiteral("1"));
        w->form.show();
        number->setFocus();
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(w->form.rowEdit(TForm1::IdentifierColumn, 1)->text(), QStringLiteral("00000123"));
        QCOMPARE(w->form.rowEdit(TForm1::DataColumn, 1)->text(), QStringLiteral("11 22"));
        QVERIFY(w->form.rowEditor(TForm1::NumberColumn, 2)->isVisibleTo(&w->form));
    }

    void theWindowGoesOnWhileAnExchangeWaits()
    {
        // "Connect" waits for an answer on a port nobody answers on; a timer
        // due at once fires meanwhile, not after the wait.
        SilentPty silent;
        bool firedInTheWait = false;
        QTimer::singleShot(0, &w->form, [&] { firedInTheWait = adapter::Exchange::active(); });
        w->connectTo({silent.path()});
        QVERIFY(firedInTheWait);
        QCOMPARE(w->op.events, QStringList{Hand});
    }

    void closingTheWindowWhileAnExchangeWaitsEndsTheProgramQuietly()
    {
        // The adapter leaves the reply to "CAN Search" one byte short: the
        // read would wait 30 s. The window is closed while the exchange waits.
        QVERIFY(w->connect({QStringLiteral("--short-on"), QStringLiteral("command")}));
        w->op.events.clear();
        w->form.show();
        bool closedInTheWait = false;
        QTimer::singleShot(0, &w->form, [&] {
            QTimer::singleShot(0, &w->form, [&] {
                closedInTheWait = adapter::Exchange::active();
                w->form.close();
            });
            w->form.Button2->click();
        });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(closedInTheWait);
        QVERIFY(!adapter::Exchange::active());
        QCOMPARE(w->op.events, QStringList{});
        // The port was closed: another program can take it.
        QSerialPort next(w->adapter.path());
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
        auto adapter = std::make_unique<VirtualAdapter>();
        QVERIFY(adapter->start(FixedBus));
        w->connectTo({adapter->path()});
        w->form.Button2->click();
        settle(w->form);
        QVERIFY(w->form.Timer3->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(lines(w->form.Memo2).size() == 2, 20000);
        const QStringList log = lines(w->form.Memo7);

        // The report stays open for a while: ticks that fall into it must
        // neither poll nor open a second report.
        int reports = 0;
        w->op.whileMessageOpen = [&](const QString &) {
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
            w->form.Timer3->stop();
            settle(w->form);
            holder = std::make_unique<PortHolder>(
                QStringLiteral("flock"),
                QStringList{adapter->path(), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("echo held; exec cat >/dev/null")});
            QVERIFY(holder->held());
            w->form.Timer3->start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(reports == 1, 20000);
        QVERIFY(w->op.events.last().startsWith(QLatin1String("error:")));
        QVERIFY(w->op.events.last().contains(QLatin1String("COM1")));

        // After "Continue" the window is idle, the memos as they were, and
        // nothing brings the report back.
        QVERIFY(!w->form.Timer3->isActive());
        QVERIFY(!w->form.Timer1->isActive());
        QVERIFY(w->form.Button2->isEnabled());
        QVERIFY(w->form.CheckBox3->isEnabled());
        QCOMPARE(lines(w->form.Memo2).size(), 2);
        QCOMPARE(lines(w->form.Memo7), log);
        QTest::qWait(300);
        QCOMPARE(reports, 1);

        // "Stop Search" now reports its failed command once and leaves the window idle.
        w->form.Button3->click();
        settle(w->form);
        QCOMPARE(reports, 2);
        QVERIFY(!w->form.Timer3->isActive());
        QVERIFY(w->form.Button2->isEnabled());
        QTest::qWait(300);
        QCOMPARE(reports, 2);

        // A new adapter, or the port given back: "Connect" finds it and a new
        // search shows its frames.
        w->op.whileMessageOpen = nullptr;
        if (adapterExits) {
            adapter = std::make_unique<VirtualAdapter>();
            QVERIFY(
                adapter->start({QStringLiteral("--frame"), QStringLiteral("456:0:1:AB:count=3")}));
        } else {
            holder->release();
        }
        w->connectTo({adapter->path()});
        QCOMPARE(w->form.Edit1->text(), QStringLiteral(" COM1"));
        w->form.Button2->click();
        settle(w->form);
        QVERIFY(w->form.Timer3->isActive());
        const QStringList identifiers =
            adapterExits ? QStringList{QStringLiteral("0456")}
                         : QStringList{QStringLiteral("0123"), QStringLiteral("07E8")};
        QTRY_VERIFY_WITH_TIMEOUT(lines(w->form.Memo3) == identifiers, 20000);
        QCOMPARE(w->op.events.filter(QStringLiteral("error:")).size(), 2);
    }

    // A frame whose first byte counts up and whose second toggles, replayed by the adapter and
    // plotted from the DATA column: the exported samples are the frame's bytes in the blocks the
    // adapter logged as sent, one for each block in which its count rose, in the same order.
    void plotExportMatchesTheBlocksSent()
    {
        QTemporaryDir dir;
        QFile trace(dir.filePath(QStringLiteral("ramp.log")));
        QVERIFY(trace.open(QIODevice::WriteOnly));
        for (int k = 0; k < 1000; ++k)
            trace.write(QStringLiteral("(%1) can0 123#%2%3\n")
                            .arg(1765000000.0 + k * 0.01, 0, 'f', 6)
                            .arg(k & 0xFF, 2, 16, QChar(u'0'))
                            .arg(k / 30 & 1, 2, 16, QChar(u'0'))
                            .toLatin1());
        trace.close();
        const QString log = dir.filePath(QStringLiteral("adapter.log"));
        QVERIFY(w->connect({QStringLiteral("--replay"), trace.fileName(), QStringLiteral("--loop"),
                            QStringLiteral("--log"), log}));
        w->form.Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(!lines(w->form.Memo1).isEmpty(), 20000);

        // The cursor in the digits of byte 0, then of byte 1, and Plot Byte each time.
        QAction *plotByte = nullptr;
        for (QAction *a : w->form.actions())
            if (a->text() == u"Plot Byte")
                plotByte = a;
        QVERIFY(plotByte);
        w->form.show();
        QVERIFY(QTest::qWaitForWindowActive(&w->form));
        w->form.Memo1->setFocus();
        for (const int column : {1, 5}) {
            QTextCursor cursor = w->form.Memo1->textCursor();
            cursor.setPosition(column);
            w->form.Memo1->setTextCursor(cursor);
            plotByte->trigger();
        }
        app::PlotWindow *plot = w->form.plotWindow();
        QCOMPARE(plot->series().count(), 2);
        QStringList shown;
        for (QCheckBox *box : plot->findChildren<QCheckBox *>())
            shown << QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name);
        QVERIFY2(shown.contains(u"Show 0123 byte 0") && shown.contains(u"Show 0123 byte 1"),
                 qPrintable(shown.join(u", ")));
        QTRY_VERIFY_WITH_TIMEOUT(plot->series().times(0).size() >= 20, 20000);
        w->form.Button3->click();
        settle(w->form);
        QVERIFY(plot->exportCsv(dir.filePath(QStringLiteral("plot.csv"))));

        // The frame's bytes in each block sent in which its count rose (status bytes first,
        // then records of 14 bytes: identifier, RTR byte, length, 8 data bytes, count).
        QStringList sent;
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        int lastCount = -1;
        for (const QByteArray &line : logFile.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.value(1) != "block")
                continue;
            const QByteArray block = QByteArray::fromHex(line.mid(line.indexOf("block") + 5));
            for (qsizetype r = 2; r + 14 <= block.size(); r += 14) {
                if (quint8(block[r]) != 0x01 || quint8(block[r + 1]) != 0x23)
                    continue;
                const int count = quint8(block[r + 12]) << 8 | quint8(block[r + 13]);
                if (count != lastCount)
                    sent << QStringLiteral("%1,%2")
                                .arg(quint8(block[r + 4]))
                                .arg(quint8(block[r + 5]));
                lastCount = count;
            }
        }
        QFile csv(dir.filePath(QStringLiteral("plot.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csv.readAll().split('\n');
        QCOMPARE(rows.first().trimmed(), QByteArray("poll_time_s,0123 byte 0,0123 byte 1"));
        QStringList plotted;
        for (const QByteArray &row : rows.mid(1))
            if (!row.trimmed().isEmpty())
                plotted << QString::fromLatin1(row.trimmed().mid(row.indexOf(',') + 1));
        // The series began at a block of the running search: its first sample is that block's
        // value, whether or not the count rose in it; every later one is a block with a rise.
        QVERIFY(plotted.size() >= 20);
        QCOMPARE(plotted.mid(1), sent.mid(sent.size() - plotted.size() + 1));
    }

    // A vehicle-like trace: alive counters and a checksum, a noisy temperature and a noisy pair
    // of sensor bytes, and one switch that moves a bit in each of two frames, 50 ms apart. After
    // a mark, the notch keeps just those two bits, in the Byte Changes window and as the capture
    // view's marking.
    void notchLeavesTheBitsASwitchMoved()
    {
        QTemporaryDir dir;
        QFile trace(dir.filePath(QStringLiteral("vehicle.log")));
        QVERIFY(trace.open(QIODevice::WriteOnly));
        const auto frame = [&](double t, const char *id, const QByteArray &data) {
            trace.write(QStringLiteral("(%1) can0 %2#%3\n")
                            .arg(1765000000.0 + t, 0, 'f', 6)
                            .arg(QLatin1String(id), QString::fromLatin1(data.toHex().toUpper()))
                            .toLatin1());
        };
        constexpr double SwitchAt = 5.0;
        for (int k = 0; k < 90; ++k) {
            const double t = k * 0.1;
            const bool on = t >= SwitchAt;
            QByteArray a("\x00\x12\x00\x00\x80\x00\x00\x00", 8);
            a[0] = char(k & 0x0F); // alive counter
            a[3] = char(on ? 0x10 : 0x00);
            // A CRC-8 (polynomial 1D) over the other bytes, as end-to-end protection has it: the
            // counter moves all of its bits.
            quint8 crc = 0xFF;
            for (int i = 0; i < 7; ++i) {
                crc ^= quint8(a[i]);
                for (int bit = 0; bit < 8; ++bit)
                    crc = quint8(crc & 0x80 ? crc << 1 ^ 0x1D : crc << 1);
            }
            a[7] = char(crc);
            frame(t, "3A0", a);
            QByteArray temperature(4, '\0');
            temperature[2] = char(QList<int>{0x3B, 0x3C, 0x3D, 0x3C}.at(k % 4));
            frame(t + 0.02, "120", temperature);
            const int sensor = 1000 + QList<int>{-3, 2, 7, -6, 0, 5, -1, 4}.at(k % 8);
            frame(t + 0.03, "0C4", QByteArray{char(sensor >> 8), char(sensor)});
            QByteArray b(8, '\0');
            b[1] = char(on ? 0x01 : 0x00);
            b[6] = char((k & 0x0F) << 4);
            frame(t + 0.05, "2F1", b);
        }
        trace.close();
        QVERIFY(w->connect({QStringLiteral("--replay"), trace.fileName()}));
        w->form.Button2->click();
        const capture::ByteStats &stats = w->form.byteChangesWindow()->stats();
        const auto seen = [&] { return (stats.lastPoll() - stats.searchStart()) / 1e6; };
        QTRY_VERIFY_WITH_TIMEOUT(stats.frames().size() == 4 && seen() >= 1.5, 20000);

        // The mark, then the notch with a window of two seconds.
        w->form.changeMarks->markAction()->trigger();
        QSpinBox *window = w->form.byteChangesWindow()->findChild<QSpinBox *>();
        QVERIFY(window);
        window->setValue(2);
        QVERIFY(w->form.changeMarks->notchAction()->isEnabled());
        w->form.changeMarks->notchAction()->trigger();
        QVERIFY(seen() < SwitchAt);

        // The switch, and a second more of the bus.
        const auto lamp = capture::PeriodTracker::key(false, 0x2F1, 0);
        QTRY_VERIFY_WITH_TIMEOUT(stats.frame(lamp) && stats.frame(lamp)->data[1] == 1, 20000);
        const double switched = seen();
        QTRY_VERIFY_WITH_TIMEOUT(seen() >= switched + 1.0, 20000);

        QStringList kept;
        for (const auto key : stats.frames()) {
            for (int byte = 0; byte < 8; ++byte) {
                if (const quint8 bits = w->form.byteChangesWindow()->notchBits(key, byte))
                    kept << QStringLiteral("%1 byte %2 bits %3")
                                .arg(capture::ByteStats::frameName(key))
                                .arg(byte)
                                .arg(capture::ByteStats::bitsText(bits));
            }
        }
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("02F1 byte 1 bits 0000 0001"),
                                    QStringLiteral("03A0 byte 3 bits 0001 0000")}));
        // The capture view frames those two bytes and no other.
        w->form.changeMarks->refresh();
        QStringList framed;
        for (const auto &m : w->form.changeMarks->markings(w->form.Memo1))
            if (m.boxed || m.notch)
                framed << QStringLiteral("%1 byte %2")
                              .arg(lines(w->form.Memo3).value(m.line))
                              .arg(m.column / 4);
        framed.sort();
        QCOMPARE(framed,
                 (QStringList{QStringLiteral("02F1 byte 1"), QStringLiteral("03A0 byte 3")}));
        w->form.Button3->click();
        settle(w->form);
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
        QVERIFY(w->connect());
        w->form.CheckBox3->setChecked(extended);
        settle(w->form);
        const struct
        {
            const char *id, *rtr, *length, *data;
            int period;
        } rows[] = {{"1A3", "0", "2", "11 22", 100}, {"18DAF110", "1", "0", " ", 1000}};
        for (int k = 1; k <= 2; ++k) {
            const auto &r = rows[k - 1];
            w->form.setRowVisible(k, true);
            w->form.rowEdit(TForm1::NumberColumn, k)->setText(QString::number(k));
            w->form.rowEdit(TForm1::IdentifierColumn, k)->setText(QLatin1String(r.id));
            w->form.rowEdit(TForm1::RtrColumn, k)->setText(QLatin1String(r.rtr));
            w->form.rowEdit(TForm1::LengthColumn, k)->setText(QLatin1String(r.length));
            w->form.rowEdit(TForm1::DataColumn, k)->setText(QLatin1String(r.data));
            w->form.rowPeriod(k)->setValue(r.period);
        }
        w->op.events.clear();
        w->form.Button6->click();
        settle(w->form);
        QCOMPARE(w->op.events, (QStringList{Asterisk, QStringLiteral("msg:CAN Launch!")}));
        QVERIFY(w->form.Label9->isVisibleTo(&w->form));

        w->op.events.clear();
        w->form.Button9->click();
        settle(w->form);
        QCOMPARE(w->op.events, QStringList{Asterisk});
        QCOMPARE(lines(w->form.Memo7),
                 (QStringList{"N 1    000001A3    00    02    11  22        100",
                              "N 2    18DAF110    01    00        1000"}));

        // The adapter now reports a running launch list.
        w->form.Button1->click();
        settle(w->form);
        QVERIFY(w->form.Label9->isVisibleTo(&w->form));

        w->op.events.clear();
        w->form.Button7->click();
        settle(w->form);
        QCOMPARE(w->op.events, (QStringList{Asterisk, QStringLiteral("msg:CAN Launch STOP!")}));
        QVERIFY(!w->form.Label9->isVisibleTo(&w->form));
        QVERIFY(w->form.Button6->isEnabled());
        QCOMPARE(w->form.rowEdit(TForm1::IdentifierColumn, 1)->text(), QString());
        QVERIFY(!w->form.rowEditor(TForm1::NumberColumn, 2)->isVisibleTo(&w->form));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
