// Readings of typed numbers, the port table from the port list, the log file read and saved.

#include "link/discovery.h"
#include "text/logfile.h"
#include "text/readings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <sys/fsuid.h>
#include <unistd.h>

// Feeds fixed inputs to the number readings, the port table and the log file functions, and
// compares what comes back. A slot with a partner ending in _data runs once per row of that
// partner, and the fetched names and types must match its columns. The remaining slots need no
// rows. Most cases work on values in memory, but the save case changes folder permissions and,
// under root, the identity used for file access, so it has to put both back before it checks
// anything.
class TestReadings : public QObject
{
    Q_OBJECT
private slots:
    void hexReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("value");
        QTest::newRow("plain") << "7FF" << true << 0x7FFu;
        QTest::newRow("lower case") << "1a3" << true << 0x1A3u;
        QTest::newRow("dollar in front") << "$1F" << true << 0x1Fu;
        QTest::newRow("full 32 bits") << "FFFFFFFF" << true << 0xFFFFFFFFu;
        // Twelve digits, yet the value fits: the limit is on the value, not on the length of the
        // text.
        QTest::newRow("leading zeros") << "0000000001A3" << true << 0x1A3u;
        // One more than 32 bits can hold, so the reading must fail rather than drop the top bit
        // and give FFFFFFFF.
        QTest::newRow("33 bits") << "1FFFFFFFF" << false << 0u;
        QTest::newRow("empty") << "" << false << 0u;
        QTest::newRow("dollar alone") << "$" << false << 0u;
        QTest::newRow("dollar inside") << "1$F" << false << 0u;
        QTest::newRow("two dollars") << "$$1" << false << 0u;
        QTest::newRow("space") << "1 2" << false << 0u;
        QTest::newRow("G") << "G" << false << 0u;
    }
    void hexReading()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(quint32, value);
        const auto read = readings::hexReading(text);
        QCOMPARE(read.has_value(), ok);
        // The value is compared on success alone, as an empty optional must not be dereferenced.
        // Text that fails here must make hexValue throw.
        if (ok)
            QCOMPARE(*read, value);
        else
            QVERIFY_THROWS_EXCEPTION(readings::ConversionError, readings::hexValue(text));
    }

    void decimalReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint32>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int; this way each step
        // stays in range.
        QTest::newRow("min") << "-2147483648" << true << qint32(-2147483647 - 1);
        QTest::newRow("too big") << "2147483648" << false << 0;
        QTest::newRow("ten digits of nines") << "9999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign alone") << "-" << false << 0;
        QTest::newRow("hex") << "1A" << false << 0;
        QTest::newRow("space") << " 1" << false << 0;
    }
    void decimalReading()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint32, value);
        const auto read = readings::decimalReading(text);
        QCOMPARE(read.has_value(), ok);
        if (ok)
            QCOMPARE(*read, value);
    }

    void hexText()
    {
        QCOMPARE(readings::hexText(0x7FF, 8), QStringLiteral("000007FF"));
        QCOMPARE(readings::hexText(0x1A3, 3), QStringLiteral("1A3"));
    }

    void portTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("two ports") << "COM3,COM12\n" << QList<int>{3, 12};
        QTest::newRow("digits anywhere") << "A1B22,x7\n" << QList<int>{1, 22, 7};
        QTest::newRow("none") << "\n" << QList<int>{};
        // The 0 of COM0 lands in entry 1, where a reader going up from 1 stops, so 5 is not found.
        QTest::newRow("a zero ends the list") << "COM0,COM5\n" << QList<int>{};
    }
    void portTable()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, numbers);
        adapter::PortTable table;
        // Stale entries show that fill() ends the list itself: without that, the row with no ports
        // would find 99.
        table.entries.fill(99);
        table.fill(text);
        QList<int> found;
        for (int i = 1; table.at(i) > 0; ++i)
            found << table.at(i);
        QCOMPARE(found, numbers);
    }
    void portTableNeverOverflows()
    {
        QStringList names;
        // More names than the table keeps: entry 255 holds the last port, and 256 must read as 0,
        // not 256.
        for (int i = 1; i <= 300; ++i)
            names << QStringLiteral("COM%1").arg(i);
        adapter::PortTable table;
        table.fill(names.join(u','));
        QCOMPARE(table.at(255), 255);
        QCOMPARE(table.at(256), 0);
        QVERIFY_THROWS_EXCEPTION(readings::ConversionError,
                                 table.fill(QStringLiteral("COM99999999999")));
    }

    void logLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("LF and CR") << QByteArray("a\nb\rc") << QStringList{"a", "b", "c"};
        // CR LF has to count as one line end, or each would add an empty line of its own.
        QTest::newRow("empty line kept")
            << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
        QTest::newRow("byte-order mark dropped")
            << QByteArray("\xEF\xBB\xBFx\r\n") << QStringList{"x"};
        QTest::newRow("UTF-8") << QByteArray("\xE2\x84\x96 1\r\n")
                               << QStringList{QStringLiteral("№ 1")};
        // E9 followed by CR is not valid UTF-8, so the bytes are read as Latin-1, where E9 is é.
        QTest::newRow("Latin-1 fallback")
            << QByteArray("caf\xE9\r\n") << QStringList{QStringLiteral("café")};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }
    void logLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(logfile::splitLines(bytes), lines);
    }

    // A log file that may be written, in a folder that may not: no new file
    // can be made beside it, so it is written in place.
    void saveIntoAFolderThatCannotBeWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        QFile file(path);
        // These 21 bytes are more than the 10 saved later, so writing in place without truncating
        // would leave a tail.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old, longer content\r\n") > 0);
        file.close();
        // Root passes every permission check: write as nobody, as a user would.
        const bool root = ::geteuid() == 0;
        const uid_t nobody = 65534;
        if (root)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, gid_t(-1)), 0);
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup |
                                                      QFile::ReadOther | QFile::ExeOther));
        // Changes the user for file access alone; the effective user stays root, which is what
        // lets the test switch back.
        if (root)
            ::setfsuid(nobody);
        QString error;
        // Caught here so that an exception cannot skip the two restoring steps below.
        try {
            logfile::save(path, {QStringLiteral("N 1"), QStringLiteral("N 2")});
        } catch (const std::exception &e) {
            error = QString::fromStdString(e.what());
        }
        if (root)
            ::setfsuid(0);
        // Comes before the comparisons, since a failing one returns at once and the temporary
        // folder could then not be emptied.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(error, QString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("N 1\r\nN 2\r\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.txt"});
    }
};

QTEST_APPLESS_MAIN(TestReadings)
#include "tst_readings.moc"
