// Recordings read back as the adapter would have reported them at 50 ms polls: candump logs
// (candump -l and python-can's), ASC (relative and absolute times, decimal and hexadecimal,
// this tool's receptions comments, python-can's writer), this tool's CSV, the 50-record
// limit, and the lines that cannot be read.

#include "record/recordingreader.h"
#include "testfiles.h"
#include "testpaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using record::RecordedFrame;
using record::RecordingPoll;
using record::RecordingPolls;
using record::RecordingReader;
using Status = record::RecordingReader::Status;

namespace {

// A record as "123:1122:3": identifier (an x after a 29-bit one), data or R and the length
// for a remote frame, count.
QString recordText(const capture::FrameRecord &r, bool extended)
{
    // The length alone is shown for a remote frame, whose data bytes are not looked at. A data
    // frame of length 0 leaves the middle part empty, as in "18DAF110x::4".
    QString data;
    if (r.rtr != 0)
        data = QStringLiteral("R%1").arg(r.length);
    else
        for (int i = 0; i < r.length; ++i)
            data += capture::hexPair(r.data[size_t(i)]);
    return QStringLiteral("%1%2:%3:%4")
        .arg(capture::identifierText(r.identifier, 3), extended ? QStringLiteral("x") : QString(),
             data)
        .arg(r.count);
}

// A poll as "<ms since the first frame> <records>", left-out frames as "-7E9".
QString pollText(const RecordingPoll &poll, qint64 firstUs)
{
    // Whole milliseconds: the division drops what is left of a millisecond.
    QStringList parts{QString::number((poll.timeUs - firstUs) / 1000)};
    // Standard records come first, then extended ones, then those left out. The expected strings
    // depend on this order, and within each list on the order the poll gives.
    for (const capture::FrameRecord &r : poll.standard)
        parts << recordText(r, false);
    for (const capture::FrameRecord &r : poll.extended)
        parts << recordText(r, true);
    for (const record::LeftOut &o : poll.leftOut)
        parts << u'-' + capture::identifierText(o.identifier, 3) +
                     (o.extended ? QStringLiteral("x") : QString());
    return parts.join(u' ');
}

// What one reading of a file gave. An empty error means it ended at the file's end, and firstUs
// stays -1 when no frame was read.
struct Read
{
    QStringList polls;
    qint64 firstUs = -1;
    QString error;
    qint64 skippedFd = 0;
    qint64 skippedError = 0;
};

// Plays a whole file through RecordingPolls and gathers what the tests compare. A file that cannot
// be opened gives only the error; one that fails part-way gives the error together with the polls
// before it.
Read readPolls(const QString &path)
{
    Read read;
    RecordingPolls polls;
    if (!polls.open(path)) {
        read.error = polls.errorString();
        return read;
    }
    RecordingPoll poll;
    Status status;
    // The first time is read without a check, which is right only because a poll has just been
    // returned: a poll needs a frame, and a frame has a time.
    while ((status = polls.next(poll)) == Status::Frame)
        read.polls << pollText(poll, *polls.firstTimeUs());
    if (status == Status::Error)
        read.error = polls.errorString();
    read.firstUs = polls.firstTimeUs().value_or(-1);
    read.skippedFd = polls.reader().skippedFd();
    read.skippedError = polls.reader().skippedErrorFrames();
    return read;
}

} // namespace

// Most tests are a table of texts and the polls expected from them: write the text to a file in
// the temporary directory, read it with readPolls, compare. Polls are compared as short strings,
// so a failure shows the whole poll at once. The rest look at the tail reading and the limits more
// closely, or have python-can write the file.
class TestRecordings : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString write(const QString &name, const QByteArray &text)
    {
        return writeTestFile(dir, name, text);
    }

private slots:
    // Runs once before the other tests. A failure here stops them all, as none could write its
    // file.
    void initTestCase()
    {
        // ASC dates are local times.
        qputenv("TZ", "UTC");
        QVERIFY(dir.isValid());
    }

    void pollsOfEachFormat_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The first row traced: the frame at 0 ms makes poll 0. Poll 50 takes those at 10, 20 and
        // 30 ms, so 123 has count 2 and its newer data 1133. Poll 100 takes those at 70 and 100
        // ms, the second because a poll includes its own time. 18DAF110x received nothing more but
        // stays in the block with count 1. The frames after 100 ms are passed over, so no fourth
        // poll follows.
        QTest::addColumn<QStringList>("polls");
        // The time of the first frame read, in microseconds since 1970. In ASC it is the date
        // line's time plus the frame's own: 15:50:30.123 and 0.050456 s give 1765900230.173456 s.
        // In the relative row the first frame is 10 ms after the start, hence the 010000 at the
        // end.
        QTest::addColumn<qint64>("firstUs");
        // Both kinds are counted together here. The first candump row has one of each, the line
        // with ## and the one with identifier 20000080, so 2.
        QTest::addColumn<int>("skipped"); // CAN FD and error frames

        // Polls 50 ms apart from the first frame; a poll holds the frames after the previous
        // poll up to its own time. CAN FD and error frames are passed over.
        QTest::newRow("candump, extended and remote frames")
            << QByteArray("(1765880430.000000) can0 123#1122\n"
                          "(1765880430.010000) can0 18DAF110#0102 R\n"
                          "(1765880430.020000) can0 7DF#R\n"
                          "(1765880430.030000) can0 123#1133 T\n"
                          "\n"
                          "(1765880430.070000) can0 7DF#R8\n"
                          "(1765880430.100000) can0 123#11\n"
                          "(1765880430.100001) can0 123##1AABB\n"
                          "(1765880430.120000) can0 20000080#0000000000000000\n")
            << QStringList{"0 123:1122:1", "50 123:1133:2 7DF:R0:1 18DAF110x:0102:1",
                           "100 123:11:3 7DF:R8:2 18DAF110x:0102:1"}
            << qint64(1765880430000000) << 2;
        // Relative times count from the event before, "Start of measurement" included.
        QTest::newRow("ASC, relative times, decimal")
            << QByteArray("date Tue Dec 16 10:20:30.000 am 2025\n"
                          "base dec  timestamps relative\n"
                          "no internal events logged\n"
                          "Begin Triggerblock Tue Dec 16 10:20:30.000 am 2025\n"
                          "   0.000000 Start of measurement\n"
                          "   0.010000 1  291             Rx   d 2 17 34\n"
                          "   0.030000 1  2015x           Rx   d 1 255\n"
                          "   0.030000 1  291             Rx   r 0\n"
                          "   0.040000 1  291             Rx   d 2 17 35\n"
                          "   0.001000 1  ErrorFrame\n"
                          "End TriggerBlock\n")
            << QStringList{"0 123:1122:1", "50 123:1122:1 7DFx:FF:1", "100 123:1123:3 7DFx:FF:1"}
            << qint64(1765880430010000) << 1;
        // This tool's ASC: every time is a poll's, each frame stands for its receptions, and
        // a count that could not tell takes the count to the adapter's ceiling.
        QTest::newRow("ASC, absolute times, this tool's receptions")
            << QByteArray("date Tue Dec 16 03:50:30.123 pm 2025\n"
                          "base hex  timestamps absolute\n"
                          "// the times are poll times\n"
                          "no internal events logged\n"
                          "Begin Triggerblock Tue Dec 16 03:50:30.123 pm 2025\n"
                          "   0.050456 1  123             Rx   d 2 11 22\n"
                          "// receptions 4\n"
                          "   0.050456 1  7E8x            Rx   r 4\n"
                          "// receptions 1\n"
                          "   0.080456 1  123             Rx   d 2 00 22\n"
                          "// receptions 2\n"
                          "   0.120456 1  7E8x            Rx   r 4\n"
                          "// receptions unknown\n"
                          "End TriggerBlock\n")
            << QStringList{"0 123:1122:4 7E8x:R4:1", "30 123:0022:6 7E8x:R4:1",
                           "70 123:0022:6 7E8x:R4:65535"}
            << qint64(1765900230173456) << 0;
        // A vendor's ASC: a CAN FD channel's classic frame is read, its CAN FD frame not.
        QTest::newRow("ASC, CAN FD channel")
            << QByteArray(
                   "base hex  timestamps absolute\n"
                   "   1.000000 CANFD   1 Rx  7d  Brake  0 0 2  2 01 02  0 0 0 0 0 0 0 0\n"
                   "   1.010000 CANFD   1 Rx  7e  0 0 9 12 01 02 03 04 05 06 07 08 09 0A "
                   "0B 0C  0 0 1000 0 0 0 0 0\n"
                   "   1.020000 1  7F              Tx   d 1 AA  Length = 100 BitCount = 50\n")
            << QStringList{"0 07D:0102:1", "50 07D:0102:1 07F:AA:1"} << qint64(1000000) << 1;
        // Rows with the same time make one poll. The count comes from the count column, not from
        // receptions: 17 stays 17 beside 3 receptions, and an empty receptions field is accepted.
        // 18DAF110 has no row at the second time but is still in the block. The signal column at
        // the end does not show in the records.
        QTest::newRow("this tool's CSV")
            << QByteArray("time,identifier,extended,rtr,length,data,count,receptions,Engine.Speed\n"
                          "1765880430.100000,123,0,00,2,11 22,17,3,5.5\n"
                          "1765880430.100000,18DAF110,1,00,0,,4,4,\n"
                          "1765880430.150000,123,0,00,2,11 23,65535,,1\n"
                          "1765880430.150000,7DF,0,01,8,,2,1,\n")
            << QStringList{"0 123:1122:17 18DAF110x::4", "50 123:1123:65535 7DF:R8:2 18DAF110x::4"}
            << qint64(1765880430100000) << 0;
        // No frame is not an error: the reading ends with no polls, and the first time stays
        // unset, which readPolls gives as -1.
        QTest::newRow("nothing but blank lines")
            << QByteArray("\n\n") << QStringList{} << qint64(-1) << 0;
    }

    void pollsOfEachFormat()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, polls);
        QFETCH(qint64, firstUs);
        QFETCH(int, skipped);
        const Read read = readPolls(write(QStringLiteral("recording"), text));
        // Compared before the polls, so that a text that cannot be read fails with the reader's
        // own message instead of a list of missing polls.
        QCOMPARE(read.error, QString());
        QCOMPARE(read.polls, polls);
        QCOMPARE(read.firstUs, firstUs);
        QCOMPARE(read.skippedFd + read.skippedError, qint64(skipped));

        // The file's end read alone gives its last time, where its times stand alone.
        const QString path = write(QStringLiteral("recording"), text);
        // The greatest time, not the last one read, since a recording's times may go back a
        // little. It gives -1 when no frame is left.
        const auto lastTime = [](RecordingReader &reader) {
            RecordedFrame frame;
            qint64 last = -1;
            while (reader.next(frame) == Status::Frame)
                last = std::max(last, frame.timeUs);
            return last;
        };
        RecordingReader whole;
        QVERIFY(whole.open(path));
        const qint64 last = lastTime(whole);
        // A second reader, as the first has come to the file's end. It reads one frame from the
        // start before it skips, so an ASC header, which the second half of the file does not
        // hold, has been read by then.
        RecordingReader tail;
        QVERIFY(tail.open(path));
        RecordedFrame first;
        // The row of blank lines ends here: without a frame there is no last time to compare.
        if (tail.next(first) != Status::Frame)
            return;
        // A relative time counts from the event before it, so a tail cannot be placed without all
        // the lines ahead of it.
        const bool relative = text.contains("timestamps relative");
        // The number of bytes is counted from the file's end. For relative times the skip must be
        // refused, and the reader must go on from where it was: the next check still expects the
        // true last time from it.
        QCOMPARE(tail.skipToTail(text.size() / 2), !relative);
        // The first frame was taken from the reader already, so its time is added back in case
        // nothing follows it.
        QCOMPARE(std::max(first.timeUs, lastTime(tail)), last);
    }

    // The end of a file read alone holds the lines that lie wholly within it, whatever
    // byte it begins at.
    void tailHoldsTheWholeLinesWithinIt()
    {
        // The lines are 32, 34 and 36 bytes long, 102 in all, and begin at 0, 32 and 66. A tail of
        // 35 bytes or fewer therefore holds no whole line, one of 36 to 69 bytes holds 300, and
        // one of 70 or more holds 200 and 300.
        const QByteArray text = "(1765880430.000000) can0 100#01\n"
                                "(1765880430.010000) can0 200#0203\n"
                                "(1765880430.020000) can0 300#040506\n";
        const QString path = write(QStringLiteral("tail.log"), text);
        for (qsizetype bytes = 1; bytes <= text.size(); ++bytes) {
            // A new reader for each size, since the one before has been read to its end.
            RecordingReader reader;
            QVERIFY(reader.open(path));
            RecordedFrame frame;
            QCOMPARE(reader.next(frame), Status::Frame);
            QVERIFY(reader.skipToTail(bytes));
            QList<quint32> read;
            while (reader.next(frame) == Status::Frame)
                read << frame.identifier;
            // The lines that begin at or after the tail's first byte (the first is read
            // already: it is never read again).
            QList<quint32> whole;
            const qsizetype from = text.size() - bytes;
            // Steps from one line's beginning to the next, with k as the line's index. The text
            // must end with a newline: without it indexOf would give -1, at would go back to 0 and
            // the loop would never end.
            for (qsizetype at = 0, k = 0; at < text.size(); at = text.indexOf('\n', at) + 1, ++k) {
                if (at >= from && k > 0)
                    whole << quint32(0x100 * (k + 1));
            }
            // Line k has the identifier 0x100 * (k + 1), so the lists show which lines were read;
            // the message tells the tail's size.
            QVERIFY2(read == whole, qPrintable(QStringLiteral("%1 bytes").arg(bytes)));
        }
    }

    // The ceiling: a candump line adds one reception, never past 65535.
    void candumpCountsStopAtTheCeiling()
    {
        // Two more receptions than the ceiling, all at one time and so in one poll. A 16-bit count
        // that wrapped round would show 1 instead of 65535. The data alternates between 01 and 11,
        // and the last line, with i = 65536, brings 01.
        QByteArray text;
        for (int i = 0; i < 65537; ++i)
            text += "(1.000000) can0 123#" + QByteArray::number(i % 2) + "1\n";
        const Read read = readPolls(write(QStringLiteral("many.log"), text));
        QCOMPARE(read.polls, QStringList{"0 123:01:65535"});
    }

    // A block holds the lowest identifiers received, 50 of 11 bits and 43 of 29 bits; a lower
    // identifier that comes later pushes the highest out. Each poll names what it left out.
    void blocksHoldFiftyRecords()
    {
        // 52 standard identifiers, 100 to 133, and 44 extended ones, 100 to 12B, all at one time.
        // That is two and one more than the block holds, so 132, 133 and 12Bx are left out.
        QByteArray text;
        for (int id = 0x100; id < 0x100 + 52; ++id)
            text += QStringLiteral("(1.000000) can0 %1#01\n").arg(id, 3, 16).toLatin1();
        // The same numbers again, written with eight digits: in candump the digits alone make an
        // identifier a 29-bit one.
        for (int id = 0x100; id < 0x100 + 44; ++id)
            text += QStringLiteral("(1.000000) can0 %1#02\n")
                        .arg(id, 8, 16, QLatin1Char('0'))
                        .toLatin1();
        // 001 is lower than all that is held and must get in; 133 is higher than all and must be
        // left out again.
        text += "(1.060000) can0 001#03\n(1.060000) can0 133#04\n";
        RecordingPolls polls;
        QVERIFY(polls.open(write(QStringLiteral("full.log"), text)));
        RecordingPoll poll;
        QCOMPARE(polls.next(poll), Status::Frame);
        QCOMPARE(poll.standard.size(), 50);
        QCOMPARE(poll.standard.last().identifier, 0x131u);
        QCOMPARE(poll.extended.size(), 43);
        QCOMPARE(poll.extended.last().identifier, 0x12Au);
        // Field 0 is the time, 1 to 50 are the standard records and 51 to 93 the extended ones, so
        // the frames left out begin at field 94.
        QCOMPARE(pollText(poll, poll.timeUs).section(u' ', 94), QStringLiteral("-132 -133 -12Bx"));
        QCOMPARE(polls.next(poll), Status::Frame);
        // Polls fall at 1.05 and 1.10 s. The first of them would bring nothing new and is not
        // reported, so the frames at 1.06 s come with the one at 1.10 s.
        QCOMPARE(poll.timeUs, 1100000);
        QCOMPARE(poll.standard.size(), 50);
        QCOMPARE(poll.standard.first().identifier, 0x001u);
        QCOMPARE(poll.standard.last().identifier, 0x130u); // 131 pushed out by 001
        // Only the received frame that found no place is named. 131, pushed out of the block, is
        // not.
        QCOMPARE(poll.leftOut.size(), 1);
        QCOMPARE(poll.leftOut.first().identifier, 0x133u);
        QCOMPARE(polls.next(poll), Status::End);
        // Three from the first poll and one from the second.
        QCOMPARE(polls.framesLeftOut(), 4);
    }

    // Files written by python-can's own writers (Debian's python3-can): its candump log and
    // its ASC, a CAN FD and an error frame among the classic ones.
    void writtenByPythonCan_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("polls");
        // The remote frame is sent with a length of 8 but comes back as R0: the candump log does
        // not keep it, while the ASC row below has R8.
        QTest::newRow("candump") << QStringLiteral("log")
                                 << QStringList{"0 123:0102:1",
                                                "50 123:0102:1 7DF:R0:1 18DAF110x:03:1",
                                                "100 123:0103:2 7DF:R0:1 18DAF110x:03:1"};
        QTest::newRow("asc") << QStringLiteral("asc")
                             << QStringList{"0 123:0102:1", "50 123:0102:1 7DF:R8:1 18DAF110x:03:1",
                                            "100 123:0103:2 7DF:R8:1 18DAF110x:03:1"};
    }

    // The frames lie at 0, 20, 30, 40, 45 and 60 ms. Those at 40 ms (CAN FD) and 45 ms (error) are
    // passed over, so the poll at 50 ms has the two after the first, and the one at 60 ms comes
    // with the poll at 100 ms.
    void writtenByPythonCan()
    {
        QFETCH(QString, suffix);
        QFETCH(QStringList, polls);
        // python-can's Logger chooses its writer by the file's suffix, so the suffix decides the
        // format under test.
        const QString path = dir.filePath(QStringLiteral("python.") + suffix);
        QProcess python;
        // The path is an argument of its own and reaches the script as sys.argv[1]. The process
        // inherits the TZ set in initTestCase, so local dates mean the same to the writer and the
        // reader. The message without is_extended_id gets python-can's default, a 29-bit
        // identifier.
        python.start(testpaths::python3(),
                     {QStringLiteral("-c"),
                      QStringLiteral(
                          "import can, sys\n"
                          "w = can.Logger(sys.argv[1])\n"
                          "t = 1765880430.0\n"
                          "M = can.Message\n"
                          "for m in [M(timestamp=t, arbitration_id=0x123, data=[1, 2], "
                          "is_extended_id=False),\n"
                          "          M(timestamp=t + 0.02, arbitration_id=0x18DAF110, data=[3]),\n"
                          "          M(timestamp=t + 0.03, arbitration_id=0x7DF, "
                          "is_remote_frame=True, dlc=8, is_extended_id=False),\n"
                          "          M(timestamp=t + 0.04, arbitration_id=0x456, is_fd=True, "
                          "data=bytes(12), is_extended_id=False),\n"
                          "          M(timestamp=t + 0.045, is_error_frame=True),\n"
                          "          M(timestamp=t + 0.06, arbitration_id=0x123, data=[1, 3], "
                          "is_extended_id=False)]:\n"
                          "    w.on_message_received(m)\n"
                          "w.stop()\n"),
                      path});
        QVERIFY(python.waitForFinished(60000));
        // The script's own error output is the message, for instance when the can module is not
        // installed.
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const Read read = readPolls(path);
        QCOMPARE(read.error, QString());
        QCOMPARE(read.polls, polls);
        QCOMPARE(read.firstUs, qint64(1765880430000000));
        QCOMPARE(read.skippedFd, qint64(1));
        QCOMPARE(read.skippedError, qint64(1));
    }

    // A line that cannot be read ends the reading with the file, the line and what was
    // expected there; the polls before it are reported.
    void badLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("pollsBefore");
        QTest::addColumn<QString>("error"); // after "PATH:"

        QTest::newRow("not a recording")
            << QByteArray("hello\n") << 0
            << "1: expected a candump line '(seconds) interface ID#data'";
        QTest::newRow("candump, two-digit identifier")
            << QByteArray("(1.0) can0 123#11\n(1.2) can0 123#12\n(1.3) can0 12#11\n") << 1
            << "3: expected an identifier of 3 hex digits (11-bit) or 8 (29-bit), got '12'";
        QTest::newRow("candump, 11-bit identifier out of range")
            << QByteArray("(1.0) can0 800#11\n") << 0
            << "1: expected an 11-bit identifier (000 to 7FF), got '800'";
        QTest::newRow("candump, odd data")
            << QByteArray("(1.0) can0 123#112\n") << 0
            << "1: expected data as pairs of hex digits, got '123#112'";
        QTest::newRow("candump, nine bytes") << QByteArray("(1.0) can0 123#112233445566778899\n")
                                             << 0 << "1: expected at most 8 data bytes";
        QTest::newRow("candump, no closing parenthesis")
            << QByteArray("(1.0 can0 123#11\n") << 0 << "1: expected '(seconds) interface ID#data'";
        // From 5.5 back to 3.0 is 2.5 s, more than the 1 s allowed.
        QTest::newRow("candump, time going back")
            << QByteArray("(5.0) can0 123#11\n(5.5) can0 123#12\n(3.0) can0 123#12\n") << 1
            << "3: expected times in order (at most 1 s back), got 3.000000 after 5.500000";
        QTest::newRow("ASC, neither d nor r")
            << QByteArray("base hex  timestamps absolute\n 0.1 1 123 Rx x 2\n") << 0
            << "2: expected 'd' (data) or 'r' (remote) after the direction, got 'x'";
        QTest::newRow("ASC, bytes missing")
            << QByteArray("base hex  timestamps absolute\n 0.1 1 123 Rx d 3 11 22\n") << 0
            << "2: expected 3 data bytes, got 2";
        QTest::newRow("ASC, unknown base") << QByteArray("base oct  timestamps absolute\n") << 0
                                           << "1: expected 'base hex' or 'base dec'";
        QTest::newRow("CSV, extended neither 0 nor 1")
            << QByteArray("time,identifier,extended,rtr,length,data,count,receptions\n"
                          "1.0,123,0,00,1,11,1,1\n1.1,123,0,00,1,11,2,1\n1.2,123,2,00,1,11,3,1\n")
            << 1 << "4: expected extended 0 or 1, got '2'";
        QTest::newRow("CSV, fields missing")
            << QByteArray("time,identifier,extended,rtr,length,data,count,receptions\n1.0,123\n")
            << 0 << "2: expected 8 fields";
        QTest::newRow("CSV, length and data disagree")
            << QByteArray("time,identifier,extended,rtr,length,data,count,receptions\n"
                          "1.0,123,0,00,2,11,1,1\n")
            << 0 << "2: expected 2 data bytes, got 1";
        // The size is given beside the text and must match it: two lines of 18 bytes, three
        // control bytes and a newline make 40.
        QTest::newRow("binary") << QByteArray(
                                       "(1.0) can0 123#11\n(1.2) can0 123#12\n\x01\x02\x03\n", 40)
                                << 1 << "3: expected text, got the control byte 0x01";
    }

    void badLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, pollsBefore);
        QFETCH(QString, error);
        const QString path = write(QStringLiteral("bad"), text);
        const Read read = readPolls(path);
        QCOMPARE(read.polls.size(), pollsBefore);
        // Only the beginning is compared: path, line number and what was expected. The message may
        // say more after that.
        QVERIFY2(read.error.startsWith(path + u':' + error), qPrintable(read.error));
    }

    // The message must name the file, as open is the only step that has run.
    void missingFile()
    {
        const Read read = readPolls(dir.filePath(QStringLiteral("none.log")));
        QVERIFY2(read.error.contains(QStringLiteral("none.log: cannot open")),
                 qPrintable(read.error));
    }
};

// No window is needed, so the tests run without a display. The class is declared in this source
// file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestRecordings)
#include "tst_recordings.moc"
