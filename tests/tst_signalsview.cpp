// The Signals window: its table of one record's signals, the highlight of changed values, and
// how it is reached by keyboard and assistive technologies (offscreen).

#include "dbc/dbcreader.h"
#include "window/signalsview.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

namespace {

const char *const File = "BO_ 256 Engine: 8 Ecu\n"
                         " SG_ Speed : 0|16@1+ (0.25,0) [0|100] \"rpm\" Dash\n"
                         " SG_ Gear : 16|4@1+ (1,0) [0|15] \"\" Dash\n"
                         " SG_ Page M : 20|2@1+ (1,0) [0|0] \"\" Dash\n"
                         " SG_ Oil m1 : 24|8@1+ (1,-40) [0|0] \"degC\" Dash\n"
                         " SG_ Load : 56|8@1+ (0.5,0) [0|0] \"%\" Dash\n"
                         "VAL_ 256 Gear 0 \"Park\" 3 \"Drive\";\n";

capture::FrameRecord record(quint32 id, const QByteArray &data)
{
    capture::FrameRecord r;
    r.identifier = id;
    r.length = quint8(data.size());
    for (int i = 0; i < data.size(); ++i)
        r.data[size_t(i)] = quint8(data[i]);
    return r;
}

QStringList column(const QTableWidget *table, int c)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return texts;
}

} // namespace

class TestSignalsView : public QObject
{
    Q_OBJECT

    dbc::Database db;

private slots:
    void initTestCase()
    {
        dbc::ReadResult result = dbc::readDbc(File);
        QVERIFY2(result.database, qPrintable(result.error));
        db = std::move(*result.database);
    }

    void tableOfOneRecord()
    {
        app::SignalsView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.windowTitle(), QStringLiteral("Signals"));
        QVERIFY(view.isWindow());
        QTableWidget *table = view.table();
        QStringList headers;
        for (int c = 0; c < table->columnCount(); ++c)
            headers << table->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"Signal", "Value", "Unit", "Text", "Raw"}));

        // Speed 1000 * 0.25 = 250 rpm (above its maximum), gear 3, page 1 selects Oil; the
        // frame of 7 bytes does not hold Load.
        QVERIFY(view.showRecord(db, record(0x100, QByteArray::fromHex("e803134b000000")), false));
        QCOMPARE(view.heading()->text(), QStringLiteral("Engine (0100), 7 bytes"));
        QCOMPARE(column(table, app::SignalsView::SignalColumn),
                 (QStringList{"Speed", "Gear", "Page", "Oil", "Load"}));
        QCOMPARE(column(table, app::SignalsView::ValueColumn),
                 (QStringList{"250", "3", "1", "35", "does not fit"}));
        QCOMPARE(column(table, app::SignalsView::UnitColumn),
                 (QStringList{"rpm", "", "", "degC", "%"}));
        QCOMPARE(column(table, app::SignalsView::TextColumn),
                 (QStringList{"out of range", "Drive", "", "", ""}));
        QCOMPARE(column(table, app::SignalsView::RawColumn),
                 (QStringList{"1000", "3", "1", "75", ""}));
        for (int row = 0; row < table->rowCount(); ++row)
            QVERIFY(!view.isChanged(row)); // nothing to compare with yet

        // Page 0: Oil is not selected; only the values that changed are highlighted.
        QVERIFY(view.showRecord(db, record(0x100, QByteArray::fromHex("e80300004b000010")), false));
        QCOMPARE(column(table, app::SignalsView::ValueColumn),
                 (QStringList{"250", "0", "0", "", "8"}));
        QCOMPARE(column(table, app::SignalsView::TextColumn),
                 (QStringList{"out of range", "Park", "", "", ""}));
        QList<bool> changed;
        for (int row = 0; row < table->rowCount(); ++row)
            changed << view.isChanged(row);
        QCOMPARE(changed, (QList<bool>{false, true, true, true, true}));
        const QTableWidgetItem *gear = table->item(1, app::SignalsView::ValueColumn);
        QCOMPARE(gear->background().color(), table->palette().color(QPalette::Highlight));
        QCOMPARE(gear->foreground().color(), table->palette().color(QPalette::HighlightedText));

        // The same again: the highlights go.
        QVERIFY(view.showRecord(db, record(0x100, QByteArray::fromHex("e80300004b000010")), false));
        for (int row = 0; row < table->rowCount(); ++row)
            QVERIFY(!view.isChanged(row));
        QVERIFY(!gear->background().style() ||
                gear->background().color() != table->palette().color(QPalette::Highlight));

        // A frame of no message empties the table and says so.
        QVERIFY(!view.showRecord(db, record(0x101, QByteArray(8, '\0')), false));
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(view.heading()->text(),
                 QStringLiteral("0101: no message with this identifier in the DBC file"));
        QVERIFY(!view.showRecord(db, record(0x100, QByteArray(8, '\0')), true));
    }

    void reachedByKeyboard()
    {
        app::SignalsView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.showRecord(db, record(0x100, QByteArray(8, '\0')), false));
        QTableWidget *table = view.table();
        QCOMPARE(view.accessibleName(), QStringLiteral("Signals"));
        QVERIFY(!table->accessibleName().isEmpty());
        QVERIFY(!view.heading()->accessibleName().isEmpty());
        QCOMPARE(view.heading()->buddy(), table);
        QVERIFY(table->focusPolicy() & Qt::TabFocus);
        QVERIFY(!table->tabKeyNavigation());

        view.activateWindow();
        table->setFocus();
        QTRY_VERIFY(table->hasFocus());
        table->setCurrentCell(0, 0);
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(table->currentRow(), 1);
        QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table->currentRow(), table->rowCount() - 1);
        // The table is read only: typing edits nothing.
        QTest::keyClicks(table, "12");
        QCOMPARE(table->item(table->currentRow(), 0)->text(), QStringLiteral("Load"));
        QVERIFY(table->editTriggers() == QAbstractItemView::NoEditTriggers);
    }
};

QTEST_MAIN(TestSignalsView)
#include "tst_signalsview.moc"
