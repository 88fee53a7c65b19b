// Recordings of a search: which polls give lines, each format's bytes, and other readers reading
// them.
#include "record/recorder.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ptypeers.h"
#include "replay.h"
#include "testfiles.h"
#include "testpaths.h"

#include <map>

using capture::FrameRecord;
using capture::IdMode;
using record::Format;
using record::Recorder;

namespace {

// 2025-12-16 10:20:30.123456 UTC
constexpr qint64 T0 = 1765880430123456;

// Builds one capture record. The length is taken as given and not derived from the data, so a case
// can ask for length 9, or for length 0 with bytes present. Data past the eighth byte is dropped.
FrameRecord rec(quint32 id, quint16 count, quint8 length = 2, QList<quint8> data = {0x11, 0x22},
                quint8 rtr = 0)
{
    FrameRecord r;
    r.identifier = id;
    r.rtr = rtr;
    r.length = length;
    for (int i = 0; i < data.size() && i < 8; ++i)
        r.data[i] = data[i];
    r.count = count;
    return r;
}

// One capture poll as the recorder gets it, 50 ms after the one before.
struct Poll
{
    QList<FrameRecord> records;
    bool newSearch = false; // a search started just before this poll
};
using Polls = QList<Poll>;

// Plays the polls through a recorder into memory and returns the bytes. A failure comes back as
// text in their place, so the caller's comparison fails and shows the reason. Passing a recorder
// lets the caller read its counters afterwards.
QByteArray recording(Format format, const Polls &polls, IdMode mode, Recorder *recorder = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Recorder own;
    Recorder &r = recorder ? *recorder : own;
    if (!r.begin(format, &buffer, T0))
        return "begin failed: " + r.errorString().toUtf8();
    qint64 t = T0;
    for (const Poll &poll : polls) {
        // Stepped before the poll is added, so the first poll is at T0 + 50 ms, not at T0.
        t += 50000;
        // Has to precede addPoll(), so that this poll's counts are compared with nothing from the
        // search before.
        if (poll.newSearch)
            r.restartSearch();
        if (!r.addPoll(t, poll.records, mode))
            return "poll failed: " + r.errorString().toUtf8();
    }
    // Must come before the bytes are taken: the ASC trailer can be written only once no more polls
    // follow.
    r.end();
    return buffer.data();
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// A search with standard and remote frames, a frame that stops coming, one that starts later.
Polls scriptedSearch()
{
    Polls polls;
    // The count of 123 rises at each of the 12 polls and its first and last data bytes change with
    // it, giving 12 lines.
    for (int i = 0; i < 12; ++i) {
        Poll p;
        p.records << rec(0x123, quint16(1 + i), 8,
                         {quint8(i), 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, quint8(0x80 + i)});
        // Counts run 0, 2, 4, 6, 8 and then stay at 8, so this frame gives lines at i = 1 to 4 and
        // none after.
        p.records << rec(0x7FF, quint16(qMin(i, 4) * 2), 1, {quint8(0xA0 + qMin(i, 4))});
        // A remote frame whose count rises at i = 3, 6 and 9: three lines, with polls between them
        // that give none.
        p.records << rec(0x100, quint16(i / 3), 3, {}, 1);
        // Absent from the first five polls, then counts 1 to 7: seven lines without data.
        if (i >= 5)
            p.records << rec(0x001, quint16(i - 4), 0, {});
        polls << p;
    }
    return polls;
}

// What a reader should find: the frames of the CSV recording of the same polls.
struct Frame
{
    // Microseconds since 1970 in UTC, the same scale as T0.
    qint64 timeUs = 0;
    quint32 id = 0;
    bool extended = false;
    bool remote = false;
    int length = 0;
    // Hex digits without spaces; empty for remote frames and for length 0.
    QString data;

    bool operator==(const Frame &) const = default;
};

// Turns a CSV recording into the frames that other readers are compared with. The count and
// receptions columns are left unread, as Frame has no place for them.
QList<Frame> framesOfCsv(const QByteArray &csv)
{
    QList<Frame> frames;
    QList<QByteArray> lines = csv.split('\n');
    lines.removeFirst(); // the header
    for (const QByteArray &line : lines) {
        // The recording ends with a line feed, so the split leaves an empty last piece.
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(',');
        Frame frame;
        const QList<QByteArray> time = f[0].split('.');
        // Works because the fraction is padded to six digits: 1765880430.173456 becomes
        // 1765880430173456. A shorter fraction would be read as too few microseconds.
        frame.timeUs = time[0].toLongLong() * 1000000 + time[1].toLongLong();
        frame.id = f[1].toUInt(nullptr, 16);
        frame.extended = f[2] == "1";
        // RTR is a byte shown in hex, and any value but 00 marks a remote frame, FF as well as 01.
        frame.remote = f[3] != "00";
        frame.length = f[4].toInt();
        frame.data = QString::fromLatin1(f[5]).remove(u' ');
        frames << frame;
    }
    return frames;
}

// How QCOMPARE shows a frame that differs.
char *toString(const Frame &f)
{
    // Qt Test frees the returned text with delete[], so it must be a copy made by qstrdup, not a
    // pointer into the temporary byte array.
    return qstrdup(QStringLiteral("%1 %2%3 %4 %5 %6")
                       .arg(f.timeUs)
                       .arg(f.id, 0, 16)
                       .arg(f.extended ? "x" : "")
                       .arg(f.remote ? "R" : "d")
                       .arg(f.length)
                       .arg(f.data)
                       .toUtf8()
                       .constData());
}

// Gives a replayed record as text, so that lists of them can be compared and a difference read. It
// shows the whole data array, including bytes past the length, so those must match too.
QString describe(const va::Record &r)
{
    return QStringLiteral("%1 rtr %2 len %3 data %4 count %5")
        .arg(r.id, 0, 16)
        .arg(r.rtr)
        .arg(r.len)
        .arg(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(r.data.data()), qsizetype(r.data.size()))
                .toHex()))
        .arg(r.count);
}

// A file that takes only so many bytes, then fails as a full disk does: part of a write
// goes in, the rest is refused.
class FillingFile : public QFile
{
public:
    FillingFile(const QString &path, qint64 room) : QFile(path), m_room(room) {}

protected:
    // With room for 10 bytes, a first write of 8 succeeds and leaves 2; a second write of 8 stores
    // 2 and returns -1. From then on the room is 0 and a write of one byte or more fails. The
    // caller is thus told of failure although part of its data is in the file.
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 n = qMin(len, m_room);
        m_room -= n;
        if (n > 0)
            QFile::writeData(data, n);
        // The recorder's own message is expected to end with this text.
        if (n < len)
            setErrorString(QStringLiteral("No space left on device"));
        return n < len ? -1 : n;
    }

private:
    qint64 m_room;
};

} // namespace

Q_DECLARE_METATYPE(Polls)

class TestRecord : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Puts the bytes in the test's temporary folder and returns the path. Callers check for an
    // empty path before going on.
    QString write(const QString &name, const QByteArray &bytes)
    {
        return writeTestFile(dir, name, bytes);
    }

private slots:
    // Qt Test runs this before the other slots, so the zone is set before a recording is made or a
    // child process inherits it. The sign in TZ is reversed: -5:30 means ahead of UTC, so 10:20:30
    // UTC is 15:50:30 here.
    void initTestCase()
    {
        // A zone half an hour off UTC, so that ASC's local start time shows; python-can,
        // started from here, reads the trace in the same zone.
        qputenv("TZ", "IST-5:30");
        QVERIFY(dir.isValid());
    }

    void formatNames_data();
    void formatNames();
    void linesOfPolls_data();
    void linesOfPolls();
    void formatBytes_data();
    void formatBytes();
    void pythonCanReadsRecordings_data();
    void pythonCanReadsRecordings();
    void virtualAdapterReplaysRecordings_data();
    void virtualAdapterReplaysRecordings();
    void failedWriteLeavesWholeLines_data();
    void failedWriteLeavesWholeLines();
    void unwritableFileIsReported_data();
    void unwritableFileIsReported();
};

void TestRecord::formatNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format"); // -1: none

    QTest::newRow("candump") << "candump" << int(Format::Candump);
    QTest::newRow("asc") << "asc" << int(Format::Asc);
    QTest::newRow("csv") << "csv" << int(Format::Csv);
    // Names are matched by exact case, so this one is unknown although "csv" is a format.
    QTest::newRow("upper case") << "CSV" << -1;
    QTest::newRow("suffix") << "log" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestRecord::formatNames()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    const auto parsed = record::formatFromName(name);
    // An empty result is turned into -1, which stands for no format in the rows.
    QCOMPARE(parsed ? int(*parsed) : -1, format);
    if (parsed)
        QCOMPARE(record::formatName(*parsed), name);
}

void TestRecord::linesOfPolls_data()
{
    QTest::addColumn<Polls>("polls");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QStringList>("lines"); // CSV, which shows the count and the receptions
    QTest::addColumn<int>("leftOut");

    // Time of a poll as CSV writes it, counting polls from 1: at(1) is T0 + 50000 us,
    // 1765880430.173456. The microseconds are padded with zeros to six digits.
    const auto at = [](int poll) {
        const qint64 us = T0 + poll * 50000;
        return QStringLiteral("%1.%2").arg(us / 1000000).arg(us % 1000000, 6, 10, QChar(u'0'));
    };
    // The rest of a line holds identifier, extended, RTR, length, data, count and receptions, in
    // that order.
    const auto line = [&](int poll, const QString &rest) { return at(poll) + u',' + rest; };

    QTest::newRow("first sight stands for its whole count")
        << Polls{{{rec(0x123, 5)}}} << false << QStringList{line(1, "123,0,00,2,11 22,5,5")} << 0;
    // From 5 to 8 is 3 receptions, written with the data of that poll. The third poll has other
    // data but the same count, and below the ceiling that gives no line.
    QTest::newRow("a rise, then none")
        << Polls{{{rec(0x123, 5)}}, {{rec(0x123, 8, 2, {0x33, 0x44})}}, {{rec(0x123, 8)}}} << false
        << QStringList{line(1, "123,0,00,2,11 22,5,5"), line(2, "123,0,00,2,33 44,8,3")} << 0;
    QTest::newRow("count 0 is no reception")
        << Polls{{{rec(0x10, 0)}}, {{rec(0x10, 0)}}, {{rec(0x10, 2)}}} << false
        << QStringList{line(3, "010,0,00,2,11 22,2,2")} << 0;
    QTest::newRow("only the frames that rose")
        << Polls{{{rec(0x1, 1), rec(0x2, 1)}}, {{rec(0x1, 1), rec(0x2, 4)}}} << false
        << QStringList{line(1, "001,0,00,2,11 22,1,1"), line(1, "002,0,00,2,11 22,1,1"),
                       line(2, "002,0,00,2,11 22,4,3")}
        << 0;
    QTest::newRow("29-bit") << Polls{{{rec(0x18DAF110, 300, 8, {1, 2, 3, 4, 5, 6, 7, 8})}}} << true
                            << QStringList{line(1,
                                                "18DAF110,1,00,8,01 02 03 04 05 06 07 08,300,300")}
                            << 0;
    // The bytes handed in are dropped while the length 4 stays, and RTR is written as the byte it
    // is, here FF.
    QTest::newRow("remote frames carry no data")
        << Polls{{{rec(0x7E8, 1, 4, {1, 2, 3, 4}, 1), rec(0x7E9, 1, 0, {}, 0xFF)}}} << false
        << QStringList{line(1, "7E8,0,01,4,,1,1"), line(1, "7E9,0,FF,0,,1,1")} << 0;
    QTest::newRow("length 0") << Polls{{{rec(0x7E8, 2, 0, {9, 9})}}} << false
                              << QStringList{line(1, "7E8,0,00,0,,2,2")} << 0;
    // The remote frame rises from 1 to 2 while the data frame with the same identifier stays at 1.
    // Tracked by identifier alone, the two would be compared with each other's counts.
    QTest::newRow("RTR tells frames apart")
        << Polls{{{rec(0x5, 1), rec(0x5, 1, 2, {}, 1)}}, {{rec(0x5, 1), rec(0x5, 2, 2, {}, 1)}}}
        << false
        << QStringList{line(1, "005,0,00,2,11 22,1,1"), line(1, "005,0,01,2,,1,1"),
                       line(2, "005,0,01,2,,2,1")}
        << 0;
    QTest::newRow("above 65000 the rise is still exact")
        << Polls{{{rec(0x1, 65000)}}, {{rec(0x1, 65400)}}, {{rec(0x1, 65534)}}} << false
        << QStringList{line(1, "001,0,00,2,11 22,65000,65000"),
                       line(2, "001,0,00,2,11 22,65400,400"), line(3, "001,0,00,2,11 22,65534,134")}
        << 0;
    // 65535 is the most a 16-bit count can hold, so from there the true number of receptions is
    // unknown and that column stays empty. Since the count can no longer rise, a change of data,
    // 22 to 23, is what shows a new reception; the repeats at polls 3 and 5 give no line.
    QTest::newRow("at the ceiling only new data counts")
        << Polls{{{rec(0x1, 65530)}},
                 {{rec(0x1, 65535)}},
                 {{rec(0x1, 65535)}},
                 {{rec(0x1, 65535, 2, {0x11, 0x23})}},
                 {{rec(0x1, 65535, 2, {0x11, 0x23})}}}
        << false
        << QStringList{line(1, "001,0,00,2,11 22,65530,65530"), line(2, "001,0,00,2,11 22,65535,"),
                       line(4, "001,0,00,2,11 23,65535,")}
        << 0;
    QTest::newRow("seen first at the ceiling")
        << Polls{{{rec(0x1, 65535)}}} << false << QStringList{line(1, "001,0,00,2,11 22,65535,")}
        << 0;
    // A fall from 900 to 3 means that counting began again, so all 3 are new receptions. The
    // difference of the two would be negative.
    QTest::newRow("a count started afresh")
        << Polls{{{rec(0x1, 900)}}, {{rec(0x1, 3)}}, {{rec(0x1, 3)}}} << false
        << QStringList{line(1, "001,0,00,2,11 22,900,900"), line(2, "001,0,00,2,11 22,3,3")} << 0;
    // The count is 5 both times, so without the restart the second poll would give no line.
    QTest::newRow("a new search sees everything afresh")
        << Polls{{{rec(0x1, 5)}}, {{rec(0x1, 5)}, true}} << false
        << QStringList{line(1, "001,0,00,2,11 22,5,5"), line(2, "001,0,00,2,11 22,5,5")} << 0;
    // 800 is above the 11-bit limit 7FF, and a length of 9 is above 8. The first poll leaves out
    // both; in the second, 800 rises again and the other does not, which makes 3.
    QTest::newRow("frames no format holds are left out")
        << Polls{{{rec(0x800, 1), rec(0x1, 1, 9), rec(0x2, 1)}}, {{rec(0x800, 2), rec(0x1, 1, 9)}}}
        << false << QStringList{line(1, "002,0,00,2,11 22,1,1")} << 3;
    // One above the 29-bit limit is left out and the limit itself is written.
    QTest::newRow("29-bit identifiers above 1FFFFFFF are left out")
        << Polls{{{rec(0x20000000, 1), rec(0x1FFFFFFF, 1)}}} << true
        << QStringList{line(1, "1FFFFFFF,1,00,2,11 22,1,1")} << 1;
}

void TestRecord::linesOfPolls()
{
    QFETCH(Polls, polls);
    QFETCH(bool, extended);
    QFETCH(QStringList, lines);
    QFETCH(int, leftOut);

    Recorder recorder;
    // The recorder is passed in because its counters are checked below, after the recording has
    // ended.
    const QByteArray csv = recording(Format::Csv, polls,
                                     extended ? IdMode::Extended29 : IdMode::Standard11, &recorder);
    QStringList written = text(csv).split(u'\n');
    QCOMPARE(written.takeFirst(), "time,identifier,extended,rtr,length,data,count,receptions");
    QCOMPARE(written.takeLast(), QString()); // the last line is ended
    QCOMPARE(written, lines);
    // The header is not counted as a line here, though its bytes are part of bytesWritten().
    QCOMPARE(recorder.linesWritten(), lines.size());
    QCOMPARE(recorder.bytesWritten(), csv.size());
    QCOMPARE(recorder.linesLeftOut(), leftOut);
    // Measured from T0 to the last poll, whether or not that poll gave a line.
    QCOMPARE(recorder.elapsedUs(), polls.size() * 50000);
}

void TestRecord::formatBytes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("expected");

    // Two polls, the second 0.1 s after the first; T0 is 15:50:30.123 in the test's zone.
    QTest::newRow("candump, 11-bit") << int(Format::Candump) << false
                                     << "(1765880430.173456) can0 123#1122334455667788\n"
                                        "(1765880430.173456) can0 7E8#R4\n"
                                        "(1765880430.173456) can0 001#\n"
                                        "(1765880430.223456) can0 123#0022334455667788\n"
                                        "(1765880430.223456) can0 7E9#R\n";
    // Eight digits are how this format marks a 29-bit identifier, so even 1 is padded to 00000001.
    // A remote frame has its length after the R, and a length of 0 leaves a bare R.
    QTest::newRow("candump, 29-bit") << int(Format::Candump) << true
                                     << "(1765880430.173456) can0 00000123#1122334455667788\n"
                                        "(1765880430.173456) can0 000007E8#R4\n"
                                        "(1765880430.173456) can0 00000001#\n"
                                        "(1765880430.223456) can0 00000123#0022334455667788\n"
                                        "(1765880430.223456) can0 000007E9#R\n";
    // ASC gives its start to the millisecond, and the frame times count from that rounded start:
    // .173456 less .123 is 0.050456, not 0.050000. A reader adding the two gets the exact poll
    // time back. The receptions go into comment lines, the one at the ceiling as unknown.
    QTest::newRow("ASC, 11-bit")
        << int(Format::Asc) << false
        << "date Tue Dec 16 03:50:30.123 pm 2025\n"
           "base hex  timestamps absolute\n"
           "// the times are poll times: each frame is written at the poll that found it "
           "received again, with its latest data\n"
           "no internal events logged\n"
           "Begin Triggerblock Tue Dec 16 03:50:30.123 pm 2025\n"
           "   0.050456 1  123             Rx   d 8 11 22 33 44 55 66 77 88\n"
           "// receptions 4\n"
           "   0.050456 1  7E8             Rx   r 4\n"
           "// receptions 1\n"
           "   0.050456 1  1               Rx   d 0\n"
           "// receptions 65534\n"
           "   0.100456 1  123             Rx   d 8 00 22 33 44 55 66 77 88\n"
           "// receptions 2\n"
           "   0.100456 1  7E9             Rx   r 0\n"
           "// receptions unknown\n"
           "End TriggerBlock\n";
    // The same polls, with 29-bit identifiers marked by an x after the digits.
    QTest::newRow("ASC, 29-bit")
        << int(Format::Asc) << true
        << "date Tue Dec 16 03:50:30.123 pm 2025\n"
           "base hex  timestamps absolute\n"
           "// the times are poll times: each frame is written at the poll that found it "
           "received again, with its latest data\n"
           "no internal events logged\n"
           "Begin Triggerblock Tue Dec 16 03:50:30.123 pm 2025\n"
           "   0.050456 1  123x            Rx   d 8 11 22 33 44 55 66 77 88\n"
           "// receptions 4\n"
           "   0.050456 1  7E8x            Rx   r 4\n"
           "// receptions 1\n"
           "   0.050456 1  1x              Rx   d 0\n"
           "// receptions 65534\n"
           "   0.100456 1  123x            Rx   d 8 00 22 33 44 55 66 77 88\n"
           "// receptions 2\n"
           "   0.100456 1  7E9x            Rx   r 0\n"
           "// receptions unknown\n"
           "End TriggerBlock\n";
    // The count of 123 goes from 4 to 6, hence 2 receptions in the last column. 65534 is still an
    // exact count; at 65535 the column is empty.
    QTest::newRow("CSV, 11-bit") << int(Format::Csv) << false
                                 << "time,identifier,extended,rtr,length,data,count,receptions\n"
                                    "1765880430.173456,123,0,00,8,11 22 33 44 55 66 77 88,4,4\n"
                                    "1765880430.173456,7E8,0,01,4,,1,1\n"
                                    "1765880430.173456,001,0,00,0,,65534,65534\n"
                                    "1765880430.223456,123,0,00,8,00 22 33 44 55 66 77 88,6,2\n"
                                    "1765880430.223456,7E9,0,01,0,,65535,\n";
    QTest::newRow("CSV, 29-bit")
        << int(Format::Csv) << true
        << "time,identifier,extended,rtr,length,data,count,receptions\n"
           "1765880430.173456,00000123,1,00,8,11 22 33 44 55 66 77 88,4,4\n"
           "1765880430.173456,000007E8,1,01,4,,1,1\n"
           "1765880430.173456,00000001,1,00,0,,65534,65534\n"
           "1765880430.223456,00000123,1,00,8,00 22 33 44 55 66 77 88,6,2\n"
           "1765880430.223456,000007E9,1,01,0,,65535,\n";
}

void TestRecord::formatBytes()
{
    QFETCH(int, format);
    QFETCH(bool, extended);
    QFETCH(QString, expected);

    const QList<quint8> bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The second poll changes the first byte and raises the count of 123. 7E8 and 001 come again
    // with the same counts and must give no second line; 7E9 is seen first at the ceiling.
    QList<quint8> changed = bytes;
    changed[0] = 0;
    const Polls polls{
        {{rec(0x123, 4, 8, bytes), rec(0x7E8, 1, 4, {1, 2, 3, 4}, 1), rec(0x001, 65534, 0, {})}},
        {{rec(0x123, 6, 8, changed), rec(0x7E8, 1, 4, {1, 2, 3, 4}, 1), rec(0x001, 65534, 0, {}),
          rec(0x7E9, 65535, 0, {}, 1)}}};
    const QByteArray written =
        recording(Format(format), polls, extended ? IdMode::Extended29 : IdMode::Standard11);
    QCOMPARE(text(written), expected);
}

// CSV has no row, since the CSV recording of the same polls provides the expected frames.
void TestRecord::pythonCanReadsRecordings_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("extended");

    QTest::newRow("candump, 11-bit") << int(Format::Candump) << false;
    QTest::newRow("candump, 29-bit") << int(Format::Candump) << true;
    QTest::newRow("ASC, 11-bit") << int(Format::Asc) << false;
    QTest::newRow("ASC, 29-bit") << int(Format::Asc) << true;
}

void TestRecord::pythonCanReadsRecordings()
{
    QFETCH(int, format);
    QFETCH(bool, extended);

    const IdMode mode = extended ? IdMode::Extended29 : IdMode::Standard11;
    const QList<Frame> expected = framesOfCsv(recording(Format::Csv, scriptedSearch(), mode));
    // The scripted search gives 12 + 4 + 3 + 7 = 26 lines. The check keeps a failed or nearly
    // empty recording from matching an equally empty reading.
    QVERIFY(expected.size() > 20);
    // Format and identifier width are in the name, so that no row overwrites the file of another.
    const QString path = write(QStringLiteral("python-%1-%2").arg(format).arg(extended),
                               recording(Format(format), scriptedSearch(), mode));
    QVERIFY(!path.isEmpty());

    QProcess python;
    python.start(testpaths::python3(), {testpaths::recordReference(), path});
    // Also false when the interpreter could not be started, so the exit code is looked at only
    // after a real run.
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QList<Frame> read;
    for (const QJsonValue v : QJsonDocument::fromJson(python.readAllStandardOutput())
                                  .object()[QLatin1String("frames")]
                                  .toArray()) {
        // Values go in by position and have to follow the order of Frame's members. The time needs
        // toInteger(), as microseconds since 1970 are far beyond 32 bits.
        read << Frame{
            v[QLatin1String("time_us")].toInteger(), quint32(v[QLatin1String("id")].toInteger()),
            v[QLatin1String("extended")].toBool(),   v[QLatin1String("remote")].toBool(),
            v[QLatin1String("dlc")].toInt(),         v[QLatin1String("data")].toString()};
    }
    // Whole lists are compared, so the order of the frames and their times to the microsecond must
    // survive the format.
    QCOMPARE(read, expected);
}

void TestRecord::virtualAdapterReplaysRecordings_data()
{
    // Both readers get the same four recordings; a row added there is run here too.
    pythonCanReadsRecordings_data();
}

void TestRecord::virtualAdapterReplaysRecordings()
{
    QFETCH(int, format);
    QFETCH(bool, extended);

    const IdMode mode = extended ? IdMode::Extended29 : IdMode::Standard11;
    const QList<Frame> expected = framesOfCsv(recording(Format::Csv, scriptedSearch(), mode));
    const QString path = write(QStringLiteral("replay-%1-%2").arg(format).arg(extended),
                               recording(Format(format), scriptedSearch(), mode));
    QVERIFY(!path.isEmpty());

    // The adapter checks the whole trace before it offers its terminal.
    VirtualAdapter adapter(testpaths::virtualAdapter());
    // Starting is the whole check of the program itself. The replay below runs inside the test,
    // where the time can be chosen instead of waited for.
    QVERIFY(adapter.start({QStringLiteral("--replay"), path}));
    adapter.stop();

    // Replayed, the frames come back: at each search time, every identifier with as many
    // frames as the recording has lines for it by then, and the data of the last of them.
    va::TraceError error;
    // An empty summary means that the trace was refused, and the error then holds the message
    // shown.
    const auto summary = va::checkTrace(path.toStdString(), error);
    QVERIFY2(summary, error.message.c_str());
    va::ReplayBus bus(path.toStdString(), *summary, {});
    bus.restart();
    // Spans the whole identifier range of the mode, so that no frame of the script is filtered
    // out.
    const va::Acceptance all{0, extended ? 0x1FFFFFFFu : 0x7FFu, extended};
    // Milliseconds after the first frame. Polls are 50 ms apart: 0 takes the first, 120 those at
    // 0, 50 and 100, 275 reaches the one at 250 where identifier 001 begins, and 2000 is past the
    // last at 550.
    for (const qint64 elapsedMs : {0, 120, 275, 2000}) {
        std::map<quint32, va::Record> expectedRecords;
        for (const Frame &f : expected) {
            // The CSV lines are in time order, so the first one that is too late ends the search.
            if (f.timeUs - expected.first().timeUs > elapsedMs * 1000)
                break;
            // The first use of an identifier creates its record with count 0. Later frames
            // overwrite length and data and add one to the count, so the last frame by this time
            // is the one that shows.
            va::Record &r = expectedRecords[f.id];
            r.id = f.id;
            r.rtr = f.remote;
            r.len = quint8(f.length);
            // Cleared first, because describe() shows the whole array and shorter data would leave
            // bytes of the frame before.
            r.data = {};
            const QByteArray data = QByteArray::fromHex(f.data.toLatin1());
            std::copy(data.cbegin(), data.cend(), r.data.begin());
            ++r.count;
        }
        QStringList want, got;
        // The map goes by rising identifier, so the bus has to return its records in that order to
        // match.
        for (const auto &[id, r] : expectedRecords)
            want << describe(r);
        QVERIFY(!want.isEmpty());
        for (const va::Record &r : bus.records(va::Millis(elapsedMs), all, 50))
            got << describe(r);
        QCOMPARE(got, want);
    }
}

void TestRecord::failedWriteLeavesWholeLines_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("percent"); // of the whole recording that the disk takes

    for (Format format : {Format::Candump, Format::Asc, Format::Csv}) {
        const QByteArray name = record::formatName(format).toLatin1();
        // With no room at all, even the first write fails, be it a header or a line of the first
        // poll.
        QTest::newRow(name + ", full at once") << int(format) << 0;
        QTest::newRow(name + ", after a fifth") << int(format) << 20;
        QTest::newRow(name + ", near the end") << int(format) << 90;
    }
}

void TestRecord::failedWriteLeavesWholeLines()
{
    QFETCH(int, format);
    QFETCH(int, percent);

    const QByteArray whole = recording(Format(format), scriptedSearch(), IdMode::Standard11);
    // Rounded down to whole bytes; it depends on the format, as the three write the same search at
    // different lengths.
    const int room = int(whole.size()) * percent / 100;
    const QString path = dir.filePath(QStringLiteral("full-%1-%2").arg(format).arg(percent));
    FillingFile file(path, room);
    // Without buffering, a write reaches writeData() at once and the failure shows in the call
    // that caused it, not at some later flush.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

    Recorder recorder;
    bool ok = recorder.begin(Format(format), &file, T0);
    qint64 t = T0;
    for (const Poll &poll : scriptedSearch()) {
        // Covers a failed begin() as well as a failed poll, so t keeps the time of the last poll
        // tried.
        if (!ok)
            break;
        t += 50000;
        ok = recorder.addPoll(t, poll.records, IdMode::Standard11);
    }
    QVERIFY(!ok);
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.errorString(), "Cannot write " + path + ": No space left on device");
    // After a failure the recorder must take nothing more: a further poll and the end both report
    // failure, and the checks below show that neither adds to the file.
    QVERIFY(!recorder.addPoll(t + 50000, scriptedSearch().first().records, IdMode::Standard11));
    QVERIFY(!recorder.end());
    file.close();

    // What is there is what the recording held up to a poll, and nothing of the poll that
    // failed: the file ends with a whole line (or is empty) and matches a whole recording.
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray kept = written.readAll();
    // FillingFile stores part of the write that fails, so this holds only if the recorder cuts the
    // file back to the end of the last poll that went in whole.
    QCOMPARE(kept.size(), recorder.bytesWritten());
    QVERIFY(kept.size() <= room);
    QVERIFY(kept.isEmpty() || kept.endsWith('\n'));
    // Being a prefix of the full recording also rules out a trailer, or a gap where the failed
    // poll was.
    QVERIFY(whole.startsWith(kept));
    // Without this check, a recorder that emptied the file on failure would pass too. With 0
    // percent there is nothing to keep.
    if (percent > 0)
        QVERIFY(kept.size() > room / 2); // the polls before the failure are kept
}

void TestRecord::unwritableFileIsReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("reason");

    // A full disk takes the ASC header or the first candump poll; a folder that is gone.
    QTest::newRow("full disk, ASC") << "/dev/full" << int(Format::Asc) << "No space left on device";
    QTest::newRow("full disk, candump")
        << "/dev/full" << int(Format::Candump) << "No space left on device";
    // The path is left empty because the temporary folder belongs to the test object; the test
    // builds the path from it.
    QTest::newRow("folder gone") << "" << int(Format::Csv) << "No such file or directory";
}

void TestRecord::unwritableFileIsReported()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    QFETCH(QString, reason);

    // The folder "gone" is not created, so opening the file fails. The device check skips the
    // full-disk rows on systems without it.
    if (path.isEmpty())
        path = dir.filePath(QStringLiteral("gone/recording.csv"));
    else if (!QFile::exists(path))
        QSKIP("no /dev/full here");
    Recorder recorder;
    // Either call may be the one that fails: ASC has a header to write, while candump writes
    // nothing before its first frame. After a failed begin() the poll is not tried.
    const bool ok = recorder.begin(Format(format), path, T0) &&
                    recorder.addPoll(T0 + 50000, {rec(0x123, 1)}, IdMode::Standard11);
    QVERIFY(!ok);
    QVERIFY(!recorder.isRecording());
    // The path outlives the failure, so a caller can still name the file.
    QCOMPARE(recorder.path(), path);
    QCOMPARE(recorder.errorString(), "Cannot write " + path + ": " + reason);
    QCOMPARE(recorder.linesWritten(), 0);
}

// Makes a QCoreApplication but no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
