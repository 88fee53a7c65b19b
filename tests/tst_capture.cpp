// Capture records and blocks decoded into their texts and columns, periods, missing frames.

#include "capture/captureblock.h"
#include "capture/framerecord.h"

#include <QTest>

using namespace capture;

namespace {

// A capture buffer holding a data block of the given records.
CaptureBuffer block(const QList<QByteArray> &records)
{
    CaptureBuffer buffer{};
    buffer[0] = 0xFF;
    int at = 2;
    for (const QByteArray &r : records) {
        std::copy(r.cbegin(), r.cend(), buffer.begin() + at);
        at += int(r.size());
    }
    return buffer;
}

QByteArray standard(quint16 id, quint8 length, quint16 count)
{
    QByteArray r(14, 0);
    r[0] = char(id >> 8);
    r[1] = char(id);
    r[3] = char(length);
    for (int i = 0; i < 8; ++i)
        r[4 + i] = char(0x10 + i);
    r[12] = char(count >> 8);
    r[13] = char(count);
    return r;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT
private slots:
    // Each step records one frame's count: {identifier, count, elapsed ms, period shown}.
    void periods_data()
    {
        QTest::addColumn<QList<QList<int>>>("steps");
        QTest::newRow("average") << QList<QList<int>>{{1, 100, 60000, 600}, {2, 7, 60000, 8571}};
        QTest::newRow("first second") << QList<QList<int>>{{1, 5, 0, 0}};
        QTest::newRow("count 0 shows 0, not the previous record's period")
            << QList<QList<int>>{{1, 100, 60000, 600}, {2, 0, 60000, 0}};
        // Each after a period of 600, so that a count left out shows 600 again.
        QTest::newRow("64999 counts")
            << QList<QList<int>>{{1, 100, 60000, 600}, {1, 64999, 60000, 0}};
        QTest::newRow("65000 still counts")
            << QList<QList<int>>{{1, 100, 60000, 600}, {1, 65000, 60000, 0}};
        QTest::newRow("65001 keeps the last period")
            << QList<QList<int>>{{1, 100, 60000, 600}, {1, 65001, 60000, 600}};
        QTest::newRow("a saturated count keeps its own frame's last period") << QList<QList<int>>{
            {1, 100, 60000, 600},   {2, 50, 60000, 1200},  {1, 65001, 120000, 600},
            {2, 100, 120000, 1200}, {3, 65535, 120000, 0}, {1, 65535, 180000, 600}};
        QTest::newRow("a new search computes again after saturation")
            << QList<QList<int>>{{1, 100, 60000, 600}, {1, 65535, 90000, 600}, {1, 10, 2000, 200}};
    }
    void periods()
    {
        QFETCH(QList<QList<int>>, steps);
        PeriodTracker tracker;
        for (const QList<int> &step : steps) {
            tracker.beginBlock();
            const auto frame = PeriodTracker::key(false, quint32(step[0]), 0);
            QCOMPARE(tracker.record(frame, quint16(step[1]), step[2]), step[3]);
            tracker.commit(frame);
        }
    }

    void textForms()
    {
        QCOMPARE(hexPair(10), QStringLiteral("0A"));
        QCOMPARE(hexPair(255), QStringLiteral("FF"));
        QCOMPARE(identifierText(0x7E8, 4), QStringLiteral("07E8"));
    }

    void records_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("data"); // "-" for none
        QTest::addColumn<int>("count");
        QTest::newRow("29-bit, length 8")
            << QByteArray::fromHex("18DAF1100008010203040506070801 2C") << true << "18DAF110"
            << "08"
            << "01  02  03  04  05  06  07  08" << 300;
        QTest::newRow("11-bit, bytes past the length hidden")
            << QByteArray::fromHex("07E80003AABBCC0000000000000A") << false << "07E8"
            << "03"
            << "AA  BB  CC" << 10;
        QTest::newRow("length 0") << QByteArray::fromHex("07E800000000000000000000FFFF") << false
                                  << "07E8"
                                  << "00"
                                  << "  " << 65535;
        QTest::newRow("length 12 has no data text")
            << QByteArray::fromHex("000007E8000C0102030405060708 0000") << true << "000007E8"
            << "0C"
            << "-" << 0;
    }
    void records()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, extended);
        QFETCH(QString, id);
        QFETCH(QString, length);
        QFETCH(QString, data);
        QFETCH(int, count);
        const IdMode mode = extended ? IdMode::Extended29 : IdMode::Standard11;
        QVERIFY(bytes.size() >= recordSize(mode));
        const FrameRecord r =
            decodeRecord(reinterpret_cast<const quint8 *>(bytes.constData()), mode);
        QCOMPARE(identifierText(r.identifier, identifierDigits(mode)), id);
        QCOMPARE(hexPair(r.length), length);
        QCOMPARE(dataText(r.length, r.data).value_or(QStringLiteral("-")), data);
        QCOMPARE(int(r.count), count);
    }

    void frameLines()
    {
        // The worked example: 48 characters.
        const std::array<quint8, 8> data{0x11, 0x22};
        const QString line = *frameLine(3, QStringLiteral("18DAF110"), 0, 2, data, 100);
        QCOMPARE(line, QStringLiteral("N 3    18DAF110    00    02    11  22        100"));
        QCOMPARE(line.size(), 48);
        QCOMPARE(*frameLine(1, QStringLiteral("07E8"), 1, 0, data, 0),
                 QStringLiteral("N 1    07E8    01    00        0"));
        QVERIFY(!frameLine(1, QStringLiteral("07E8"), 0, 9, data, 0));
    }

    void decodesStandardRecord()
    {
        // 07E8, length 3, data AA BB CC, count 10, one minute into the search.
        const QByteArray r = QByteArray::fromHex("07E80003AABBCC0000000000000A");
        PeriodTracker tracker;
        const CaptureView v =
            decodeBlock(block({r}), 14, IdMode::Standard11, tracker, 60000, false);
        QCOMPARE(v.numbers, QStringList{"1"});
        QCOMPARE(v.identifiers, QStringList{"07E8"});
        QCOMPARE(v.rtrs, QStringList{"00"});
        QCOMPARE(v.lengths, QStringList{"03"});
        QCOMPARE(v.data, QStringList{"AA  BB  CC"});
        QCOMPARE(v.periods, QStringList{"6000"});
        QCOMPARE(v.frameLines, QStringList{"N 1    07E8    00    03    AA  BB  CC        6000"});
    }

    void recordCountFollowsLayoutAndBuffer_data()
    {
        QTest::addColumn<int>("announced");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("records");
        QTest::newRow("28 bytes, 11-bit") << 28 << false << 2;
        QTest::newRow("28 bytes, 29-bit") << 28 << true << 1;
        QTest::newRow("zero") << 0 << false << 0;
        QTest::newRow("full 11-bit") << 700 << false << 50;
        QTest::newRow("full 29-bit") << 702 << true << 43;
        QTest::newRow("beyond the buffer") << 65535 << false << 50;
        QTest::newRow("negative") << -1 << true << 0;
    }
    void recordCountFollowsLayoutAndBuffer()
    {
        QFETCH(int, announced);
        QFETCH(bool, extended);
        QFETCH(int, records);
        QCOMPARE(recordCount(announced, extended ? IdMode::Extended29 : IdMode::Standard11),
                 records);
    }

    void extendedRecordsComeFromTheirOffsets()
    {
        QList<QByteArray> records;
        for (int k = 1; k <= 3; ++k) {
            QByteArray r(16, 0);
            r[3] = char(k);
            r[5] = 1;
            r[6] = char(0xA0 + k);
            records << r;
        }
        PeriodTracker tracker;
        const CaptureView v =
            decodeBlock(block(records), 48, IdMode::Extended29, tracker, 0, false);
        QCOMPARE(v.numbers, (QStringList{"1", "2", "3"}));
        QCOMPARE(v.identifiers, (QStringList{"00000001", "00000002", "00000003"}));
        QCOMPARE(v.data, (QStringList{"A1", "A2", "A3"}));
    }

    void longRecordKeepsColumnsButNoDataOrLine()
    {
        PeriodTracker tracker;
        const CaptureView v =
            decodeBlock(block({standard(1, 2, 1), standard(2, 9, 1), standard(3, 0, 1)}), 42,
                        IdMode::Standard11, tracker, 1000, false);
        QCOMPARE(v.numbers.size(), 3);
        QCOMPARE(v.lengths, (QStringList{"02", "09", "00"}));
        QCOMPARE(v.data, (QStringList{"10  11", "", "  "})); // rows stay aligned
        QCOMPARE(v.frameLines, (QStringList{"N 1    0001    00    02    10  11        1000",
                                            "N 3    0003    00    00        1000"}));
    }

    void missingFramesCompareTheSameFrame()
    {
        const auto decode = [](PeriodTracker &tracker, const QList<QByteArray> &records) {
            QStringList numbers;
            const CaptureView v = decodeBlock(block(records), int(records.size()) * 14,
                                              IdMode::Standard11, tracker, 1000, true);
            for (const QString &line : v.frameLines)
                numbers << line.section(u' ', 1, 1);
            return numbers;
        };
        PeriodTracker tracker;
        // First block ever: only a count equal to the initial 0 is "unchanged".
        QCOMPARE(decode(tracker, {standard(1, 1, 0), standard(2, 1, 4)}), QStringList{"1"});

        decode(tracker, {standard(1, 1, 5), standard(2, 1, 6), standard(3, 1, 7)});
        QCOMPARE(decode(tracker, {standard(1, 1, 5), standard(2, 1, 9), standard(3, 1, 7)}),
                 (QStringList{"1", "3"}));

        // Frame 4 appears between 1 and 2: every later record moves down a place,
        // and is still compared with its own frame.
        QCOMPARE(decode(tracker, {standard(1, 1, 5), standard(4, 1, 1), standard(2, 1, 9),
                                  standard(3, 1, 8)}),
                 (QStringList{"1", "3"}));

        // Frame 2 leaves and comes back: it compares with the last block that held it.
        decode(tracker, {standard(1, 1, 6), standard(3, 1, 8), standard(4, 1, 2)});
        QCOMPARE(decode(tracker, {standard(1, 1, 6), standard(2, 1, 9), standard(3, 1, 9),
                                  standard(4, 1, 2)}),
                 (QStringList{"1", "2", "4"}));

        // A data and a remote frame of one identifier are two frames.
        QByteArray remote = standard(1, 0, 3);
        remote[2] = 1;
        decode(tracker, {standard(1, 1, 6), remote});
        QCOMPARE(decode(tracker, {standard(1, 1, 7), remote}), QStringList{"2"});
    }

    // Lines taken from the block shown before are the lines written afresh: blocks where
    // frames stay, change data, length or period, move a place, appear and leave, in both
    // modes of the missing-frames filter and across a switch of it.
    void linesSharedWithThePreviousBlockAreTheSame()
    {
        const auto with = [](quint16 id, quint8 length, quint16 count, quint8 first) {
            QByteArray r = standard(id, length, count);
            r[4] = char(first);
            return r;
        };
        const QList<QList<QByteArray>> blocks = {
            {with(1, 2, 1, 0), with(2, 8, 1, 0), with(3, 9, 1, 0)},
            {with(1, 2, 1, 0), with(2, 8, 2, 0), with(3, 9, 1, 0)},
            {with(1, 2, 1, 0), with(2, 8, 2, 7), with(3, 0, 2, 0)},
            {with(1, 2, 1, 0), with(4, 1, 1, 0), with(2, 8, 2, 7), with(3, 0, 2, 0)},
            {with(1, 3, 1, 0), with(2, 8, 2, 7)},
            {with(1, 3, 1, 0), with(2, 8, 2, 7)},
        };
        for (const bool switching : {false, true}) {
            PeriodTracker tracker;
            CaptureView before;
            for (int k = 0; k < blocks.size(); ++k) {
                const bool missingOnly = switching ? k % 2 == 1 : true;
                const QList<QByteArray> &records = blocks.at(k);
                // Elapsed time in steps that keep some periods and change others.
                CaptureView shared = decodeRecords(block(records), int(records.size()) * 14,
                                                   IdMode::Standard11, tracker, 1000 * (1 + k / 2));
                CaptureView fresh = shared;
                writeLines(shared, IdMode::Standard11, missingOnly, &before);
                writeLines(fresh, IdMode::Standard11, missingOnly);
                const QString where =
                    QStringLiteral("block %1, switching %2").arg(k).arg(switching);
                QVERIFY2(shared.numbers == fresh.numbers &&
                             shared.identifiers == fresh.identifiers && shared.rtrs == fresh.rtrs &&
                             shared.lengths == fresh.lengths && shared.data == fresh.data &&
                             shared.periods == fresh.periods,
                         qPrintable(where));
                QVERIFY2(shared.frameLines == fresh.frameLines, qPrintable(where));
                QCOMPARE(shared.frameLineSources.size(), fresh.frameLineSources.size());
                for (qsizetype i = 0; i < fresh.frameLineSources.size(); ++i) {
                    QCOMPARE(shared.frameLineSources[i].record, fresh.frameLineSources[i].record);
                    QCOMPARE(shared.frameLineSources[i].dataStart,
                             fresh.frameLineSources[i].dataStart);
                }
                before = shared;
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestCapture)
#include "tst_capture.moc"
