// Trace replay: the reader of both formats, the whole file's check, a replayed trace's records.
//
// Unit tests of trace replay: the streaming reader of both trace formats, the check of a whole
// file, and the records a replayed trace holds at a search time.
#include "engine.h"
#include "replay.h"
#include "trace.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using va::Acceptance;
using va::Millis;
using va::ReplayBus;
using va::ReplayOptions;
using va::TraceFrame;
using va::TraceReader;

namespace {

// Reads the first n bytes as raw characters and gives upper-case hex without separators; n must
// not exceed the 8 bytes of the array.
QString hexText(const std::array<std::uint8_t, 8> &bytes, std::size_t n)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(n)).toHex().toUpper());
}

// Pads with zeros on the left up to the given number of digits and never shortens, so identifier 0
// is "000" with 3 digits and plain "0" with the default. Frame texts use the padded form, record
// texts the bare one.
QString idText(std::uint32_t id, int digits = 0)
{
    return QString::number(id, 16).toUpper().rightJustified(digits, u'0');
}

// "123 d2 1122 @0", "18DAF110x r4 @10000": identifier (x: 29-bit), data or remote frame and
// its length, data bytes, offset in microseconds.
QString describe(const TraceFrame &f)
{
    QString text = idText(f.id, f.extended ? 8 : 3) + (f.extended ? "x " : " ") +
                   (f.remote ? u'r' : u'd') + QString::number(f.len);
    // A remote frame can have a length without data, so its bytes are left out here: "123 r4
    // @10000".
    if (!f.remote && f.len > 0) {
        text += u' ' + hexText(f.data, f.len);
    }
    return text + QStringLiteral(" @%1").arg(f.offsetUs);
}

// "123 r2 0000 #2; 7E8 d1 AA #1": identifier, RTR byte 1 (r) or 0 (d) and the length, data
// bytes, count.
QString describe(const std::vector<va::Record> &records)
{
    QStringList lines;
    for (const va::Record &r : records) {
        QString line = idText(r.id) + u' ' + (r.rtr ? u'r' : u'd') + QString::number(r.len);
        // Unlike the frame text, this one prints the bytes of a remote record too, which lets the
        // tests see that they are zero: "123 r2 0000".
        if (r.len > 0) {
            line += u' ' + hexText(r.data, r.len);
        }
        lines << line + QStringLiteral(" #%1").arg(r.count);
    }
    return lines.join(QLatin1String("; "));
}

} // namespace

// Each test writes its trace to a file in the temporary directory, runs the whole-file check, and
// compares the outcome as text with the expected column of its data function.
class ReplayTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the trace files, so that a new one never overwrites a file that an earlier reader or
    // bus was given.
    int files = 0;

    std::string write(const QByteArray &text)
    {
        // The increment comes first, so the names start at trace1.
        const std::string path = dir.filePath(QStringLiteral("trace%1").arg(++files)).toStdString();
        // Binary mode keeps CRLF line ends and control bytes as the test wrote them. The stream is
        // a temporary that closes at the end of this statement, so the file is complete before its
        // path is returned.
        std::ofstream(path, std::ios::binary) << text.toStdString();
        return path;
    }

    // The check of the whole file, then (when it passes) the frames the reader yields.
    QString readAll(const QByteArray &text)
    {
        const std::string path = write(text);
        va::TraceError error;
        const auto summary = va::checkTrace(path, error);
        if (!summary) {
            return QStringLiteral("error %1: %2").arg(error.line).arg(error.message.c_str());
        }
        TraceReader reader;
        if (!reader.open(path)) {
            return QStringLiteral("reopen failed");
        }
        QStringList frames;
        TraceFrame frame;
        // The loop ends on any status other than a frame, so an error in this second reading looks
        // like the end of the trace; the count comparison below reveals the missing frames.
        while (reader.next(frame) == TraceReader::Status::Frame) {
            frames << describe(frame);
        }
        // This must come before the text on skipped frames is appended, since that entry would be
        // counted as a frame.
        if (frames.size() != qsizetype(summary->frames)) {
            return QStringLiteral("the check counted %1 frames").arg(summary->frames);
        }
        if (summary->skippedFd + summary->skippedErrorFrames > 0) {
            frames << QStringLiteral("skipped FD %1, error %2")
                          .arg(summary->skippedFd)
                          .arg(summary->skippedErrorFrames);
        }
        return frames.join(QLatin1String("; "));
    }

    // Gives null when the check fails, with the reason as a warning, so callers must test the
    // result before they use it. The bus gets the path and the summary of the check, and the file
    // stays in place as long as the test object lives.
    std::unique_ptr<ReplayBus> bus(const QByteArray &trace, ReplayOptions options = {})
    {
        const std::string path = write(trace);
        va::TraceError error;
        const auto summary = va::checkTrace(path, error);
        if (!summary) {
            qWarning("%s", error.message.c_str());
            return nullptr;
        }
        return std::make_unique<ReplayBus>(path, *summary, options);
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so none of them writes
    // to a directory that was not created.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void lines_data();
    void lines();
    void records_data();
    void records();
    void aNewSearchOrNewSettingsReadTheTraceAgain();
};

void ReplayTest::lines_data()
{
    // The column names and types must match the QFETCH lines in lines().
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    const QByteArray good = "(1.000000) can0 123#11\n";
    const QByteArray asc = "date Wed Mar 15 10:36:19.438 am 2023\r\n"
                           "base hex  timestamps absolute\r\n"
                           "internal events logged\r\n"
                           "// version 9.0.0\r\n"
                           "Begin Triggerblock Wed Mar 15 10:36:19.438 am 2023\r\n";
    const QByteArray ascGood = "base hex timestamps absolute\n 1.5 1 123 Rx d 1 11\n";

    // Offsets count from the first frame: 579.458061 less 579.438060 is 0.020001 s, hence @20001.
    QTest::newRow("candump: data, remote, 29-bit")
        << QByteArray("(1678840579.438060) can0 29E#00000000000000A0\n"
                      "(1678840579.448060) can0 123#R4\n"
                      "(1678840579.458061) can0 18DAF110#0102\n")
        << "29E d8 00000000000000A0 @0; 123 r4 @10000; 18DAF110x d2 0102 @20001";
    // The text starts with a UTF-8 byte order mark, which must not hide the comment sign. "#R"
    // without a digit is a remote frame of length 0, and the offsets count across different
    // interfaces.
    QTest::newRow("candump: comments, blank lines, CRLF, dots, direction flags")
        << QByteArray("\xEF\xBB\xBF# recorded with candump -L\n\n(10.5) vcan0 7FF#\r\n"
                      "(10.500001) vcan0 000#R T\n  (10.6) can1 0ab#11.22.33 R  \n")
        << "7FF d0 @0; 000 r0 @1; 0AB d3 112233 @100000";
    // A double '#' marks CAN FD. Identifier 20000080 has the error flag above the 29 identifier
    // bits, while 1FFFFFFF is the highest valid identifier and is kept.
    QTest::newRow("candump: CAN FD and error frames are skipped")
        << QByteArray("(1.0) can0 123##1AABBCCDDEEFF00112233\n(1.0) can0 123##0\n"
                      "(1.0) can0 20000080#0000000000000000\n(1.0) can0 1FFFFFFF#FF\n")
        << "1FFFFFFFx d1 FF @0; skipped FD 2, error 1";
    // Time never runs backwards in the result: 9.0 is raised to 10.0 and gives @0, and 10.2 is
    // raised to 10.5 and gives @500000.
    QTest::newRow("candump: a step back of up to 1 s is taken, at the latest time")
        << QByteArray("(10.0) c 123#\n(9.0) c 123#\n(10.5) c 123#\n(10.2) c 123#\n")
        << "123 d0 @0; 123 d0 @0; 123 d0 @500000; 123 d0 @500000";

    // Each error text is only the beginning of the message, which is why some stop in the middle
    // of a parenthesis. The last row steps back from 1.5 s to 0.4 s, just over the 1 s that is
    // accepted.
    const struct
    {
        const char *name, *line, *error;
    } candumpErrors[] = {
        {"11-bit identifier out of range", "(2.0) can0 800#11", "identifier 800 out of range"},
        {"29-bit identifier out of range", "(2.0) can0 40000000#11",
         "identifier 40000000 out of range (29-bit"},
        {"identifier of 4 digits", "(2.0) can0 0123#11", "identifier '0123' must be 3 hex digits"},
        {"nine data bytes", "(2.0) can0 123#112233445566778899", "length 9 above 8"},
        {"remote length 9", "(2.0) can0 123#R9", "length 9 above 8"},
        {"odd hex digits", "(2.0) can0 123#112", "data of '123#112' are not pairs"},
        {"bad timestamp", "(2.x) can0 123#11", "bad timestamp"},
        {"truncated after the interface", "(2.0) can0", "expected an interface and a frame"},
        {"no '#'", "(2.0) can0 12311", "frame '12311' has no '#'"},
        {"text after the frame", "(2.0) can0 123#11 extra", "unexpected text after"},
        {"no timestamp", "can0 123#11", "expected '(seconds) interface ID#data'"},
        {"timestamp back by more than 1 s", "(0.4) can0 123#11",
         "timestamp 0.400000 goes back 1.100000 s"},
    };
    for (const auto &e : candumpErrors) {
        QTest::addRow("candump error: %s", e.name)
            << good + "(1.5) can0 123#11\n" + e.line + "\n(3.0) can0 123#11\n"
            << QStringLiteral("error 3: ") + QLatin1String(e.error);
    }

    // The offsets start at the first frame, 1234 us, and not at the start of measurement: 2000 -
    // 1234 = 766. The TxRq line gives no frame and is not counted as skipped either.
    QTest::newRow("asc: frames among the other events")
        << asc + "   0.000000 Start of measurement\r\n"
                 "   0.001234 1  123             Rx   d 8 11 22 33 44 55 66 77 88  "
                 "Length = 272000 BitCount = 140 ID = 291\r\n"
                 "   0.002000 2  18DAF110x       Tx   d 2 01 02\r\n"
                 "   0.003000 1  7DF             Rx   r 8\r\n"
                 "   0.003500 1  7DF             Rx   r\r\n"
                 "   0.003600 1  7E0             TxRq d 1 00\r\n"
                 "   0.004000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\r\n"
                 "   0.004500 CAN 1 Status:chip status error active\r\n"
                 "   0.005000 CANFD   1 Rx 123 1 0 d 12 01 02 03 04 05 06 07 08 09 0a 0b 0c\r\n"
                 "   0.006000 1  ErrorFrame\r\n"
                 "End TriggerBlock\r\n"
        << "123 d8 1122334455667788 @0; 18DAF110x d2 0102 @766; 7DF r8 @1766; 7DF r0 @2266; "
           "skipped FD 1, error 1";
    // On these lines the first digit after the identifier, or after the name that may follow it,
    // tells the kinds apart: 1 is skipped as CAN FD, 0 is a classic frame. The skipped first line
    // does not set the start of time, so the frame at 1.000100 is @0. The remote frame takes its
    // length from the 5, not from the 0 behind it.
    QTest::newRow("asc: CAN FD lines, and classic frames on a CAN FD channel")
        << asc + "   1.000000 CANFD   1 Rx        300                                   1 0 8  8 "
                 "11 c2 03 04 05 06 07 08   102203  133   303000 e0006659 46500250 4b140250\n"
                 "   1.000100 CANFD   3 Tx     50005x                                0 1 5 0 "
                 "140000 73 200050 7a60 46500250 460a0250 20011736 20010205\n"
                 "   1.000200 CANFD   2 Rx        7d  BrakeData                    0 0 3  3 "
                 "01 1b d6   104812  132   200000 a800f6c9 46500250 4b140250 20011736\n"
                 "   1.000300 CANFD   1 Rx 123 1 0 9 12 01 02 03 04 05 06 07 08 09 0a 0b 0c\n"
        << "00050005x r5 @0; 07D d3 011BD6 @100; skipped FD 2, error 0";
    // The base applies to identifiers and data bytes alike: 291 is 0x123, 17 255 is 11 FF, and
    // 417001744 is 0x18DAF110.
    QTest::newRow("asc: decimal base")
        << QByteArray("base dec timestamps absolute\n 0.5 1 291 Rx d 2 17 255\n"
                      " 0.6 1 417001744x Rx d 1 1\n")
        << "123 d2 11FF @0; 18DAF110x d1 01 @100000";
    // The statistic line gives no frame but its time still counts: 0.5, then 0.75, then 1.0 s, so
    // the second frame is 500000 us after the first.
    QTest::newRow("asc: relative timestamps count from the last event")
        << QByteArray("base hex timestamps relative\n 0.5 1 123 Rx d 0\n 0.25 1 Statistic: x\n"
                      " 0.25 1 124 Rx d 0\n")
        << "123 d0 @0; 124 d0 @500000";

    // As in the candump table, the texts are beginnings of messages. The identifiers out of range
    // are the first ones past each limit: 800 after 7FF, 20000000 after 1FFFFFFF.
    const struct
    {
        const char *name, *line, *error;
    } ascErrors[] = {
        {"length 9", " 2.0 1 123 Rx d 9 01 02 03 04 05 06 07 08 09", "length 9 above 8"},
        {"remote length 9", " 2.0 1 123 Rx r 9", "length 9 above 8"},
        {"fewer bytes than the length", " 2.0 1 123 Rx d 8 11 22", "length 8 but 2 data bytes"},
        {"11-bit identifier out of range", " 2.0 1 800 Rx d 0", "identifier 800 out of range"},
        {"29-bit identifier out of range", " 2.0 1 20000000x Rx d 0",
         "identifier 20000000x out of range (29-bit"},
        {"neither d nor r", " 2.0 1 123 Rx q 1 00", "expected 'd' (data) or 'r'"},
        {"no direction", " 2.0 1 123", "expected Rx or Tx"},
        {"identifier not hex", " 2.0 1 12G Rx d 1 00",
         "identifier '12G' is not a hexadecimal number"},
        {"data byte not hex", " 2.0 1 123 Rx d 1 GG", "bad data byte 'GG'"},
        {"no length", " 2.0 1 123 Rx d", "no data length"},
        {"timestamp alone", " 2.0", "nothing after the timestamp"},
        {"classic frame on a CAN FD channel, length 9",
         " 2.0 CANFD 1 Rx 123 0 0 9 9 01 02 03 04 05 06 07 08 09 0 0 0",
         "length 9 above 8 in a classic CAN frame"},
        {"bad timestamp", " 2.0.1 1 123 Rx d 0", "bad timestamp"},
        {"unknown base", "base oct timestamps absolute", "unknown number base"},
        {"timestamp back by more than 1 s", " 0.4 1 123 Rx d 0",
         "timestamp 0.400000 goes back 1.100000 s"},
    };
    for (const auto &e : ascErrors) {
        QTest::addRow("asc error: %s", e.name)
            << ascGood + e.line + "\n 3.0 1 123 Rx d 0\n"
            << QStringLiteral("error 3: ") + QLatin1String(e.error);
    }

    // No single line is at fault in an empty trace, so the error has line number 0.
    QTest::newRow("empty file") << QByteArray() << "error 0: empty trace: no CAN frames";
    QTest::newRow("only blank lines and comments")
        << QByteArray("\n   \n# nothing\n") << "error 0: empty trace: no CAN frames";
    QTest::newRow("asc header without frames") << asc + "End TriggerBlock\r\n"
                                               << "error 0: empty trace: no CAN frames";
    // CAN FD frames were seen but none can be replayed, so this message differs from the one for
    // an empty trace.
    QTest::newRow("only CAN FD frames")
        << QByteArray("(1.0) can0 123##1AA\n")
        << "error 0: no classic CAN frames to replay (only CAN FD or error frames)";
    // The literal is split after \x7F because the hex escape would otherwise take in the E as
    // another digit. The length of 10 is given because the bytes include zeros, at which the array
    // would otherwise end.
    QTest::newRow("binary file") << QByteArray("\x7F"
                                               "ELF\x02\x01\x01\0\0\0",
                                               10)
                                 << "error 1: not a text file (control byte 0x7F)";
    QTest::newRow("binary after good lines") << good + good + QByteArray("\0\0\x13", 3)
                                             << "error 3: not a text file (control byte 0x00)";
    // The run of letters has no line end, so the reader must give up on the length alone;
    // kMaxLineLength bytes are already too many.
    QTest::newRow("line without end") << good + QByteArray(int(TraceReader::kMaxLineLength), 'A')
                                      << "error 2: line longer than 4095 characters";
    QTest::newRow("neither format")
        << QByteArray("id,data\n123,11\n")
        << "error 1: neither a candump log line '(seconds) interface ID#data' nor an ASC trace: "
           "'id,data'";
}

void ReplayTest::lines()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const QString read = readAll(text);
    // Errors are compared by their beginning, successful readings in full, so an extra frame or a
    // wrong offset fails the test.
    if (expected.startsWith(QLatin1String("error"))) {
        QVERIFY2(read.startsWith(expected), qPrintable(read)); // the message goes on
    } else {
        QCOMPARE(read, expected);
    }
}

// Six frames 10 ms apart: a pass of the loop is 60 ms.
const QByteArray SixFrames = "(100.000000) can0 123#01\n"
                             "(100.010000) can0 7E8#AA\n"
                             "(100.020000) can0 123#R2\n"
                             "(100.030000) can0 18DAF110#0102\n"
                             "(100.040000) can0 000#FF\n"
                             "(100.050000) can0 123#0203\n";

void ReplayTest::records_data()
{
    // The columns must match the QFETCH lines in records(); each row is one bus, its earlier
    // polls, and one final query whose records are compared.
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QList<Millis>>("polls"); // search times of the polls before the last one
    QTest::addColumn<Millis>("at");
    QTest::addColumn<quint32>("min");
    QTest::addColumn<quint32>("max");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");

    const QList<Millis> none;
    // Shared by several rows. Times that are not before the final query of a row are left out by
    // records().
    const QList<Millis> often{0, 5, 10, 15, 25, 40, 59, 60, 61, 200, 333};
    // clang-format off
    QTest::newRow("first frame at search time 0")
        << SixFrames << false << 1.0 << none << Millis(0) << 0u << 0x7FFu << false << 50
        << "123 d1 01 #1";
    // By 25 ms the frames at 0, 10 and 20 ms have played. Identifier 123 came twice, the second
    // time as a remote frame of length 2, so its record has zeros in place of the earlier 01.
    QTest::newRow("last data of each identifier, in identifier order")
        << SixFrames << false << 1.0 << often << Millis(25) << 0u << 0x7FFu << false << 50
        << "123 r2 0000 #2; 7E8 d1 AA #1";
    // Without the loop nothing follows the frame at 50 ms, so 123 stays at its three frames
    // however late the query is.
    QTest::newRow("after the last frame the counts freeze")
        << SixFrames << false << 1.0 << often << Millis(100000) << 0u << 0x7FFu << false << 50
        << "0 d1 FF #1; 123 d2 0203 #3; 7E8 d1 AA #1";
    // The range starts at 0 and would admit the 11-bit identifiers too; the mode alone keeps them
    // out.
    QTest::newRow("29-bit mode takes the 29-bit frames")
        << SixFrames << false << 1.0 << none << Millis(1000) << 0u << 0x1FFFFFFFu << true << 43
        << "18DAF110 d2 0102 #1";
    // A minimum of 1 drops identifier 0, while 7E8 is equal to the maximum and stays.
    QTest::newRow("filter bounds inclusive")
        << SixFrames << false << 1.0 << none << Millis(1000) << 1u << 0x7E8u << false << 50
        << "123 d2 0203 #3; 7E8 d1 AA #1";
    // Three identifiers pass the filter and the limit of 2 drops the highest, 7E8.
    QTest::newRow("at most the limit, lowest identifiers")
        << SixFrames << false << 1.0 << often << Millis(1000) << 0u << 0x7FFu << false << 2
        << "0 d1 FF #1; 123 d2 0203 #3";
    // The trace spans 50 ms and the first gap adds 10 ms, so at 60 ms the first frame plays again:
    // 123 has 3 + 1 = 4 frames and its data are back to 01.
    QTest::newRow("loop: the next pass follows after the first gap")
        << SixFrames << true << 1.0 << none << Millis(60) << 0u << 0x7FFu << false << 50
        << "0 d1 FF #1; 123 d1 01 #4; 7E8 d1 AA #1";
    // Passes 0 to 15 whole, pass 16 up to its fifth frame (at 1000 ms).
    QTest::newRow("loop, polled once")
        << SixFrames << true << 1.0 << none << Millis(1000) << 0u << 0x7FFu << false << 50
        << "0 d1 FF #17; 123 r2 0000 #50; 7E8 d1 AA #17";
    // The same result as with a single poll, since earlier polls must not change what is counted.
    // For 123 that is 16 passes of 3 frames plus 2 of the next, 50 in all.
    QTest::newRow("loop, polled often")
        << SixFrames << true << 1.0 << often << Millis(1000) << 0u << 0x7FFu << false << 50
        << "0 d1 FF #17; 123 r2 0000 #50; 7E8 d1 AA #17";
    // 33333 whole passes, then the first three frames of the next: 123 reaches 100001.
    QTest::newRow("loop: counts stop at 65535")
        << SixFrames << true << 1.0 << QList<Millis>{0, 100, 1999999} << Millis(2000000) << 0u
        << 0x7FFu << false << 50
        << "0 d1 FF #33333; 123 r2 0000 #65535; 7E8 d1 AA #33334";
    // 10 ms of search time cover 20 ms of the trace, so the third frame is just due.
    QTest::newRow("double speed")
        << SixFrames << false << 2.0 << none << Millis(10) << 0u << 0x7FFu << false << 50
        << "123 r2 0000 #2; 7E8 d1 AA #1";
    // 40 ms of search time cover 20 ms of the trace, the same point as in the row before.
    QTest::newRow("half speed")
        << SixFrames << false << 0.5 << none << Millis(40) << 0u << 0x7FFu << false << 50
        << "123 r2 0000 #2; 7E8 d1 AA #1";
    // A single frame has no gap to repeat, so it plays once per ms: at 0, 1 and so on up to 99 ms,
    // 100 times.
    QTest::newRow("loop of one frame: a pass of 1 ms")
        << QByteArray("(5.0) can0 1AB#77\n") << true << 1.0 << none << Millis(99) << 0u << 0x7FFu
        << false << 50 << "1AB d1 77 #100";
    // clang-format on

    // Sixty identifiers, highest first, over the limit of a block.
    QByteArray sixty;
    QStringList lowest;
    // The highest identifier comes first in time, 1 us before the next, so a selection by arrival
    // instead of by identifier would keep the wrong ones.
    for (int id = 60; id >= 1; --id) {
        sixty += QStringLiteral("(1.%1) can0 %2#\n")
                     .arg(60 - id, 6, 10, QLatin1Char('0'))
                     .arg(id, 3, 16, QLatin1Char('0'))
                     .toLatin1();
    }
    // Expected are the identifiers 1 to 50 in bare hex, so the last entry is "32 d0 #1".
    for (int id = 1; id <= 50; ++id) {
        lowest << idText(std::uint32_t(id)) + QStringLiteral(" d0 #1");
    }
    QTest::newRow("the 50 lowest of 60 identifiers")
        << sixty << false << 1.0 << often << Millis(1000) << 0u << 0x7FFu << false << 50
        << lowest.join(QLatin1String("; "));
}

void ReplayTest::records()
{
    QFETCH(QByteArray, trace);
    QFETCH(bool, loop);
    QFETCH(double, speed);
    QFETCH(QList<Millis>, polls);
    QFETCH(Millis, at);
    QFETCH(quint32, min);
    QFETCH(quint32, max);
    QFETCH(bool, extended);
    QFETCH(int, limit);
    QFETCH(QString, expected);

    const auto replay = bus(trace, {loop, speed});
    // bus() gives null when the trace fails its check; without this the next use would dereference
    // it.
    QVERIFY(replay);
    const Acceptance acceptance{min, max, extended};
    for (const Millis t : polls) {
        // Keeps the search time from running backwards before the final query. The records of
        // these polls are discarded, as only their effect on the later result matters.
        if (t < at) {
            replay->records(t, acceptance, std::size_t(limit));
        }
    }
    QCOMPARE(describe(replay->records(at, acceptance, std::size_t(limit))), expected);
}

// Drives the bus through the engine with command messages, to test when the trace starts over and
// when it continues under a new filter.
void ReplayTest::aNewSearchOrNewSettingsReadTheTraceAgain()
{
    // Builds a command: two lead bytes, the code, four zero bytes, the maximum identifier, and the
    // flag for 29-bit mode at the end.
    const auto settings = [](std::uint8_t code, std::uint32_t max, bool extended) {
        std::vector<std::uint8_t> m{va::kPre0, va::kPre1, code, 0, 0, 0, 0};
        // Highest byte first: 0x123 becomes 00 00 01 23.
        for (int shift = 24; shift >= 0; shift -= 8) {
            m.push_back(std::uint8_t(max >> shift));
        }
        // Only this command has the extra byte, and it must stand before the flag for 29-bit mode.
        if (code == 0x0E) {
            m.push_back(2); // bit rate
        }
        m.push_back(extended ? 1 : 0);
        return m;
    };
    auto replay = bus(SixFrames);
    QVERIFY(replay);
    // The engine takes over the bus and replay is null from here on, so the trace is reached only
    // through the engine.
    va::Engine engine(va::Config{}, std::move(replay), 0);
    // A record has 14 bytes in 11-bit mode, so this count does not hold for the 29-bit part at the
    // end.
    const auto recordCount = [&](Millis t) { return engine.records(t).size() / 14; };

    // A search starting at 5 s sees the trace from its start.
    engine.receive(settings(0xEE, 0x7FF, false), 5000);
    // The search has just begun, so only the frame at offset 0 is there; 25 ms later 7E8 has
    // joined, and after 1 s also identifier 0.
    QCOMPARE(recordCount(5000), 1u);
    QCOMPARE(recordCount(5025), 2u);
    QCOMPARE(recordCount(6000), 3u);
    // A bit-rate command with a narrower filter: the records are those of the new filter, as
    // if it had been in force from the search start.
    engine.receive(settings(0x0E, 0x123, false), 6000);
    // Identifiers 0 and 123 remain. Had the trace started over at this command, only 123 would be
    // there, with a count of 1.
    QCOMPARE(recordCount(6000), 2u);
    // A new search starts the trace over.
    engine.receive(settings(0xEE, 0x7FF, false), 7000);
    QCOMPARE(recordCount(7000), 1u);
    // 29-bit mode, 16-byte records.
    engine.receive(settings(0xEE, 0x1FFFFFFF, true), 8000);
    // The only 29-bit frame comes 30 ms into the trace, so there is nothing yet at the start of
    // the search.
    QCOMPARE(engine.records(8000).size(), 0u);
    QCOMPARE(va::hexBytes(engine.records(8030)),
             std::string("18 DA F1 10 00 02 01 02 00 00 00 00 00 00 00 01"));
}

// The tests need no application object or event loop. The moc output is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(ReplayTest)
#include "tst_replay.moc"
