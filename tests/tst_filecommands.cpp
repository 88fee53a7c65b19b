// The command line's answers for recordings, run as processes: changes (and the notch) on a
// recording against the same frames replayed by the virtual adapter to a live search, decode
// against canmatrix, convert round trips read back by python-can, unreadable files, every
// command's --help, the manual page and the bash completion.

#include "ptypeers.h"
#include "testfiles.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <sys/stat.h>

namespace {

// What a finished child process left behind. status is its exit code, or -1 if it crashed; no real
// exit code is negative, so a crash cannot pass for one of the statuses the tests expect.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The environment given to the child processes, canbrevix and the reference tools alike. With the
// display variables gone no child can open a window on the desktop of whoever runs the tests, and
// a CANBREVIX_PORTS set in that shell does not reach the program.
QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("CANBREVIX_PORTS"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC")); // ASC dates are local times
    return env;
}

// Runs a program to its end and collects what it printed; input, if there is some, becomes its
// standard input. The call blocks, so a test that needs a peer, such as the virtual adapter, has
// to start it beforehand and keep it alive until this returns.
Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    // Takes effect once the pending input is written. A child that reads standard input to its end
    // would otherwise wait for more until the timeout below.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    Run r;
    // exitCode() means something only after a normal exit, so a child killed by a signal is
    // reported as -1.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

Run canbrevix(const QStringList &arguments)
{
    return run(testpaths::program(), arguments);
}

// Path of a file in the data directory that lies two levels above the test data: with test data in
// /a/b/c, the name x gives /a/data/x once cleanPath has folded the dots.
QString sourceData(const char *name)
{
    return QDir::cleanPath(testpaths::testData() + QStringLiteral("/../../data/") +
                           QLatin1String(name));
}

// The frames of a recording as python-can reads it (tests/recordreference.py).
QJsonArray pythonFrames(const QString &path)
{
    const Run r = run(testpaths::python3(), {testpaths::recordReference(), path});
    if (r.status != 0)
        qWarning("%s", r.err.constData());
    // If the script fails, its output does not parse and each step of this chain falls back to an
    // empty value, so the caller gets an empty array and not an error. Callers must check the size
    // before they compare frames.
    return QJsonDocument::fromJson(r.out).object().value(QLatin1String("frames")).toArray();
}

// A bus replayed to a live search and read from the file alike. Frames every 0.5 s for 5 s:
// 100 a counter (mod 4), 200 a switch that moves bit 2 of byte 1 at 3 s, 300 seen first at
// 3.5 s, 7DF a remote frame; the mark at 2.25 s lies midway between two steps.
QByteArray switchTrace()
{
    QByteArray text;
    for (int k = 0; k < 10; ++k) {
        // Two steps share a whole second and the odd one adds half: k = 7 gives 1765880433.500000,
        // which is 3.5 s after the first frame. The frames of one step carry the same stamp.
        const QByteArray stamp = "(" + QByteArray::number(1765880430 + k / 2) + "." +
                                 (k % 2 ? "500000" : "000000") + ") can0 ";
        // Byte 0 runs 0 1 2 3 0 1 2 3 0 1 and so changes at each step, in bits 0 and 1 only; byte
        // 1 stays at 11. This is the steady traffic that the notch has to take out.
        text += stamp + "100#0" + QByteArray::number(k % 4) + "11\n";
        text += stamp + (k >= 6 ? "200#0004\n" : "200#0000\n");
        text += stamp + "7DF#R2\n";
        if (k >= 7)
            text += stamp + "300#05\n";
    }
    return text;
}

} // namespace

// Each test runs the built program as a process and checks its exit status, its error output and
// what it wrote. The temporary directory is shared by the tests and by the rows of a data-driven
// test, so file names must not clash, and a row that expects a file to be absent has to remove a
// leftover first.
class TestFileCommands : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString write(const QString &name, const QByteArray &text)
    {
        return writeTestFile(dir, name, text);
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they can use dir
    // without checking it.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The Byte Changes table and the notch from a recording are what a live search of the
    // same frames (the virtual adapter replaying them) finds, and name the kept bits.
    void changesMatchALiveSearch()
    {
        const QString trace = write(QStringLiteral("switch.log"), switchTrace());
        // Shared by the file run and the live run so that both answer the same question. CSV makes
        // the two outputs comparable byte for byte. The mark falls between the steps at 2.0 s and
        // 2.5 s, which leaves a replayed frame a quarter of a second of jitter on either side
        // before it would count on the wrong side.
        const QStringList notch{QStringLiteral("--mark"),   QStringLiteral("2.25"),
                                QStringLiteral("--notch"),  QStringLiteral("1"),
                                QStringLiteral("--format"), QStringLiteral("csv")};
        const Run file = canbrevix(QStringList{QStringLiteral("changes"), trace} + notch);
        QCOMPARE(file.status, 0);
        QCOMPARE(file.err, QByteArray());
        const QList<QByteArray> lines = file.out.split('\n');
        QCOMPARE(lines.first(), QByteArray("identifier,byte,changes,changed_bits,"
                                           "changes_since_mark,changed_bits_since_mark,kept_bits"));
        // Ten frames make nine changes. The five frames after the mark, from 2.5 s to 4.5 s, each
        // differ from the one before, the first of them from the last frame ahead of the mark.
        // Bits 0 and 1 were already moving before the mark, so none is kept.
        QVERIFY2(lines.contains("0100,0,9,00000011,5,00000011,00000000"), file.out.constData());
        // The switch moves once, at 3 s and after the mark, so its single change counts in both
        // columns and bit 2 is kept.
        QVERIFY2(lines.contains("0200,1,1,00000100,1,00000100,00000100"), file.out.constData());
        // An identifier first seen after the mark has no earlier value to differ from, hence 0
        // changes overall; since the mark it counts as one change of all eight bits, and they are
        // kept.
        QVERIFY2(lines.contains("0300,0,0,00000000,1,11111111,11111111"), file.out.constData());
        // A remote frame carries no data, yet it has a row for byte 1 of the two it asks for, with
        // nothing changed and nothing kept.
        QVERIFY2(lines.contains("07DF RTR 01,1,0,00000000,0,00000000,00000000"),
                 file.out.constData());
        // Counts the rows whose last column is not zero. The output ends in a newline, so split
        // leaves an empty last element that must not be counted. The two rows expected are 0200
        // byte 1 and 0300 byte 0; a third would mean that the notch let steady traffic through.
        int kept = 0;
        for (const QByteArray &line : lines.mid(1))
            kept += !line.isEmpty() && !line.endsWith(",00000000");
        QCOMPARE(kept, 2);

        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--replay"), trace}));
        // The last step of the trace comes 4.5 s after the first, so 5.5 s leaves a second for the
        // replay to start and finish.
        const Run live = canbrevix(QStringList{QStringLiteral("changes"), QStringLiteral("--port"),
                                               adapter.path(), QStringLiteral("--duration"),
                                               QStringLiteral("5.5")} +
                                   notch);
        adapter.stop();
        QCOMPARE(live.status, 0);
        QCOMPARE(live.err, QByteArray());
        // The whole tables must be equal, counts and order of rows included, not just the rows
        // picked out above.
        QCOMPARE(live.out, file.out);

        // Named from a DBC file, in the text table's summary.
        const Run named = canbrevix({QStringLiteral("changes"), trace, QStringLiteral("--mark"),
                                     QStringLiteral("2.25"), QStringLiteral("--notch"),
                                     QStringLiteral("1"), QStringLiteral("--dbc"),
                                     testpaths::testData() + QStringLiteral("/vehicle.dbc")});
        // Without --format the command writes its text table. Only signals that own kept bits are
        // expected by name: bit 2 of byte 1 leads to one signal, while the fully kept byte of 0300
        // leads to two.
        QCOMPARE(named.status, 0);
        QVERIFY2(named.out.contains("0200 byte 1: 0000 0100 (WheelSpeeds.WheelSpeedFL)"),
                 named.out.constData());
        QVERIFY2(named.out.contains(
                     "0300 byte 0: 1111 1111 (Transmission.Gear Transmission.ShiftInProgress)"),
                 named.out.constData());
    }

    // decode writes the columns of `search --dbc`, every signal's physical value as
    // canmatrix (python3-canmatrix) decodes the same frames.
    void decodeAgainstCanmatrix()
    {
        const QString dbc = testpaths::testData() + QStringLiteral("/vehicle.dbc");
        // Identifiers are kept as text because they go into the candump line as they are, and
        // there the number of digits matters: three mean a standard identifier, eight an extended
        // one.
        const struct
        {
            const char *id;
            int length;
        } messages[] = {{"100", 8},      {"200", 8}, {"300", 4}, {"400", 8},
                        {"18FEF1FE", 8}, {"500", 8}, {"7E8", 3}};
        // A fixed seed gives the same frames on each run, so a failure can be repeated.
        QRandomGenerator random(30);
        QByteArray text;
        for (int k = 0; k < 140; ++k) {
            const auto &m = messages[k % 7];
            QByteArray data(m.length, Qt::Uninitialized);
            for (char &c : data)
                c = char(random.bounded(256));
            // Frames are 0.1 s apart: k = 37 gives 1765880433.700000. The padding matters where k
            // is a multiple of ten, since the fraction is then a bare 0 and has to become 000000.
            text += "(" + QByteArray::number(1765880430 + k / 10) + "." +
                    QByteArray::number(k % 10 * 100000).rightJustified(6, '0') + ") can0 " + m.id +
                    "#" + data.toHex().toUpper() + "\n";
        }
        const QString recording = write(QStringLiteral("vehicle.log"), text);
        const QString output = dir.filePath(QStringLiteral("signals.csv"));
        const Run r = canbrevix({QStringLiteral("decode"), recording, QStringLiteral("--dbc"), dbc,
                                 QStringLiteral("--output"), output});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QFile f(output);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 141); // one line a frame: each came in a poll of its own
        const QList<QByteArray> header = lines.first().split(',');
        // These eight columns are fixed; the signal columns follow, which is why the comparison
        // below starts at column 8.
        QCOMPARE(header.mid(0, 8).join(','),
                 QByteArray("time,identifier,extended,rtr,length,data,count,receptions"));

        QJsonArray frames;
        for (const QByteArray &line : lines.mid(1)) {
            // A plain split is enough as long as no field holds a comma; the data column separates
            // its bytes with spaces.
            const QList<QByteArray> fields = line.split(',');
            // The reference is asked about the identifier and data of each output line, in the
            // order of the lines, so its answer n belongs to lines[n + 1].
            frames.append(
                QJsonObject{{QStringLiteral("id"), int(fields[1].toUInt(nullptr, 16))},
                            {QStringLiteral("extended"), fields[2] == "1"},
                            {QStringLiteral("data"),
                             QString::fromLatin1(QByteArray(fields[5]).replace(' ', ""))}});
        }
        const Run reference =
            run(testpaths::python3(), {testpaths::dbcReference(), QStringLiteral("decode"), dbc},
                QJsonDocument(frames).toJson(QJsonDocument::Compact));
        QVERIFY2(reference.status == 0, reference.err.constData());
        const QJsonArray expected = QJsonDocument::fromJson(reference.out).array();
        QCOMPARE(expected.size(), frames.size());
        int compared = 0;
        for (qsizetype n = 0; n < expected.size(); ++n) {
            const QList<QByteArray> fields = lines[n + 1].split(',');
            const QJsonObject frame = expected[n].toObject();
            // Keyed as Message.Signal, the form of the column headings, so that a heading can be
            // looked up directly.
            QHash<QByteArray, QJsonObject> bySignal;
            const QString message = frame[QLatin1String("message")].toString();
            const QJsonObject decoded = frame[QLatin1String("signals")].toObject();
            for (const QJsonValue &s : decoded)
                bySignal.insert((message + u'.' + s[QLatin1String("name")].toString()).toUtf8(),
                                s.toObject());
            for (qsizetype c = 8; c < header.size(); ++c) {
                // value() yields an empty field where a line has fewer columns than the header;
                // indexing would assert.
                const QByteArray value = fields.value(c);
                const auto it = bySignal.constFind(header[c]);
                const QByteArray context = lines[n + 1] + " " + header[c];
                // The columns cover the signals of different messages, so most of a line's cells
                // have no counterpart in the reference for this frame. Those must be empty: a
                // value there would be a signal decoded from the wrong message.
                if (it == bySignal.cend()) {
                    QVERIFY2(value.isEmpty(), context.constData());
                    continue;
                }
                const QJsonValue physText = it->value(QLatin1String("physText"));
                // Where the reference gives a text for the value, the cell must be exactly that
                // text; the numeric comparison is for the rest.
                if (physText.isString()) {
                    QVERIFY2(
                        value == physText.toString().toUtf8(),
                        (context + " " + value + " " + physText.toString().toUtf8()).constData());
                } else {
                    // A float signal is written in the shortest form that reads back as the
                    // same float; the others are compared as numbers.
                    const double want = it->value(QLatin1String("phys")).toString().toDouble();
                    const double got = value.toDouble();
                    // NaN is unequal even to itself and needs its own test, and plain equality
                    // covers infinities, whose difference is NaN. The last tolerance is relative
                    // from 1 upwards and absolute below: for 250 it is 2.5e-7, for 0.001 it is
                    // 1e-9.
                    const bool same =
                        (std::isnan(want) && std::isnan(got)) || got == want ||
                        (it->value(QLatin1String("float")).toBool() && float(got) == float(want)) ||
                        std::abs(got - want) <= 1e-9 * std::max(1.0, std::abs(want));
                    QVERIFY2(same, (context + " " + value).constData());
                }
                ++compared;
            }
        }
        // Guards against a pass without substance: if the headings did not match the reference's
        // names, the loop would mostly see empty cells and compare next to nothing. 400 values
        // over 140 frames is a little under three a frame.
        QVERIFY(compared > 400);
    }

    // candump -> ASC -> CSV -> candump -> ASC: every step's file holds the frames python-can
    // read from the first, with their times.
    void convertRoundTrips()
    {
        const QString original = dir.filePath(QStringLiteral("python.log"));
        // python-can writes the first file, so the chain does not start from the program's own
        // idea of the format. The random frames cover equal timestamps, steps finer than a
        // millisecond, standard and extended identifiers, remote frames and lengths from 0 to 8.
        const Run written = run(
            testpaths::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import can, random, sys\n"
                            "random.seed(30)\n"
                            "w = can.Logger(sys.argv[1])\n"
                            "t = 1765880430.25\n"
                            "for k in range(300):\n"
                            "    t += random.choice([0.0, 0.000137, 0.01, 0.25])\n"
                            "    ext = random.random() < 0.3\n"
                            "    ident = random.randrange(1 << 29 if ext else 1 << 11)\n"
                            "    if random.random() < 0.1:\n"
                            "        m = can.Message(timestamp=t, arbitration_id=ident, "
                            "is_extended_id=ext, is_remote_frame=True, dlc=random.randrange(9))\n"
                            "    else:\n"
                            "        m = can.Message(timestamp=t, arbitration_id=ident, "
                            "is_extended_id=ext, data=bytes(random.randrange(256) for _ in "
                            "range(random.randrange(9))))\n"
                            "    w.on_message_received(m)\n"
                            "w.stop()\n"),
             original});
        QVERIFY2(written.status == 0, written.err.constData());
        const QJsonArray frames = pythonFrames(original);
        // pythonFrames() returns an empty array on failure, and two empty arrays would compare
        // equal at each later step.
        QCOMPARE(frames.size(), 300);

        QString from = original;
        // Each output is the next input, so a loss at one step shows in the files after it. No
        // --format is given here; the suffix alone selects the format.
        for (const char *name : {"a.asc", "b.csv", "c.log", "d.asc", "e.candump"}) {
            const QString to = dir.filePath(QLatin1String(name));
            const Run r = canbrevix({QStringLiteral("convert"), from, to});
            QCOMPARE(r.status, 0);
            QCOMPARE(r.err, QByteArray());
            // The CSV file is not read back by python-can. c.log is made from it, so what the CSV
            // lost would be missing there.
            if (!to.endsWith(QLatin1String(".csv"))) {
                const QJsonArray got = pythonFrames(to);
                QCOMPARE(got.size(), frames.size());
                for (qsizetype i = 0; i < frames.size(); ++i)
                    QVERIFY2(
                        got[i] == frames[i],
                        qPrintable(
                            QStringLiteral("%1 frame %2: %3 vs %4")
                                .arg(QLatin1String(name))
                                .arg(i)
                                .arg(QString::fromUtf8(QJsonDocument(got[i].toObject()).toJson()),
                                     QString::fromUtf8(
                                         QJsonDocument(frames[i].toObject()).toJson()))));
            }
            from = to;
        }
        // --format over the suffix, and standard output.
        const Run out = canbrevix({QStringLiteral("convert"), original, QStringLiteral("-"),
                                   QStringLiteral("--format"), QStringLiteral("csv")});
        QCOMPARE(out.status, 0);
        QVERIFY(out.out.startsWith("time,identifier,extended,rtr,length,data,count,receptions\n"));
        // One header line and 300 frames.
        QCOMPARE(out.out.count('\n'), 301);
    }

    // A recording that cannot be read: status 6, one line naming the file, its line and what
    // was expected, and no output file, not even an empty one.
    void unreadableFiles_data()
    {
        QTest::addColumn<QStringList>("arguments"); // IN and OUT stand for the files
        QTest::newRow("changes") << QStringList{"changes", "IN"};
        QTest::newRow("changes, csv") << QStringList{"changes", "IN", "--format", "csv"};
        QTest::newRow("decode") << QStringList{"decode", "IN", "--dbc", "DBC", "--output", "OUT"};
        QTest::newRow("convert") << QStringList{"convert", "IN", "OUT"};
    }

    void unreadableFiles()
    {
        QFETCH(QStringList, arguments);
        // The third line has a single hex digit as data. Two good frames stand before it, so a
        // command that wrote as it read would already have begun its output when it met the error.
        const QString in =
            write(QStringLiteral("broken.log"), "(1.000000) can0 123#11\n(1.100000) can0 123#22\n"
                                                "(1.200000) can0 123#2\n(1.300000) can0 123#33\n");
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        // The rows share the directory, so a file left by an earlier one would spoil the check
        // that this run creates none.
        QFile::remove(out);
        // The anchors restrict each replacement to an argument that is the placeholder and nothing
        // else. Without them a later pattern could also match inside a path that an earlier one
        // has just put in.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), in);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), out);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DBC$")),
                                   testpaths::testData() + QStringLiteral("/vehicle.dbc"));
        const Run r = canbrevix(arguments);
        QCOMPARE(r.status, 6);
        QCOMPARE(r.err, "canbrevix: " + in.toUtf8() +
                            ":3: expected data as pairs of hex digits, got '123#2'\n");
        QVERIFY(!QFile::exists(out));
        // The wildcard also catches a partial file left beside the target under its name with
        // something appended.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("out.csv*")}, QDir::Files),
                 QStringList());

        // The same command with an input that does not exist. Only the second argument is swapped,
        // so each row must have its recording directly after the command name.
        const Run missing =
            canbrevix(QStringList{arguments.first(), dir.filePath(QStringLiteral("none"))} +
                      arguments.mid(2));
        QCOMPARE(missing.status, 6);
        QVERIFY2(missing.err.contains("none: cannot open"), missing.err.constData());
        QVERIFY(!QFile::exists(out));
    }

    // What decode and convert do to the target they are told to write: a regular file is
    // replaced only by a whole one, a device is written where it is and never replaced.
    void outputTargets_data()
    {
        QTest::addColumn<QStringList>("arguments"); // OUT stands for the target
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        for (const char *target : {"/dev/full", "/dev/null"}) {
            // On Linux a write to /dev/full fails with the error for a full disk, while /dev/null
            // accepts whatever it is given; the first therefore stands for a failed write and the
            // second for a successful one.
            const int status = QByteArray(target) == "/dev/full" ? 6 : 0;
            // The device names have no suffix to tell the format, so it is given.
            QTest::addRow("convert to %s", target)
                << QStringList{"convert", "IN", "OUT", "--format", "asc"} << target << status;
            QTest::addRow("decode to %s", target)
                << QStringList{"decode", "IN", "--dbc", "DBC", "--output", "OUT"} << target
                << status;
        }
    }

    void outputTargets()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, target);
        QFETCH(int, status);
        const QString in = write(QStringLiteral("targets.log"),
                                 "(1.000000) can0 123#11\n(1.100000) can0 123#22\n");
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), in);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), target);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DBC$")),
                                   testpaths::testData() + QStringLiteral("/vehicle.dbc"));
        const Run r = canbrevix(arguments);
        QCOMPARE(r.status, status);
        if (status != 0)
            QVERIFY2(r.err.contains("No space left on device"), r.err.constData());
        // Still the character device it was, with nothing of ours beside it.
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        // Writing a temporary file and renaming it over the target would leave a regular file
        // here, which can really happen when the tests run with the right to change /dev.
        QVERIFY(S_ISCHR(info.st_mode));
        // QDir leaves device files out unless System is given; with it, an entry of whatever kind
        // named after the target plus a dot and more is found.
        QCOMPARE(QDir(QStringLiteral("/dev"))
                     .entryList({QFileInfo(target).fileName() + QStringLiteral(".*")},
                                QDir::AllEntries | QDir::System),
                 QStringList());
    }

    void helpOfEveryCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        for (const char *command : {"probe", "search", "launch", "stop", "read-back", "changes",
                                    "decode", "convert", "bus"}) {
            QTest::newRow(command) << QStringList{QLatin1String(command), QStringLiteral("--help")};
        }
        // --help has to win even when an unknown option and a value that is not a number come
        // before it: status 0 and no complaint about either.
        QTest::newRow("after other arguments")
            << QStringList{"search", "--bogus", "--polls", "x", "-h"};
    }

    void helpOfEveryCommand()
    {
        QFETCH(QStringList, arguments);
        const Run r = canbrevix(arguments);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        // The space after the name makes sure that the whole command name is matched and not just
        // the start of a longer one.
        QVERIFY2(r.out.startsWith("Usage: canbrevix " + arguments.first().toUtf8() + ' '),
                 r.out.constData());
        QVERIFY(r.out.contains("Exit status: 0 done, 2 usage"));
        QVERIFY(r.out.contains("--help"));
    }

    void manualPageRendersWithoutWarnings()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
            QSKIP("man is not installed");
        // Started directly and not through run(), because it needs a variable added to the common
        // environment.
        QProcess man;
        QProcessEnvironment env = environment();
        // A fixed width makes the line breaks independent of the terminal. The search below is for
        // plain substrings, so a phrase such as "poll times" must not be split over two lines.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        man.setProcessEnvironment(env);
        // -l formats the given file itself, so an installed page is not picked up in its place.
        // --warnings sends the formatter's complaints to standard error, which is why that must be
        // empty.
        man.start(QStringLiteral("man"),
                  {QStringLiteral("--warnings"), QStringLiteral("-l"), sourceData("canbrevix.1")});
        QVERIFY(man.waitForFinished(60000));
        QCOMPARE(man.exitCode(), 0);
        QCOMPARE(man.readAllStandardError(), QByteArray());
        const QByteArray page = man.readAllStandardOutput();
        for (const char *part : {"SYNOPSIS", "OPTIONS", "RECORDINGS", "FILES", "EXIT STATUS",
                                 "EXAMPLES", "probe", "search", "launch", "stop", "read-back",
                                 "changes", "decode", "convert", "--mark", "--notch", "poll times"})
            QVERIFY2(page.contains(part), part);
    }

    void completionWords_data()
    {
        QTest::addColumn<QStringList>("words"); // the command line up to the cursor
        QTest::addColumn<QString>("offered");
        // An empty last word is a cursor after a space, with nothing typed yet. The offers are
        // compared as one string, so their order counts as well.
        QTest::newRow("commands")
            << QStringList{"canbrevix", ""}
            << "probe search launch stop read-back changes decode convert bus";
        QTest::newRow("a command begun") << QStringList{"canbrevix", "c"} << "changes convert";
        QTest::newRow("options of changes")
            << QStringList{"canbrevix", "changes", "drive.log", "--n"} << "--notch";
        QTest::newRow("recording formats")
            << QStringList{"canbrevix", "search", "--polls", "3", "--format", ""}
            << "candump asc csv";
        // What follows --format depends on the command: changes writes tables, while search above
        // is offered the recording formats.
        QTest::newRow("formats of changes")
            << QStringList{"canbrevix", "changes", "x.log", "--format", ""} << "text csv";
        QTest::newRow("bit rates")
            << QStringList{"canbrevix", "search", "--bit-rate", ""} << "250 500 1000";
        QTest::newRow("window options") << QStringList{"canbrevix", "--v"} << "--version";
    }

    void completionWords()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, offered);
        QStringList quoted;
        // The quotes keep an empty word as an element of the bash array. Unquoted it would vanish,
        // and COMP_CWORD would point past the end. A word in the table must not contain a single
        // quote itself.
        for (const QString &word : words)
            quoted << u'\'' + word + u'\'';
        // Does by hand what bash does on Tab: sets the words and the cursor's index, calls the
        // completion function and prints the replies joined by spaces. For canbrevix c the index
        // is 1. After -c and the script the next argument becomes $0, so the extra "bash" is there
        // to make the completion file $1.
        const QString script =
            QStringLiteral("source \"$1\"; COMP_WORDS=(%1); COMP_CWORD=%2; _canbrevix; "
                           "echo \"${COMPREPLY[*]}\"")
                .arg(quoted.join(u' '))
                .arg(words.size() - 1);
        const Run r =
            run(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("bash"),
                                         sourceData("canbrevix.bash-completion")});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), offered);
    }

    // The devices offered after --port are the serial devices there are.
    void completionOffersSerialDevices()
    {
        SilentPty pty;
        // The pseudo-terminal must stay open while bash runs, since its device exists only that
        // long. Its full path is the word being completed, which narrows the answer to this one
        // device whatever others the machine has.
        const Run r =
            run(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("source \"$1\"; COMP_WORDS=(canbrevix --port \"$2\"); "
                                "COMP_CWORD=2; _canbrevix; echo \"${COMPREPLY[*]}\""),
                 QStringLiteral("bash"), sourceData("canbrevix.bash-completion"), pty.path()});
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), pty.path());
    }
};

// The tests need an event loop but no display, so a main without the GUI classes is enough. The
// class is declared in a source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
