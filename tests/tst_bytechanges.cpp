// The Byte Changes window offscreen: cells with counts and changed bits, the notch, sorting
// by change count, and the time line's export.
#include "window/bytechangesview.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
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

} // namespace

class TestByteChanges : public QObject
{
    Q_OBJECT
private slots:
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
