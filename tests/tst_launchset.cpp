// Launch sets: rows and read-back lists to text and back, hand-written files, and the errors a bad
// file gives.
#include "launch/launchset.h"

#include <QTemporaryDir>
#include <QTest>

using namespace launch;

// Needed for the columns and QFETCH calls with lists of rows; it has to come before their first
// use and outside the namespaces.
Q_DECLARE_METATYPE(launch::RowTexts)

namespace {

using Table = std::array<RowTexts, Rows>;

// The unused rows get the same texts here that readLaunchSet gives to rows a file does not name,
// since whole tables are compared. The list must fit the table.
Table table(const QList<RowTexts> &used)
{
    Table all;
    for (RowTexts &r : all)
        r = {QStringLiteral("0"), {}, {}, {}, {}, QStringLiteral("10")};
    for (int i = 0; i < used.size(); ++i)
        all[i] = used[i];
    return all;
}

// One text per row, boxes joined with a bar, so that a failed comparison shows the differing box.
// Unused rows are included, which checks their default texts as well.
QStringList describe(const Table &rows)
{
    QStringList out;
    for (const RowTexts &r : rows)
        out << QStringList{r.number, r.identifier, r.rtr, r.length, r.data, r.period}.join(u'|');
    return out;
}

// Compares packed entries only; what lies in the buffer behind listLength does not matter.
QByteArray listOf(const Build &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.buffer.data()), b.listLength);
}

// Copies at most LaunchBufferSize bytes and leaves the rest zero, so the length has to be passed
// along separately.
LaunchBuffer bufferOf(const QByteArray &bytes)
{
    LaunchBuffer buffer{};
    std::copy_n(bytes.cbegin(), qMin<qsizetype>(bytes.size(), LaunchBufferSize), buffer.begin());
    return buffer;
}

} // namespace

// Qt Test runs the slots in the order declared here and calls a slot ending in _data first to fill
// the table of the test with the same name.
class TestLaunchSet : public QObject
{
    Q_OBJECT

private slots:
    void writtenText();
    void rowsRoundTrip_data();
    void rowsRoundTrip();
    void readBackRoundTrip_data();
    void readBackRoundTrip();
    void readBackLeavesOutWhatCannotLaunch();
    void handWrittenFiles_data();
    void handWrittenFiles();
    void badFiles_data();
    void badFiles();
    void rowsThatWouldNotLaunch_data();
    void rowsThatWouldNotLaunch();
    void files();
};

// Pins the exact text, columns included. The row numbers 7 and 12 are not kept: rows are written
// as 1 and 2, by position. Length 0 leaves the data column blank.
void TestLaunchSet::writtenText()
{
    QString error;
    const auto text = writeLaunchSet(
        table({{"7", "1A3", "0", "2", "11 22", "100"}, {"12", "18DAF110", "1", "0", " ", "1000"}}),
        &error);
    QVERIFY2(text, qPrintable(error));
    QCOMPARE(*text, "# CAN Brevix launch set 1\n"
                    "# row  identifier  rtr  length  data                     period\n"
                    "1      1A3         0    2       11 22                    100\n"
                    "2      18DAF110    1    0                                1000\n");
}

// Two tables for each case: the rows as typed and the rows as they open again. They differ where
// writing tidies a box, such as the row number or the spacing of the data.
void TestLaunchSet::rowsRoundTrip_data()
{
    QTest::addColumn<QList<RowTexts>>("rows");
    QTest::addColumn<QList<RowTexts>>("opened");

    const RowTexts frame{"1", "1A3", "0", "2", "11 22", "100"};
    QTest::newRow("one row") << QList<RowTexts>{frame} << QList<RowTexts>{frame};
    QTest::newRow("no row in use") << QList<RowTexts>{} << QList<RowTexts>{};
    // Fills the whole table, with identifiers 101 to 10A and periods 100 to 1000 ms, the last one
    // being the longest period allowed.
    QList<RowTexts> ten;
    for (int k = 1; k <= Rows; ++k)
        ten << RowTexts{QString::number(k),
                        QStringLiteral("%1").arg(0x100 + k, 0, 16).toUpper(),
                        "0",
                        "8",
                        "01 02 03 04 05 06 07 08",
                        QString::number(k * 100)};
    QTest::newRow("all ten rows") << ten << ten;
    // What the row fill writes: eight digits, hex pairs, a single space for no data.
    QTest::newRow("filled from captured records")
        << QList<RowTexts>{{"17", "18DAF110", "00", "08", "01 02 03 04 05 06 07 08", "50"},
                           {"3", "000007E8", "01", "00", " ", "10"}}
        << QList<RowTexts>{{"1", "18DAF110", "00", "08", "01 02 03 04 05 06 07 08", "50"},
                           {"2", "000007E8", "01", "00", "", "10"}};
    // Only the first word of the identifier box is written and the spaces in the data are evened
    // out. The period of 15 ms becomes 10, which is what the launch list makes of it. Single
    // digits stay single.
    QTest::newRow("typed loosely")
        << QList<RowTexts>{{"1", "1A3 7FF", "1", "3", "  1 2   3F ", "15"}}
        << QList<RowTexts>{{"1", "1A3", "1", "3", "1 2 3F", "10"}};
    // The launch sends the first rows, as many as are in use.
    QTest::newRow("a row in use below an unused one")
        << QList<RowTexts>{{"0", "1A3", "0", "1", "AA", "20"},
                           {"0", "", "", "", "", "10"},
                           {"5", "7FF", "0", "0", "", "10"}}
        << QList<RowTexts>{{"1", "1A3", "0", "1", "AA", "20"}};
}

void TestLaunchSet::rowsRoundTrip()
{
    QFETCH(QList<RowTexts>, rows);
    QFETCH(QList<RowTexts>, opened);

    QString error;
    const auto text = writeLaunchSet(table(rows), &error);
    QVERIFY2(text, qPrintable(error));
    const auto set = readLaunchSet(*text, &error);
    QVERIFY2(set, qPrintable(error));
    // The count of rows in use is checked apart from the table, which always has all its rows.
    QCOMPARE(set->used, opened.size());
    QCOMPARE(describe(set->rows), describe(table(opened)));
    // And it launches as the rows it came from did.
    QCOMPARE(listOf(buildLaunchList(set->rows)), listOf(buildLaunchList(table(rows))));
}

// Goes the other way: packed entries to text, to rows and back to entries, where each byte has to
// come out the same.
void TestLaunchSet::readBackRoundTrip_data()
{
    QTest::addColumn<QByteArray>("list");

    QTest::newRow("one 11-bit entry") << QByteArray::fromHex("000007FF000211220000000000000A");
    QTest::newRow("29-bit, remote, no data")
        << QByteArray::fromHex("18DAF1100100000000000000000064");
    // An RTR byte other than 00 or 01 has to survive the trip through the text.
    QTest::newRow("RTR byte 1F, period 1000")
        << QByteArray::fromHex("000001231F01AB0000000000000064");
    // Each entry is 14 fixed bytes and a period byte of 10 to 100, that is 100 to 1000 ms.
    QByteArray ten;
    for (int k = 1; k <= Rows; ++k)
        ten += QByteArray::fromHex("1000000000080102030405060708") + char(k * 10);
    // Byte 3 of an entry is the lowest byte of its identifier, so the ten identifiers become
    // 10000001 to 1000000A and a swapped order would show.
    for (int k = 0; k < Rows; ++k)
        ten[k * EntrySize + 3] = char(k + 1);
    QTest::newRow("ten entries of length 8") << ten;
}

void TestLaunchSet::readBackRoundTrip()
{
    QFETCH(QByteArray, list);

    QStringList leftOut;
    const QString text = launchSetOfReadBack(bufferOf(list), int(list.size()), &leftOut);
    // Nothing may be left out here, otherwise the shorter list would have a reason to differ.
    QCOMPARE(leftOut, QStringList{});
    QString error;
    const auto set = readLaunchSet(text, &error);
    QVERIFY2(set, qPrintable(error));
    const Build build = buildLaunchList(set->rows);
    QVERIFY(!build.error);
    // A notice would mean that a written row does not pass the checks of the launch list.
    QCOMPARE(build.notices, QList<Notice>{});
    QCOMPARE(listOf(build).toHex(' '), list.toHex(' '));
}

// The left-out entries are named by their place in the list read back, while the file numbers its
// rows afresh: entries 1 and 5 become rows 1 and 2. The five bytes at the end are no whole entry
// and are passed over without a message.
void TestLaunchSet::readBackLeavesOutWhatCannotLaunch()
{
    const QByteArray good = QByteArray::fromHex("000007FF000211220000000000000A");
    const QByteArray list = good +
                            QByteArray::fromHex("000001230009000000000000000000"  // 9 bytes
                                                "000000000001AA0000000000000001"  // id 0
                                                "000001240001000000000000000000") // period 0
                            + good + QByteArray("xxxxx"); // a part of an entry
    QStringList leftOut;
    const QString text = launchSetOfReadBack(bufferOf(list), int(list.size()), &leftOut);
    QCOMPARE(leftOut, (QStringList{"entry 2: data length 9", "entry 3: identifier 0",
                                   "entry 4: period 0 ms"}));
    QString error;
    const auto set = readLaunchSet(text, &error);
    QVERIFY2(set, qPrintable(error));
    QCOMPARE(set->used, 2);
    QCOMPARE(listOf(buildLaunchList(set->rows)), good + good);
}

// The last word of a row is the period and the words between length and period are data, so
// columns need not line up.
void TestLaunchSet::handWrittenFiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<RowTexts>>("rows");

    const QList<RowTexts> one{{"1", "1A3", "0", "2", "11 22", "100"}};
    QTest::newRow("as written") << "# CAN Brevix launch set 1\n1 1A3 0 2 11 22 100\n" << one;
    // Hex digits are turned to upper case on reading, so 1a3 opens as 1A3.
    QTest::newRow("lower case, tabs, no last line end")
        << "# CAN Brevix launch set 1\n1\t1a3\t0\t2\t11 22\t100" << one;
    // A # starts a comment also behind a row, and blank lines may stand between rows.
    QTest::newRow("comments and blank lines")
        << "# CAN Brevix launch set 1\n\n# the engine\n  1 1A3 0 2 11 22 100   # 10 per second\n\n"
        << one;
    QTest::newRow("Windows line ends and byte-order mark")
        << QChar(0xFEFF) + QStringLiteral("# CAN Brevix launch set 1\r\n1 1A3 0 2 11 22 100\r\n")
        << one;
    // A file with the heading alone is a valid set with no row in use, not an error.
    QTest::newRow("no rows") << "# CAN Brevix launch set 1\n" << QList<RowTexts>{};
    // The digits stay as typed apart from their case: "01" and "08" are not shortened, and "1" is
    // not made "01".
    QTest::newRow("single digits, 29-bit, remote")
        << "# CAN Brevix launch set 1\n1 18daf110 1 3 1 2 3 10\n2 7ff 01 08 1 2 3 4 5 6 7 8 20\n"
        << QList<RowTexts>{{"1", "18DAF110", "1", "3", "1 2 3", "10"},
                           {"2", "7FF", "01", "08", "1 2 3 4 5 6 7 8", "20"}};
}

void TestLaunchSet::handWrittenFiles()
{
    QFETCH(QString, text);
    QFETCH(QList<RowTexts>, rows);

    // A successful read has to clear the text, so it starts out filled.
    QString error = QStringLiteral("stale");
    const auto set = readLaunchSet(text, &error);
    QVERIFY2(set, qPrintable(error));
    QCOMPARE(error, QString());
    QCOMPARE(set->used, rows.size());
    QCOMPARE(describe(set->rows), describe(table(rows)));
}

void TestLaunchSet::badFiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    const QString head = QStringLiteral("# CAN Brevix launch set 1\n# a comment\n");
    QTest::newRow("empty") << ""
                           << "line 1: not a launch set: the first line must be "
                              "\"# CAN Brevix launch set 1\"";
    QTest::newRow("a log file")
        << "N 1    000007FF    00    02    11  22        100\n"
        << "line 1: not a launch set: the first line must be \"# CAN Brevix launch set 1\"";
    // A set of another version gets its own message, not the one for a file that is no launch set.
    QTest::newRow("a later version")
        << "# CAN Brevix launch set 2\n1 1A3 0 0 10\n"
        << "line 1: launch set version 2; this program reads version 1";
    QTest::newRow("rows out of order") << head + "1 1A3 0 0 10\n\n3 1A4 0 0 10\n"
                                       << "line 5: row 2 expected, not \"3\"";
    QTest::newRow("row 1 twice") << head + "1 1A3 0 0 10\n1 1A4 0 0 10\n"
                                 << "line 4: row 2 expected, not \"1\"";
    // Four words are one too few even for a row without data, so the general form is shown and no
    // single field is blamed.
    QTest::newRow("a field missing")
        << head + "1 1A3 0 10\n"
        << "line 3: a row is <row> <identifier> <rtr> <length> <data bytes> <period>";
    QTest::newRow("identifier not hexadecimal")
        << head + "1 1G3 0 0 10\n"
        << "line 3: identifier \"1G3\" is not a hexadecimal number of up to 32 bits";
    // This is 33 bits wide; the largest identifier text that fits is FFFFFFFF.
    QTest::newRow("identifier wider than 32 bits")
        << head + "1 100000000 0 0 10\n"
        << "line 3: identifier \"100000000\" is not a hexadecimal number of up to 32 bits";
    QTest::newRow("identifier with a dollar")
        << head + "1 $1A3 0 0 10\n"
        << "line 3: identifier \"$1A3\" is not a hexadecimal number of up to 32 bits";
    QTest::newRow("identifier 0") << head + "1 000 0 0 10\n"
                                  << "line 3: identifier 0 launches nothing";
    QTest::newRow("RTR of three digits")
        << head + "1 1A3 100 0 10\n"
        << "line 3: RTR \"100\" is not one or two hexadecimal digits";
    QTest::newRow("length 9") << head + "1 1A3 0 9 1 2 3 4 5 6 7 8 9 10\n"
                              << "line 3: length \"9\" is not 0 to 8";
    // The ten data bytes would match a decimal 10, but the length is rejected before the data is
    // counted.
    QTest::newRow("length 10 reads as 16") << head + "1 1A3 0 10 1 2 3 4 5 6 7 8 9 A 10\n"
                                           << "line 3: length \"10\" is not 0 to 8";
    QTest::newRow("more data than the length") << head + "1 1A3 0 2 11 22 33 100\n"
                                               << "line 3: length 2 but 3 data bytes";
    QTest::newRow("less data than the length") << head + "1 1A3 0 2 11 100\n"
                                               << "line 3: length 2 but 1 data bytes";
    // Pairs are not split up: each data byte has to be a word of its own.
    QTest::newRow("data bytes run together")
        << head + "1 1A3 0 2 1122 100\n"
        << "line 3: data byte \"1122\" is not one or two hexadecimal digits";
    QTest::newRow("data byte not hexadecimal")
        << head + "1 1A3 0 1 0x 100\n"
        << "line 3: data byte \"0x\" is not one or two hexadecimal digits";
    // Below and above the range, off the steps of 10, and three forms that are not plain digits. A
    // 15 typed into a row is rounded down when the set is written, but a 15 in a file is refused.
    for (const char *period : {"5", "1010", "15", "0", "-10", "+100", "1e2"})
        QTest::addRow("period %s", period)
            << head + "1 1A3 0 0 " + period + '\n'
            << QStringLiteral("line 3: period \"%1\" is not 10 to 1000 ms in steps of 10")
                   .arg(period);
    QString eleven = head;
    for (int k = 1; k <= 11; ++k)
        eleven += QStringLiteral("%1 1A%1 0 0 10\n").arg(k);
    QTest::newRow("eleven rows") << eleven << "line 13: more than 10 rows";
    // The comment behind row 2 does not disturb the reading. One bad row fails the whole file,
    // even after two good ones.
    QTest::newRow("a bad row after good ones")
        << head + "1 1A3 0 0 10\n2 1A4 0 0 10 # ok\n3 1A5 0 1 10\n"
        << "line 5: length 1 but 0 data bytes";
}

void TestLaunchSet::badFiles()
{
    QFETCH(QString, text);
    QFETCH(QString, error);

    QString got;
    // No partial set comes back with an error.
    QCOMPARE(readLaunchSet(text, &got).has_value(), false);
    QCOMPARE(got, error);
}

// Rows that the launch would leave out, stop at or empty the list for are refused on writing. The
// message gives the row's place in the table, as there is no line to name yet.
void TestLaunchSet::rowsThatWouldNotLaunch_data()
{
    QTest::addColumn<QList<RowTexts>>("rows");
    QTest::addColumn<QString>("error");

    const RowTexts good{"1", "1A3", "0", "2", "11 22", "100"};
    QTest::newRow("identifier 0") << QList<RowTexts>{good, {"2", "0", "0", "0", "", "10"}}
                                  << "row 2: identifier 0 launches nothing";
    // The text in the message is empty although the box holds a space, because no word was found
    // in it.
    QTest::newRow("no identifier")
        << QList<RowTexts>{{"1", " ", "0", "0", "", "10"}}
        << "row 1: identifier \"\" is not a hexadecimal number of up to 32 bits";
    QTest::newRow("length mismatch") << QList<RowTexts>{{"1", "1A3", "0", "2", "11", "100"}}
                                     << "row 1: length 2 but 1 data bytes";
    QTest::newRow("empty RTR") << QList<RowTexts>{good, {"2", "1A4", "", "0", "", "10"}}
                               << "row 2: RTR \"\" is not one or two hexadecimal digits";
    // The empty number box cannot tell whether the row is in use, so it is an error and not an
    // unused row.
    QTest::newRow("number box not a number")
        << QList<RowTexts>{good, {"", "1A4", "0", "0", "", "10"}}
        << "row 2: number \"\" is not a number";
    // Only rounding down to a step is done for the user; a period outside the range is not pulled
    // back into it.
    QTest::newRow("period out of range")
        << QList<RowTexts>{{"1", "1A3", "0", "0", "", "1200"}}
        << "row 1: period \"1200\" is not 10 to 1000 ms in steps of 10";
}

void TestLaunchSet::rowsThatWouldNotLaunch()
{
    QFETCH(QList<RowTexts>, rows);
    QFETCH(QString, error);

    QString got;
    QCOMPARE(writeLaunchSet(table(rows), &got).has_value(), false);
    QCOMPARE(got, error);
}

// Saves and loads through a real file in a temporary folder, which is removed when dir goes out of
// scope.
void TestLaunchSet::files()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("engine.launch"));
    QString error;

    const auto text = writeLaunchSet(table({{"1", "1A3", "0", "2", "11 22", "100"}}), &error);
    QVERIFY(text);
    QVERIFY2(saveLaunchSet(path, *text, &error), qPrintable(error));
    const auto set = loadLaunchSet(path, &error);
    QVERIFY2(set, qPrintable(error));
    QCOMPARE(set->used, 1);
    QCOMPARE(set->rows[0].identifier, "1A3");

    QFile broken(path);
    QVERIFY(broken.open(QIODevice::Append));
    broken.write("2 1A4 0 1 100\n");
    // Closing writes out the buffered text; without it the load below might still see the old
    // file.
    broken.close();
    QVERIFY(!loadLaunchSet(path, &error));
    // Errors in the contents get the path in front, which readLaunchSet alone cannot know.
    QCOMPARE(error, path + ": line 4: length 1 but 0 data bytes");

    // The folder "gone" does not exist, so reading fails, and saving fails as well because it does
    // not create folders.
    const QString missing = dir.filePath(QStringLiteral("gone/engine.launch"));
    QVERIFY(!loadLaunchSet(missing, &error));
    QCOMPARE(error, "Cannot read " + missing + ": No such file or directory");
    QVERIFY(!saveLaunchSet(missing, *text, &error));
    // Only the start is compared, up to the reason for the failure.
    QVERIFY2(error.startsWith("Cannot write " + missing + ": "), qPrintable(error));
}

// A core application is enough, as the tests open no window.
QTEST_GUILESS_MAIN(TestLaunchSet)
#include "tst_launchset.moc"
