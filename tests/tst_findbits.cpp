// Change counts, changed bits, the notch filter, the time line and the plot series store.
#include "capture/bytestats.h"
#include "capture/plotseries.h"

#include <QTest>

using namespace capture;

namespace {

using FrameKey = PeriodTracker::FrameKey;

// Third argument 0 means RTR 0, so the name of such a key is the bare identifier; key(false,
// 0x7E8, 1) gives "07E8 RTR 01" instead.
FrameKey standardKey(quint32 id)
{
    return PeriodTracker::key(false, id, 0);
}

constexpr qint64 Epoch = 1'765'000'000'000'000; // poll times are real epoch microseconds

// Rounding keeps the microsecond a test names: 1.000001 s has to become exactly 1000001, and a
// truncated product that came out just below that would miss the times expected in the CSV.
qint64 at(double seconds)
{
    return Epoch + qRound64(seconds * 1e6);
}

// A data block in a line: "<seconds> <id>:<hex data>[@<count>] ...". Without a
// count, each appearance of a frame counts one more reception.
struct Block
{
    // The two lists run in parallel: frames[i] is the key of records[i].
    qint64 time = 0;
    QList<FrameKey> frames;
    QList<FrameRecord> records;
};

// Holds the last reception count of each identifier between lines, so all lines of one test have
// to go through the same Script for the counts to carry on.
class Script
{
public:
    // The first word is the poll time, each later word one frame. The key is built with RTR 0, so
    // these lines cannot describe extended or remote frames.
    Block block(const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        Block b;
        b.time = at(words.first().toDouble());
        for (const QString &word : words.mid(1)) {
            const QStringList parts = word.split(u':');
            const QStringList dataAndCount = parts.at(1).split(u'@');
            const quint32 id = parts.at(0).toUInt(nullptr, 16);
            const QByteArray data = QByteArray::fromHex(dataAndCount.at(0).toLatin1());
            FrameRecord r;
            r.identifier = id;
            // "L12" is the one word that sets a length which its data does not have.
            // QByteArray::fromHex skips the L, so one byte 0x12 is stored while the length says
            // 12.
            r.length = quint8(dataAndCount.at(0) == QStringLiteral("L12") ? 12 : data.size());
            std::copy(data.cbegin(), data.cbegin() + std::min<qsizetype>(data.size(), 8),
                      r.data.begin());
            // A reference into the hash: a count given with @ is stored too, and later words
            // without one go on from it. A new identifier starts at 0, so its first frame gets
            // count 1.
            quint16 &count = m_counts[id];
            count = dataAndCount.size() > 1 ? quint16(dataAndCount.at(1).toUInt()) : count + 1;
            r.count = count;
            b.frames << standardKey(id);
            b.records << r;
        }
        return b;
    }

private:
    QHash<quint32, quint16> m_counts;
};

// Runs `steps` through `stats`: a block per line, "mark" takes the mark at the
// last poll, "clear" clears it.
void run(ByteStats &stats, const QStringList &steps)
{
    Script script;
    for (const QString &step : steps) {
        if (step == QStringLiteral("mark")) {
            stats.takeMark(stats.lastPoll());
        } else if (step == QStringLiteral("clear")) {
            stats.clearMark();
        } else {
            const Block b = script.block(step);
            stats.addBlock(b.time, b.frames, b.records);
        }
    }
}

// Splits a CSV text into rows of fields, dropping the quotes around quoted fields, so that tests
// compare contents and not the quoting.
QList<QStringList> csvRows(const QString &csv)
{
    QList<QStringList> rows;
    const QStringList lines = csv.split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        // The text after the last line end is empty and is not a row.
        if (line.isEmpty())
            continue;
        // The fields here hold no quotes but may hold a quoted comma.
        QStringList fields;
        QString field;
        bool quoted = false;
        for (const QChar c : line) {
            if (c == u'"')
                quoted = !quoted;
            else if (c == u',' && !quoted)
                fields << std::exchange(field, QString());
            else
                field += c;
        }
        // No comma follows the last field, so it is added here. An empty last cell, as in
        // "1765000000.100000,2,", thereby still gives a field.
        fields << field;
        rows << fields;
    }
    return rows;
}

} // namespace

// The ByteStats tests come first, then those of PlotSeries. Each one builds its own objects, so
// nothing carries over from one test or data row to the next.
class TestFindBits : public QObject
{
    Q_OBJECT
private slots:
    // Each check: "<id> <byte> <changes> <since mark> <bits> <bits since mark> <notch>",
    // the masks in hex, the notch with `window` seconds.
    void changesAndNotch_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<double>("window");
        QTest::addColumn<QStringList>("checks");

        // A rolling two-bit counter, a checksum whose bits all move, a switch
        // that is flipped once after the mark, and a frame that turns up after it.
        const QStringList bus{"0 100:005A 200:000000",         "1 100:01A5 200:000000",
                              "2 100:023C 200:000000",         "3 100:03C3 200:000000",
                              "4 100:000F 200:000000",         "mark",
                              "5 100:01F0 200:000000",         "6 100:0266 200:000008 300:1122",
                              "7 100:0399 200:000008 300:1122"};
        QTest::newRow("counter, checksum, switch, newcomer")
            << bus << 10.0
            << QStringList{"100 0 7 3 03 03 00", "100 1 7 3 FF FF 00", "200 2 1 1 08 08 08",
                           "200 0 0 0 00 00 00", "300 0 0 1 00 FF FF", "300 1 0 1 00 FF FF"};

        // Bit 08 goes up at 1 s and down at 5 s, with the mark at 4 s. A 10 s window before the
        // mark takes in the first flip, so the notch is empty; a 2 s window reaches back only to 2
        // s and leaves the bit in.
        const QStringList flippedBefore{"0 200:00", "1 200:08", "2 200:08", "3 200:08",
                                        "4 200:08", "mark",     "5 200:00"};
        QTest::newRow("a switch flipped within the window before the mark drops out")
            << flippedBefore << 10.0 << QStringList{"200 0 2 1 08 08 00"};
        QTest::newRow("and stays when the flip lies before the window")
            << flippedBefore << 2.0 << QStringList{"200 0 2 1 08 08 08"};
        // The change from 00 to 01 falls on the very poll at which the mark is taken, so only 01
        // to 03 counts since it: bits 03 overall, 02 since the mark. A window of 0 s filters
        // nothing out of that.
        QTest::newRow("the mark's own poll lies before the mark")
            << QStringList{"0 200:00", "1 200:00", "2 200:01", "mark", "3 200:03"} << 0.0
            << QStringList{"200 0 2 1 03 02 02"};

        // Frame 200 is missing from the poll at 2 s and comes back with the same byte, so its
        // absence must not count as a change either way.
        QTest::newRow("first sight is no change, nor a frame that leaves and returns")
            << QStringList{"0 100:11", "1 100:11 200:22", "2 100:11", "3 100:11 200:22"} << 10.0
            << QStringList{"100 0 0 0 00 00 00", "200 0 0 0 00 00 00"};
        QTest::newRow("without a mark nothing counts since it")
            << QStringList{"0 100:00", "1 100:01"} << 10.0 << QStringList{"100 0 1 0 01 00 00"};
        // The change at 1 s came after the mark, yet its since-mark values go back to zero on
        // clearing, and the change at 2 s no longer adds to them. The overall count keeps both: 01
        // and 02 make bits 03.
        QTest::newRow("a cleared mark forgets what changed after it")
            << QStringList{"0 100:00", "mark", "1 100:01", "clear", "2 100:03"} << 10.0
            << QStringList{"100 0 2 0 03 00 00"};
        // A byte that enters the data changed, every bit; one that leaves does not.
        QTest::newRow("length grows and shrinks")
            << QStringList{"0 100:0102", "1 100:01", "mark", "2 100:0102", "3 100:0103"} << 10.0
            << QStringList{"100 0 0 0 00 00 00", "100 1 2 2 FF FF FF"};
        // The middle record says length 12, so its byte 0 counts as gone, which is no change. The
        // return at 2 s is a byte entering the data: one change with all bits, although the value
        // is 01 as before.
        QTest::newRow("a length above 8 holds no data")
            << QStringList{"0 100:01", "1 100:L12", "2 100:01"} << 10.0
            << QStringList{"100 0 1 0 FF 00 00"};
    }
    void changesAndNotch()
    {
        QFETCH(QStringList, steps);
        QFETCH(double, window);
        QFETCH(QStringList, checks);
        ByteStats stats;
        run(stats, steps);
        for (const QString &check : checks) {
            const QStringList w = check.split(u' ');
            const FrameKey key = standardKey(w[0].toUInt(nullptr, 16));
            const int byte = w[1].toInt();
            const ByteStats::Frame *frame = stats.frame(key);
            // A null frame means that the key was never seen. Stopping here names the check and
            // keeps the next line from reading through a null pointer.
            QVERIFY2(frame, qPrintable(check));
            const ByteStats::Byte &b = frame->bytes[size_t(byte)];
            // The result is put back into the form of the check, so a failure shows all the
            // numbers side by side. Identifier and byte are copied from the check itself; only the
            // last five fields come from the statistics.
            const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                                    .arg(w[0], w[1])
                                    .arg(b.changes)
                                    .arg(b.changesSinceMark)
                                    .arg(hexPair(b.bits), hexPair(b.bitsSinceMark),
                                         hexPair(stats.notchBits(key, byte, qint64(window * 1e6))));
            QCOMPARE(got, check);
        }
    }

    // The window before the mark can be no longer than the time already polled. With polls at 0 s
    // and 3 s and the mark at 3 s, 10 s is cut to 3 s while 2 s fits.
    void notchWindowIsBoundedBySearch()
    {
        ByteStats stats;
        QCOMPARE(stats.windowSeen(10'000'000), 0);
        run(stats, {"0 100:00", "3 100:00", "mark"});
        QCOMPARE(stats.windowSeen(10'000'000), 3'000'000);
        QCOMPARE(stats.windowSeen(2'000'000), 2'000'000);
        // A new search drops the mark along with the frames.
        stats.newSearch();
        QVERIFY(!stats.hasMark());
        QVERIFY(stats.frames().isEmpty());
    }

    // The first block only sets the starting values. The second gives two changes at the same
    // time, the third one change in frame 100 and one for the newcomer 300, four in all.
    void timeLineInOrderAndReadBack()
    {
        ByteStats stats;
        run(stats,
            {"0.5 100:0000 200:00", "1.000001 100:0100 200:01", "mark", "2 100:0105 300:AB"});
        const auto &changes = stats.changes();
        QCOMPARE(changes.size(), size_t(4));
        for (size_t i = 1; i < changes.size(); ++i)
            QVERIFY(changes[i - 1].time <= changes[i].time);

        const QList<QStringList> all = csvRows(stats.changesCsv());
        QCOMPARE(all.value(0), (QStringList{"poll_time_s", "frame", "byte", "old", "new", "bits"}));
        // The header and the four changes.
        QCOMPARE(all.size(), 5);
        QCOMPARE(all[1], (QStringList{"1765000001.000001", "0100", "0", "00", "01", "00000001"}));
        QCOMPARE(all[2], (QStringList{"1765000001.000001", "0200", "0", "00", "01", "00000001"}));
        QCOMPARE(all[3], (QStringList{"1765000002.000000", "0100", "1", "00", "05", "00000101"}));
        // The newcomer after the mark: no old value.
        QCOMPARE(all[4], (QStringList{"1765000002.000000", "0300", "0", "", "AB", "11111111"}));

        // With a list of keys the export keeps the header and the changes of those frames only,
        // here the single one of frame 200.
        const QList<QStringList> shown = csvRows(stats.changesCsv({standardKey(0x200)}));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1][1], QStringLiteral("0200"));
    }

    // The time line is bounded, but the counts per byte are not cut along with it.
    void timeLineDropsOldest()
    {
        ByteStats stats;
        const FrameKey key = standardKey(0x100);
        FrameRecord r;
        r.identifier = 0x100;
        r.length = 1;
        // The first poll is a first sight and gives no change, so this makes MaxChanges + 10
        // changes, 10 too many. Those of polls 1 to 10 go, and the oldest one left is that of poll
        // 11, at 0.55 s.
        const int polls = ByteStats::MaxChanges + 11;
        for (int i = 0; i < polls; ++i) {
            r.data[0] = quint8(i);
            r.count = quint16(i + 1);
            stats.addBlock(at(i * 0.05), {key}, {r});
        }
        QCOMPARE(stats.changes().size(), size_t(ByteStats::MaxChanges));
        QCOMPARE(stats.droppedChanges(), 10);
        QCOMPARE(stats.changes().front().time, at(11 * 0.05));
        // Changes dropped from the time line still count here.
        QCOMPARE(stats.frame(key)->bytes[0].changes, polls - 1);
    }

    // Standard identifiers take four digits, extended ones eight, and the RTR byte is named only
    // when it is not 0.
    void frameNames_data()
    {
        QTest::addColumn<FrameKey>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("standard") << PeriodTracker::key(false, 0x7E8, 0) << "07E8";
        QTest::newRow("extended") << PeriodTracker::key(true, 0x18DAF110, 0) << "18DAF110";
        QTest::newRow("rtr") << PeriodTracker::key(false, 0x7E8, 1) << "07E8 RTR 01";
    }
    void frameNames()
    {
        QFETCH(FrameKey, key);
        QFETCH(QString, name);
        QCOMPARE(ByteStats::frameName(key), name);
    }

    // Samples are taken where the frame's count moved; a stop leaves a gap.
    void plotSamples()
    {
        PlotSeries plot;
        // An empty third member plots the whole byte; with a field in its place the series plots
        // the scaled field and takes its name from it.
        const int byte = plot.addSeries({standardKey(0x100), 0, {}});
        BitField field;
        // Bit 12 is the low bit of the upper half of byte 1. In the data 05F0 that half is F, so
        // the sample is 0.5 * 15 - 1 = 6.5; in 0810 it is 1 and gives -0.5.
        field.startBit = 12;
        field.length = 4;
        field.factor = 0.5;
        field.offset = -1;
        const int bits = plot.addSeries({standardKey(0x100), 0, field});
        const int other = plot.addSeries({standardKey(0x200), 3, {}});
        QCOMPARE(plot.name(byte), QStringLiteral("0100 byte 0"));
        QCOMPARE(plot.name(bits), QStringLiteral("0100 12|4@1+ (0.5,-1)"));

        Script script;
        for (const char *line :
             {"0 100:05F0@1 200:01", "1 100:05F0@1", "2 100:05F0@2", "3 100:0730@3 200:01@1"}) {
            const Block b = script.block(QString::fromLatin1(line));
            plot.addBlock(b.time, b.frames, b.records);
        }
        // The stop adds one gap sample a microsecond after the last one, at(3) + 1, so the curve
        // is not joined across the pause and the times still rise.
        plot.stop();
        const Block again = script.block(QStringLiteral("10 100:0810@1"));
        plot.addBlock(again.time, again.frames, again.records);

        const auto t = plot.times(byte);
        const auto v = plot.values(byte);
        // The poll at 1 s is missing because the count stayed at 1. The one at 2 s is there
        // although the value stayed at 5, because the count moved to 2.
        QCOMPARE(std::vector<qint64>(t.begin(), t.end()),
                 (std::vector<qint64>{at(0), at(2), at(3), at(3) + 1, at(10)}));
        QCOMPARE(v[0], 5.0);
        QCOMPARE(v[1], 5.0);
        QCOMPARE(v[2], 7.0);
        QVERIFY(PlotSeries::isGap(v[3]));
        QCOMPARE(v[4], 8.0);
        QCOMPARE(plot.values(bits)[0], 0.5 * 15 - 1);
        QCOMPARE(plot.values(bits)[4], 0.5 * 1 - 1);
        // Byte 3 of a one-byte frame: nothing to plot, not even a gap.
        QCOMPARE(plot.times(other).size(), size_t(0));

        // The samples go, but the three series stay and their numbers remain in use.
        plot.newSearch();
        QCOMPARE(plot.count(), 3);
        QCOMPARE(plot.times(byte).size(), size_t(0));
    }

    // With the count standing at 65100 a moved count can no longer show a new reception. Only a
    // new value gives a sample then: the poll at 1 s repeats 01 and is left out, the one at 2 s
    // brings 02.
    void plotSaturatedCountsOnlyOnNewValues()
    {
        PlotSeries plot;
        const int s = plot.addSeries({standardKey(0x100), 0, {}});
        Script script;
        for (const char *line : {"0 100:01@65100", "1 100:01@65100", "2 100:02@65100"}) {
            const Block b = script.block(QString::fromLatin1(line));
            plot.addBlock(b.time, b.frames, b.records);
        }
        const auto t = plot.times(s);
        QCOMPARE(std::vector<qint64>(t.begin(), t.end()), (std::vector<qint64>{at(0), at(2)}));
    }

    void plotLimitDropsOldest()
    {
        PlotSeries plot;
        const int s = plot.addSeries({standardKey(0x100), 0, {}});
        FrameRecord r;
        r.identifier = 0x100;
        r.length = 1;
        // Each poll moves the count and so gives a sample, also when the 16-bit count wraps. The
        // first 2000 are dropped, which leaves poll 2000, 100 s after the start, as the oldest.
        const int polls = PlotSeries::MaxSamples + 2000;
        for (int i = 0; i < polls; ++i) {
            r.data[0] = quint8(i);
            r.count = quint16(i + 1);
            // Widened before the multiplication, since an int product would overflow from i =
            // 42950 on.
            plot.addBlock(Epoch + qint64(i) * 50'000, {standardKey(0x100)}, {r});
        }
        QCOMPARE(plot.times(s).size(), size_t(PlotSeries::MaxSamples));
        QCOMPARE(plot.dropped(s), 2000);
        QCOMPARE(plot.times(s).front(), Epoch + 2000 * 50'000);
        QCOMPARE(plot.values(s).back(), double(quint8(polls - 1)));
    }

    // Series sampled at different times share one table: a row for each time at which one of them
    // has a sample, and an empty cell for the other. Values are decimal, so byte 0B reads 11.
    void plotCsvReadBack()
    {
        PlotSeries plot;
        plot.addSeries({standardKey(0x100), 0, {}});
        plot.addSeries({standardKey(0x200), 1, {}});
        Script script;
        for (const char *line : {"0 100:01 200:0A0B", "0.05 200:0A0C", "0.1 100:02"}) {
            const Block b = script.block(QString::fromLatin1(line));
            plot.addBlock(b.time, b.frames, b.records);
        }
        // The stop must not add a row of its own to the export.
        plot.stop();
        const QList<QStringList> rows = csvRows(plot.csv());
        QCOMPARE(rows, (QList<QStringList>{{"poll_time_s", "0100 byte 0", "0200 byte 1"},
                                           {"1765000000.000000", "1", "11"},
                                           {"1765000000.050000", "", "12"},
                                           {"1765000000.100000", "2", ""}}));
    }
};

// Runs with a QCoreApplication and without a GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFindBits)
#include "tst_findbits.moc"
