#include "capture/captureblock.h"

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
    void periods_data()
    {
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<QList<int>>("counts");  // recorded at positions 1, 2, ...
        QTest::addColumn<QList<int>>("periods"); // what each returns
        QTest::newRow("average") << 60000 << QList<int>{100, 7} << QList<int>{600, 8571};
        QTest::newRow("first second") << 0 << QList<int>{5} << QList<int>{0};
        QTest::newRow("count 0 repeats the last")
            << 60000 << QList<int>{100, 0} << QList<int>{600, 600};
        QTest::newRow("65000 still counts")
            << 60000 << QList<int>{100, 65000} << QList<int>{600, 0};
        QTest::newRow("65001 sets the overflow")
            << 60000 << QList<int>{100, 65001, 10} << QList<int>{600, 600, 600};
    }
    void periods()
    {
        QFETCH(int, elapsed);
        QFETCH(QList<int>, counts);
        QFETCH(QList<int>, periods);
        PeriodTracker tracker;
        for (int i = 0; i < counts.size(); ++i)
            QCOMPARE(tracker.record(i + 1, quint16(counts[i]), elapsed), periods[i]);
    }

    void overflowLastsUntilStopReport()
    {
        PeriodTracker tracker;
        tracker.record(1, 65535, 1000);
        QVERIFY(tracker.overflow());
        QCOMPARE(tracker.record(1, 10, 60000), 0); // later blocks keep the frozen period
        tracker.clearOverflow();
        QCOMPARE(tracker.record(1, 10, 60000), 6000);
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
        QCOMPARE(v.data, (QStringList{"10  11", "  "}));
        QCOMPARE(v.frameLines, (QStringList{"N 1    0001    00    02    10  11        1000",
                                            "N 3    0003    00    00        1000"}));
    }

    void missingFramesComparePositions()
    {
        PeriodTracker tracker;
        // First block ever: only a count equal to the initial 0 is "unchanged".
        CaptureView v = decodeBlock(block({standard(1, 1, 0), standard(2, 1, 4)}), 28,
                                    IdMode::Standard11, tracker, 1000, true);
        QCOMPARE(v.frameLines.size(), 1);
        QVERIFY(v.frameLines[0].startsWith(QLatin1String("N 1 ")));

        decodeBlock(block({standard(1, 1, 5), standard(2, 1, 6), standard(3, 1, 7)}), 42,
                    IdMode::Standard11, tracker, 1000, true);
        v = decodeBlock(block({standard(1, 1, 5), standard(2, 1, 9), standard(3, 1, 7)}), 42,
                        IdMode::Standard11, tracker, 1000, true);
        QCOMPARE(v.numbers.size(), 3);
        QCOMPARE(v.frameLines.size(), 2);
        QVERIFY(v.frameLines[0].startsWith(QLatin1String("N 1 ")));
        QVERIFY(v.frameLines[1].startsWith(QLatin1String("N 3 ")));

        // A shorter block leaves position 3 as it was: it still compares with 7.
        decodeBlock(block({standard(1, 1, 8)}), 14, IdMode::Standard11, tracker, 1000, true);
        v = decodeBlock(block({standard(1, 1, 8), standard(2, 1, 1), standard(3, 1, 7)}), 42,
                        IdMode::Standard11, tracker, 1000, true);
        QCOMPARE(v.frameLines.size(), 2);
        QVERIFY(v.frameLines[1].startsWith(QLatin1String("N 3 ")));
    }
};

QTEST_APPLESS_MAIN(TestCapture)
#include "tst_capture.moc"
