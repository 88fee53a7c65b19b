// Launch rows read and packed into the launch list, the read-back lines, and the row fill.

#include "launch/launchlist.h"
#include "launch/readback.h"
#include "launch/rowfill.h"
#include "text/readings.h"

#include <QTest>
#include <algorithm>

using namespace launch;

// Lets lists of rows travel through the test data columns. The macro has to stand outside all
// namespaces, hence the qualified name.
Q_DECLARE_METATYPE(launch::RowTexts)

namespace {

using Rows = std::array<RowTexts, Rows>;

// Puts the given rows at the top of a full table and leaves the others unused: number 0, period
// 10, all other boxes empty. The list must not be longer than the table, as the copy does not
// check it.
Rows rows(const QList<RowTexts> &used)
{
    Rows all;
    for (RowTexts &r : all)
        r = {QStringLiteral("0"), {}, {}, {}, {}, QStringLiteral("10")};
    for (int i = 0; i < used.size(); ++i)
        all[i] = used[i];
    return all;
}

// Takes listLength bytes, not the whole buffer, so a wrong length fails a comparison just as wrong
// bytes do.
QByteArray listOf(const Build &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.buffer.data()), b.listLength);
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT
private slots:
    // Words that do not qualify vanish without an error, so "ff 1" is a list of one word. A word
    // that does qualify is kept as typed, even with a G in it.
    void wordLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("three words") << "1 02 3F" << QStringList{"1", "02", "3F"};
        QTest::newRow("runs of spaces") << "  11   22  " << QStringList{"11", "22"};
        QTest::newRow("single space") << " " << QStringList{};
        QTest::newRow("lower case dropped") << "ff 1" << QStringList{"1"};
        QTest::newRow("qualifying word taken whole") << "1G" << QStringList{"1G"};
    }
    void wordLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(wordList(text), words);
    }

    // Numbers are read as hexadecimal: "10" is 16. An identifier takes the first word of its box,
    // and a box without a word throws, which is not the same as a typed zero.
    void values()
    {
        QCOMPARE(byteValue(QStringLiteral("8")), quint8(8));
        QCOMPARE(byteValue(QStringLiteral("10")), quint8(16));
        QCOMPARE(byteValue(QStringLiteral("1FF")), quint8(0xFF));
        QCOMPARE(identifierValue(QStringLiteral("1A3 7FF")), 0x1A3u);
        QCOMPARE(identifierValue(QStringLiteral("00000000")), 0u);
        QVERIFY_THROWS_EXCEPTION(readings::ConversionError, identifierValue(QStringLiteral(" ")));
        QVERIFY_THROWS_EXCEPTION(readings::ConversionError, byteValue(QString()));
    }

    // An entry has 15 bytes: identifier (4, high byte first), RTR, length, data (8, filled up with
    // zeros) and the period in steps of 10 ms. The row with 100 ms therefore ends in 0A.
    void builds_data()
    {
        QTest::addColumn<QList<RowTexts>>("used");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QList<Notice>>("notices");
        const RowTexts frame{"1", "1A3", "0", "2", "11 22", "100"};
        QTest::newRow("one row") << QList<RowTexts>{frame}
                                 << QByteArray::fromHex("000001A3000211220000000000000A")
                                 << QList<Notice>{};
        QTest::newRow("no row in use")
            << QList<RowTexts>{} << QByteArray() << QList<Notice>{Notice::NoCanData};
        // 15 ms becomes 15 / 10 = 1 step, and 1000 ms becomes 100 steps, hex 64. The data box with
        // a single space holds no bytes and so agrees with length 0.
        QTest::newRow("periods truncate")
            << QList<RowTexts>{{"1", "7FF", "1", "0", " ", "15"},
                               {"2", "18DAF110", "0", "1", "AA", "1000"}}
            << QByteArray::fromHex("000007FF010000000000000000000118DAF1100001AA0000000000000064")
            << QList<Notice>{};
        // Length 3 with two data bytes gives a notice and no entry. The next row then takes the
        // first slot, so the list has no hole.
        QTest::newRow("first row fails the length check: no slot left for it")
            << QList<RowTexts>{{"1", "100", "0", "3", "11 22", "10"},
                               {"2", "200", "0", "1", "33", "20"}}
            << QByteArray::fromHex("000002000001330000000000000002")
            << QList<Notice>{Notice::LengthMismatch};
        QTest::newRow("second row fails the length check")
            << QList<RowTexts>{{"1", "100", "0", "0", "", "10"}, {"2", "200", "0", "2", "33", "20"}}
            << QByteArray::fromHex("000001000000000000000000000001")
            << QList<Notice>{Notice::LengthMismatch};
        // Length and data agree at nine, yet an entry has room for eight, so this counts as a
        // mismatch too. The list ends up empty with that notice alone, without NoCanData.
        QTest::newRow("more than 8 data bytes get no entry")
            << QList<RowTexts>{{"1", "100", "0", "9", "1 2 3 4 5 6 7 8 9", "10"}} << QByteArray()
            << QList<Notice>{Notice::LengthMismatch};
        // The zero in the second row also throws away the good entry already packed from the
        // first. The other boxes of that row are not converted, or their "x" would have stopped
        // the build with an error.
        QTest::newRow("an identifier of 0 empties the list")
            << QList<RowTexts>{{"1", "100", "0", "0", " ", "10"}, {"1", "0", "x", "x", "", "x"}}
            << QByteArray() << QList<Notice>{Notice::NoCanData};
        // The numbers only tell how many rows are in use. One of the two is not 0, so n is 1 and
        // the first row is sent, although its own number is 0.
        QTest::newRow("first n rows are encoded, whatever their numbers")
            << QList<RowTexts>{{"0", "100", "0", "0", " ", "10"}, {"5", "200", "0", "0", " ", "10"}}
            << QByteArray::fromHex("000001000000000000000000000001") << QList<Notice>{};
    }
    void builds()
    {
        QFETCH(QList<RowTexts>, used);
        QFETCH(QByteArray, list);
        QFETCH(QList<Notice>, notices);
        const Build b = buildLaunchList(rows(used));
        QVERIFY(!b.error);
        // Hex text with spaces makes a differing byte easy to find in the failure message.
        QCOMPARE(listOf(b).toHex(' '), list.toHex(' '));
        QCOMPARE(b.notices, notices);
    }

    // An unreadable box ends the build with an error, unlike a length mismatch, which only leaves
    // a row out.
    void conversionErrorsStopTheBuild_data()
    {
        QTest::addColumn<QList<RowTexts>>("used");
        QTest::addColumn<int>("noticesBefore");
        QTest::newRow("empty number box") << QList<RowTexts>{{"", "1", "0", "0", " ", "10"}} << 0;
        QTest::newRow("no identifier") << QList<RowTexts>{{"1", "", "0", "0", " ", "10"}} << 0;
        QTest::newRow("RTR not a number") << QList<RowTexts>{{"1", "1", "", "0", " ", "10"}} << 0;
        // The first row has length 1 and no data, which gives a notice. The empty period of the
        // second row then stops the build, and the notice given before has to survive.
        QTest::newRow("after a notice")
            << QList<RowTexts>{{"1", "1", "0", "1", " ", "10"}, {"1", "2", "0", "0", " ", ""}} << 1;
    }
    void conversionErrorsStopTheBuild()
    {
        QFETCH(QList<RowTexts>, used);
        QFETCH(int, noticesBefore);
        const Build b = buildLaunchList(rows(used));
        QVERIFY(b.error);
        QCOMPARE(b.notices.size(), noticesBefore);
    }

    // The 50 bytes hold three entries of 15 and 5 bytes over. Entry 2 has length 9 and gets no
    // line but keeps its number, so the next line is N 3. Periods are shown in ms: 0A is 100.
    void readBack()
    {
        LaunchBuffer buffer{};
        const QByteArray entries =
            QByteArray::fromHex("000007FF000211220000000000000A" // 1: length 2, 100 ms
                                "000000010009123456789012345664" // 2: length 9, no line
                                "18DAF1100100000000000000000064" // 3: length 0, 1000 ms
                                "0102030405");                   // trailing part of an entry
        std::copy(entries.cbegin(), entries.cend(), buffer.begin());
        QCOMPARE(readBackLines(buffer, 50),
                 (QStringList{"N 1    000007FF    00    02    11  22        100",
                              "N 3    18DAF110    01    00        1000"}));
        // 14 bytes are less than one entry, so there is nothing to show.
        QCOMPARE(readBackLines(buffer, 14), QStringList{});
        // Never past the buffer: ten entries at most, the zero ones with length 0.
        QCOMPARE(readBackLines(buffer, 255).size(), 9);
    }

    // A captured record has an identifier of 2 or 4 bytes, then RTR, length and data. The
    // identifier box gets eight digits in both modes. Length 0 sets the data box to a single
    // space, while length 9 gives no data text at all.
    void rowFills_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("data"); // "-": box left as it was
        QTest::newRow("11-bit") << QByteArray::fromHex("07FF0002ABCD") << false << "000007FF"
                                << "02"
                                << "AB CD";
        QTest::newRow("29-bit, length 8")
            << QByteArray::fromHex("18DAF11000081122334455667788") << true << "18DAF110"
            << "08"
            << "11 22 33 44 55 66 77 88";
        QTest::newRow("length 0") << QByteArray::fromHex("0123 0000") << false << "00000123"
                                  << "00"
                                  << " ";
        QTest::newRow("length 9") << QByteArray::fromHex("01230009") << false << "00000123"
                                  << "09"
                                  << "-";
    }
    void rowFills()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, extended);
        QFETCH(QString, identifier);
        QFETCH(QString, length);
        QFETCH(QString, data);
        capture::CaptureBuffer buffer{};
        const auto mode = extended ? capture::IdMode::Extended29 : capture::IdMode::Standard11;
        // Record 2, so the offsets of the layout matter.
        std::copy(record.cbegin(), record.cend(), buffer.begin() + 2 + capture::recordSize(mode));
        // Both the record number and the count of listed records are 2, so this is the last record
        // that may be read.
        const auto fill = rowFill(buffer, 2, mode, 2);
        QVERIFY(fill);
        QCOMPARE(fill->identifier, identifier);
        QCOMPARE(fill->rtr, QStringLiteral("00"));
        QCOMPARE(fill->length, length);
        // Missing data is turned into "-", which keeps it apart from the single space of length 0.
        QCOMPARE(fill->data.value_or(QStringLiteral("-")), data);
    }

    // Numbers 1 to 50 always give a fill, the rest nothing. Whether the fill comes from the buffer
    // or is the empty record depends on the listed count and on what fits in the buffer.
    void rowFillRange_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("identifier"); // "-": nothing is filled
        for (const bool extended : {false, true}) {
            const char *mode = extended ? "29-bit" : "11-bit";
            for (const int n : {0, -1, 51})
                QTest::addRow("%s: %d is no record number", mode, n)
                    << n << extended << 50 << QStringLiteral("-");
            QTest::addRow("%s: a listed record", mode)
                << 2 << extended << 2 << QStringLiteral("0000BBBB");
            // Beyond the records shown, and before any block: the empty record,
            // so that rows can be opened and typed by hand.
            QTest::addRow("%s: beyond the listed records", mode)
                << 3 << extended << 2 << QStringLiteral("00000000");
            QTest::addRow("%s: nothing listed", mode)
                << 1 << extended << 0 << QStringLiteral("00000000");
            QTest::addRow("%s: 50 with nothing listed", mode)
                << 50 << extended << 0 << QStringLiteral("00000000");
        }
        // Never past the buffer, whatever the caller says is listed.
        QTest::addRow("29-bit: 45 said to be listed")
            << 45 << true << 50 << QStringLiteral("00000000");
    }
    void rowFillRange()
    {
        QFETCH(int, number);
        QFETCH(bool, extended);
        QFETCH(int, listed);
        QFETCH(QString, identifier);
        const auto mode = extended ? capture::IdMode::Extended29 : capture::IdMode::Standard11;
        // Every record of the buffer holds identifier BBBB, RTR 01, length 1, data 77.
        capture::CaptureBuffer buffer{};
        // Bytes that belong to no whole record keep EE, so a read at a wrong place shows up as a
        // wrong text.
        buffer.fill(0xEE);
        const int size = capture::recordSize(mode);
        for (int r = 0; 2 + size * (r + 1) <= int(buffer.size()); ++r) {
            quint8 *record = buffer.data() + 2 + size * r;
            // BBBB goes into the last two identifier bytes. In the 29-bit layout these come after
            // two zero bytes, so both modes show 0000BBBB and RTR follows directly in each.
            const int id = extended ? 2 : 0;
            std::fill(record, record + size, 0);
            record[id] = 0xBB;
            record[id + 1] = 0xBB;
            record[id + 2] = 0x01;
            record[id + 3] = 0x01;
            record[id + 4] = 0x77;
        }
        const auto fill = rowFill(buffer, number, mode, listed);
        QCOMPARE(fill ? fill->identifier : QStringLiteral("-"), identifier);
        // The buffer holds BBBB in the unlisted records too, so zeros here show that the listed
        // count decided and that no leftover record was read.
        if (fill && identifier == QLatin1String("00000000")) {
            QCOMPARE(fill->rtr, QStringLiteral("00"));
            QCOMPARE(fill->length, QStringLiteral("00"));
            QCOMPARE(fill->data, QStringLiteral(" "));
        } else if (fill) {
            QCOMPARE(fill->rtr, QStringLiteral("01"));
            QCOMPARE(fill->length, QStringLiteral("01"));
            QCOMPARE(fill->data, QStringLiteral("77"));
        }
    }
};

// Runs without an application object, which these functions do not need.
QTEST_APPLESS_MAIN(TestLaunch)
#include "tst_launch.moc"
