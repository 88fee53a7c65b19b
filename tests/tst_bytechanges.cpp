// The Byte Changes window offscreen: cells with counts and changed bits, the notch, sorting
// by change count, and the time line's export.
#include "window/bytechangesview.h"

#include "fakeports.h"
#include "recordingoperator.h"
#include "window/Unit1.h"
#include "window/changemarks.h"
#include "window/plotwindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace app;
using capture::ByteStats;
using capture::PeriodTracker;

namespace {

constexpr qint64 Epoch = 1'765'000'000'000'000;

void poll(ByteChangesWindow &window, int second,
          const QList<std::pair<quint32, QByteArray>> &frames)
{
    QList<PeriodTracker::FrameKey> keys;
    QList<capture::FrameRecord> records;
    for (const auto &[id, hex] : frames) {
        const QByteArray data = QByteArray::fromHex(hex);
        capture::FrameRecord r;
        r.identifier = id;
        r.length = quint8(data.size());
        std::copy(data.cbegin(), data.cend(), r.data.begin());
        r.count = quint16(second + 1);
        keys << PeriodTracker::key(false, id, 0);
        records << r;
    }
    window.addBlock(Epoch + qint64(second) * 1'000'000, keys, records);
}

QStringList column(const QAbstractItemModel *model, int column, int role = Qt::DisplayRole)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data(role).toString();
    return texts;
}

// The text a screen reader reads for `widget`.
QString accessibleText(QWidget *widget)
{
    QAccessibleInterface *ai = QAccessible::queryAccessibleInterface(widget);
    return ai ? ai->text(QAccessible::Name) : QString();
}

// One standard-layout block through the window's session, as a poll brings it.
void take(TForm1 &form, qint64 second, const QList<std::pair<quint32, QByteArray>> &frames)
{
    capture::CaptureBuffer block{};
    block[0] = 0xFF;
    for (int k = 0; k < frames.size(); ++k) {
        const QByteArray data = QByteArray::fromHex(frames[k].second);
        quint8 *r = block.data() + 2 + 14 * k;
        r[0] = quint8(frames[k].first >> 8);
        r[1] = quint8(frames[k].first);
        r[3] = quint8(data.size());
        std::copy(data.cbegin(), data.cend(), r + 4);
        r[13] = quint8(second + 1);
    }
    form.session().takePoll(Epoch + second * 1'000'000, block, 14 * int(frames.size()));
}

} // namespace

class TestByteChanges : public QObject
{
    Q_OBJECT
private slots:
    // The mark, the names and the series are the session's: every view of the window
    // shows the same, across a new search, with a DBC's names.
    void windowViewsAgree()
    {
        FakePorts ports;
        ports.listed = {QStringLiteral("COM1")};
        RecordingOperator op;
        TForm1 form(ports, op);
        form.session().setPortList(QStringLiteral("COM1"));
        form.session().selectPort(1);
        QTemporaryDir dir;
        const QString dbc = dir.filePath(QStringLiteral("ac.dbc"));
        {
            QFile f(dbc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("VERSION \"\"\n\nBU_: Body\n\nBO_ 856 AC_Status: 8 Body\n"
                    " SG_ AC_Switch : 14|1@1+ (1,0) [0|1] \"\" Body\n\n");
        }
        QString error;
        QVERIFY2(form.openDbc(dbc, &error), qPrintable(error));
        ByteChangesWindow *changes = form.byteChangesWindow();
        changes->show();
        QLabel *status = nullptr;
        for (QLabel *label : changes->findChildren<QLabel *>()) {
            if (label->accessibleDescription() == QLatin1String("Notch state"))
                status = label;
        }
        QVERIFY(status);
        QCOMPARE(accessibleText(status), QStringLiteral("No mark taken."));

        ports.script(QStringLiteral("COM1"), {FakePorts::hex("EDDD")});
        form.Button2->click();
        QVERIFY(form.Timer3->isActive());
        take(form, 0, {{0x358, "0000"}, {0x300, "01"}});
        take(form, 1, {{0x358, "0000"}, {0x300, "02"}});
        form.changeMarks->markAction()->trigger();
        // Stop Search (the adapter silent) and a new search: the mark is kept everywhere.
        ports.script(QStringLiteral("COM1"), {FakePorts::silence()});
        form.Button3->click();
        ports.script(QStringLiteral("COM1"), {FakePorts::hex("EDDD")});
        form.Button2->click();
        take(form, 20, {{0x358, "0040"}, {0x300, "03"}});
        QVERIFY(form.session().hasMark());
        QVERIFY(form.changeMarks->clearMarkAction()->isEnabled());
        QVERIFY(changes->notchAvailable());
        QVERIFY(form.changeMarks->notchAction()->isEnabled());
        QVERIFY(!accessibleText(status).contains(QLatin1String("No mark taken")));
        changes->setNotchOn(true);
        QCOMPARE(changes->notchBits(capture::PeriodTracker::key(false, 0x358, 0), 1), quint8(0x40));

        // The rows and the time line name the frame as the DBC file does.
        const QStringList rows = column(changes->model(), ByteChangesModel::Identifier);
        QVERIFY2(rows.contains(QStringLiteral("AC_Status")), qPrintable(rows.join(u',')));
        QVERIFY(rows.contains(QStringLiteral("0300")));

        // A switch of the identifier mode clears the mark in every view.
        form.Button3->setEnabled(true);
        ports.script(QStringLiteral("COM1"), {FakePorts::silence()});
        form.Button3->click();
        form.CheckBox3->setChecked(true);
        QVERIFY(!form.session().hasMark());
        QVERIFY(!changes->notchAvailable());
        QVERIFY(!form.changeMarks->clearMarkAction()->isEnabled());
        QCOMPARE(accessibleText(status), QStringLiteral("No mark taken."));
    }

    // Plotted after the event, a DBC signal shows it, under its DBC name, once.
    void plotAfterTheEventNamedOnce()
    {
        FakePorts ports;
        RecordingOperator op;
        TForm1 form(ports, op);
        QTemporaryDir dir;
        const QString dbc = dir.filePath(QStringLiteral("ac.dbc"));
        {
            QFile f(dbc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("VERSION \"\"\n\nBU_: Body\n\nBO_ 856 AC_Status: 8 Body\n"
                    " SG_ AC_Switch : 14|1@1+ (1,0) [0|1] \"\" Body\n\n");
        }
        QVERIFY(form.openDbc(dbc));
        form.session().beginSearch();
        take(form, 0, {{0x358, "0000"}});
        take(form, 1, {{0x358, "0040"}});
        take(form, 2, {{0x358, "0040"}});
        capture::BitField sw;
        sw.startBit = 14;
        sw.length = 1;
        const auto frame = capture::PeriodTracker::key(false, 0x358, 0);
        PlotWindow *plot = form.plotWindow();
        const int a = plot->plotField(frame, sw);
        QCOMPARE(plot->plotField(frame, sw), a);
        QCOMPARE(plot->plotByte(frame, 1), plot->plotByte(frame, 1));
        QCOMPARE(plot->series().count(), 2);
        const auto values = plot->series().values(a);
        QCOMPARE(std::vector<double>(values.begin(), values.end()), (std::vector<double>{0, 1}));
        QTemporaryDir out;
        const QString csv = out.filePath(QStringLiteral("plot.csv"));
        QVERIFY(plot->exportCsv(csv));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readLine().trimmed(),
                 QByteArray("poll_time_s,AC_Status.AC_Switch,AC_Status byte 1"));
    }

    void cellsNotchAndSorting()
    {
        ByteChangesWindow window;
        window.show();
        // 0x300: a counter in byte 0. 0x100: a switch in byte 1 flipped after the mark.
        for (int s = 0; s <= 12; ++s)
            poll(window, s,
                 {{0x300, QByteArray::number(s % 4, 16).rightJustified(2, '0') + "00"},
                  {0x100, "0000"}});
        window.takeMark(Epoch + 12'000'000);
        poll(window, 13, {{0x300, "0100"}, {0x100, "0004"}});

        QTableView *table = nullptr;
        for (QTableView *view : window.findChildren<QTableView *>()) {
            if (view->accessibleName() == QStringLiteral("Changes per byte"))
                table = view;
        }
        QVERIFY(table);
        const QAbstractItemModel *model = table->model();
        const int byte0 = ByteChangesModel::FirstByte;
        QCOMPARE(column(model, ByteChangesModel::Identifier), (QStringList{"0100", "0300"}));
        QCOMPARE(column(model, byte0), (QStringList{"0 · 0000 0000", "13 · 0000 0011"}));
        QCOMPARE(model->index(1, byte0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Byte 0: 13 changes, changed bits 0000 0011"));
        QCOMPARE(model->index(0, byte0 + 1).data().toString(), QStringLiteral("1 · 0000 0100"));

        // Most changes first.
        table->sortByColumn(ByteChangesModel::Total, Qt::DescendingOrder);
        QCOMPARE(column(model, ByteChangesModel::Identifier), (QStringList{"0300", "0100"}));

        // The notch keeps the switch and drops the counter.
        QCheckBox *notch = window.findChild<QCheckBox *>();
        QVERIFY(notch && notch->isEnabled());
        notch->setChecked(true);
        QCOMPARE(column(model, ByteChangesModel::Identifier), (QStringList{"0100"}));
        QCOMPARE(model->index(0, byte0 + 1).data().toString(), QStringLiteral("1 · 0000 0100"));

        // The time line and its export hold the shown frames only.
        QCOMPARE(window.timeLine()->rowCount(), 1);
        QTemporaryDir dir;
        const QString file = dir.filePath("changes.csv");
        QVERIFY(window.exportCsv(file));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.value(0), QByteArray("poll_time_s,frame,byte,old,new,bits\r"));
        QCOMPARE(lines.value(1), QByteArray("1765000013.000000,0100,1,00,04,00000100\r"));
        QCOMPARE(lines.size(), 3);

        // The Export CSV button asks the operator for the file and says when it cannot write.
        RecordingOperator op;
        window.setOperator(&op);
        QPushButton *exportButton = nullptr;
        for (QPushButton *b : window.findChildren<QPushButton *>()) {
            if (b->text().contains(QStringLiteral("Export")))
                exportButton = b;
        }
        QVERIFY(exportButton);
        op.fileAnswer = dir.filePath("asked.csv");
        exportButton->click();
        QCOMPARE(op.dialogs.size(), 1);
        QCOMPARE(op.dialogs[0].title, QStringLiteral("Export CSV"));
        QCOMPARE(op.dialogs[0].defaultSuffix, QStringLiteral("csv"));
        QFile asked(*op.fileAnswer);
        QVERIFY(asked.open(QIODevice::ReadOnly));
        QCOMPARE(asked.readAll().split('\n').value(1), lines.value(1));
        QVERIFY(op.take().isEmpty());
        op.fileAnswer = dir.filePath("no folder/changes.csv");
        exportButton->click();
        QCOMPARE(op.take(),
                 (QStringList{QStringLiteral("cue:SYSTEMHAND"),
                              QStringLiteral("msg:Could not write ") + *op.fileAnswer + u'.'}));

        // With CANBREVIX_PICTURES set to a folder, the window is saved there for a look.
        const QString folder = qEnvironmentVariable("CANBREVIX_PICTURES");
        if (!folder.isEmpty()) {
            notch->setChecked(false);
            QVERIFY(window.grab().save(folder + QStringLiteral("/bytechanges.png")));
            notch->setChecked(true);
        }

        window.clearMark();
        QVERIFY(!notch->isEnabled());
        QCOMPARE(model->rowCount(), 2);
    }
};

QTEST_MAIN(TestByteChanges)
#include "tst_bytechanges.moc"
