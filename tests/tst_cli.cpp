// The command line without a window, run as a process against the virtual adapter: exit
// statuses, standard error's line, the bytes the adapter received, recordings that python-can
// reads, a search ended by a signal and by an unplugged adapter, launch sets sent and read back,
// outputs of every kind (devices and named pipes written in place, never replaced), two ending
// signals against a slow adapter, and DBC files past the reader's limits.

#include "ptypeers.h"
#include "testpaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString Program = testpaths::program();

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("CANBREVIX_PORTS"));
    process.setProcessEnvironment(env);
    process.start(Program, arguments);
    process.waitForFinished(60000);
    Run r;
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// What is at a path: "file: <content>", "fifo", "char device", "missing", "folder".
QString whatIsAt(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("char device");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable file");
    return QStringLiteral("file: ") + QString::fromUtf8(file.readAll());
}

// A port's line settings and whether its exclusive mode is on, as another program finds them.
struct PortState
{
    termios settings{};
    int exclusive = -1;
    bool read(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool ok = tcgetattr(fd, &settings) == 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
        ::close(fd);
        return ok;
    }
    bool operator==(const PortState &o) const
    {
        return exclusive == o.exclusive && settings.c_iflag == o.settings.c_iflag &&
               settings.c_oflag == o.settings.c_oflag && settings.c_cflag == o.settings.c_cflag &&
               settings.c_lflag == o.settings.c_lflag &&
               cfgetispeed(&settings) == cfgetispeed(&o.settings) &&
               cfgetospeed(&settings) == cfgetospeed(&o.settings) &&
               std::equal(std::begin(settings.c_cc), std::end(settings.c_cc),
                          std::begin(o.settings.c_cc));
    }
};

const QByteArray Probe = hex("E1C1F1");
const QByteArray Start11 = hex("E1C1EE 00000001 000007FF 00");
const QByteArray Stop11 = hex("E1C1FE 00000001 000007FF 00");

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

private slots:
    void statusesMessagesAndBytes_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after --port PTY
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");         // a part of standard error's one line
        QTest::addColumn<QByteArray>("startsWith"); // what the adapter received first
        QTest::addColumn<QByteArray>("endsWith");   // and last

        const auto args = [](const char *text) {
            return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
        };
        QTest::newRow("probe") << args("probe") << 0 << QString() << Probe << Probe;
        QTest::newRow("search, three polls")
            << args("search --polls 3 --format csv") << 0 << QString() << Probe + Start11 << Stop11;
        QTest::newRow("search, only the settings asked for")
            << args("search --bit-rate 250 --listen --polls 1") << 0 << QString()
            << Probe + hex("E1C10E 00000001 000007FF 01 00") + hex("E1C103 00000001 000007FF 00")
            << Stop11;
        QTest::newRow("search, 29-bit range")
            << args("search --extended --min 100 --max 1FFFFFFF --polls 1") << 0 << QString()
            << Probe + hex("E1C1EE 00000100 1FFFFFFF 01") << hex("E1C1FE 00000100 1FFFFFFF 01");
        QTest::newRow("stop") << args("stop") << 0 << QString() << Probe + hex("E1C109")
                              << hex("E1C109");
        QTest::newRow("unknown option")
            << args("search --bogus") << 2 << QStringLiteral("unknown option '--bogus'")
            << QByteArray() << QByteArray();
        QTest::newRow("unknown format")
            << args("search --format pcap") << 2 << QStringLiteral("--format needs candump")
            << QByteArray() << QByteArray();
        QTest::newRow("identifier beyond 11 bits")
            << args("search --min 800") << 2 << QStringLiteral("--min needs") << QByteArray()
            << QByteArray();
        QTest::newRow("two stop conditions")
            << args("search --polls 2 --duration 1") << 2 << QStringLiteral("one of")
            << QByteArray() << QByteArray();
        QTest::newRow("identifier with a blank")
            << QStringList{QStringLiteral("search"), QStringLiteral("--min"), QStringLiteral(" 1")}
            << 2 << QStringLiteral("--min needs a hexadecimal identifier from 1 to 7FF, not ' 1'.")
            << QByteArray() << QByteArray();
        QTest::newRow("identifier with 0x")
            << args("search --min 0x10") << 2 << QStringLiteral("not '0x10'") << QByteArray()
            << QByteArray();
        QTest::newRow("duration beyond its limit")
            << args("search --duration 1e20") << 2
            << QStringLiteral("--duration needs a number of seconds above 0 and at most 10000000, "
                              "not '1e20'.")
            << QByteArray() << QByteArray();
        QTest::newRow("an option's name for a value")
            << args("search --duration --format csv") << 2
            << QStringLiteral("--duration needs a value, not the option '--format'.")
            << QByteArray() << QByteArray();
        QTest::newRow("an option given twice")
            << args("search --polls 1 --polls 2") << 2
            << QStringLiteral("--polls is given 2 times; give it once.") << QByteArray()
            << QByteArray();
        QTest::newRow("control characters in a value are shown written out")
            << args("search --format csv\x1b[2J") << 2
            << QStringLiteral("--format needs candump, asc or csv, not 'csv\\x1b[2J'.")
            << QByteArray() << QByteArray();
        QTest::newRow("bad bit rate")
            << args("search --bit-rate 300") << 2 << QStringLiteral("--bit-rate needs")
            << QByteArray() << QByteArray();
        QTest::newRow("output is a folder")
            << (args("search --polls 1 --output") << QDir::tempPath()) << 6
            << QStringLiteral("it is a folder") << QByteArray() << QByteArray();
        QTest::newRow("output not writable")
            << (args("search --polls 1 --output") << QStringLiteral("/nonexistent/dir/x.log")) << 6
            << QStringLiteral("/nonexistent/dir/x.log") << QByteArray() << QByteArray();
        QTest::newRow("launch set missing")
            << args("launch /nonexistent.cbl") << 6 << QStringLiteral("/nonexistent.cbl")
            << QByteArray() << QByteArray();
    }
    void statusesMessagesAndBytes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QByteArray, startsWith);
        QFETCH(QByteArray, endsWith);
        const QString received = path("received");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received}));
        const Run r = run(QStringList{arguments.first(), QStringLiteral("--port"), adapter.path()} +
                          arguments.mid(1));
        QCOMPARE(r.status, status);
        if (error.isEmpty()) {
            QCOMPARE(r.err, QByteArray()); // nothing on standard error unless asked
        } else {
            QCOMPARE(r.err.count('\n'), 1);
            QVERIFY2(r.err.contains(error.toUtf8()), r.err.constData());
        }
        adapter.stop();
        const QByteArray bytes = receivedBytes(received);
        QVERIFY2(bytes.startsWith(startsWith), bytes.toHex(' ').constData());
        QVERIFY2(bytes.endsWith(endsWith), bytes.toHex(' ').constData());
        if (status == 2 || status == 6)
            QCOMPARE(bytes, QByteArray()); // nothing is sent
    }

    // Status 4: the adapter answers, but not as the exchange expects. As in the window, a
    // search that the adapter stopped, or that got no announcement, is not sent a stop.
    void adapterAnswersOtherwise_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after --port PTY
        QTest::addColumn<QStringList>("adapter");   // the virtual adapter's fault
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("endsWith");
        const auto args = [](const char *text) {
            return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
        };
        QTest::newRow("start of the search unanswered")
            << args("search --polls 3") << args("--silent-on command")
            << QStringLiteral("start of the search: no reply") << Start11;
        QTest::newRow("no announcement")
            << args("search --polls 3") << args("--silent-on announce")
            << QStringLiteral("no announcement of a block within 2000 ms") << Start11;
        QTest::newRow("the adapter's stop report")
            << args("search --polls 5") << args("--stop-on-block 2")
            << QStringLiteral("the adapter stopped the search") << hex("E1C10F");
        QTest::newRow("read-back refused")
            << args("read-back") << args("--bad-pair-on readback-request")
            << QStringLiteral("the read-back: an unexpected reply") << hex("E1C10B");
        QTest::newRow("stop unanswered")
            << args("stop") << args("--silent-on stop")
            << QStringLiteral("the stop request: no reply") << hex("E1C109");
    }
    void adapterAnswersOtherwise()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, adapter);
        QFETCH(QString, error);
        QFETCH(QByteArray, endsWith);
        const QString received = path("received-otherwise");
        QFile::remove(received);
        VirtualAdapter peer;
        QVERIFY(peer.start(QStringList{QStringLiteral("--log-received"), received} + adapter));
        const Run r = run(QStringList{arguments.first(), QStringLiteral("--port"), peer.path()} +
                          arguments.mid(1));
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.contains(error.toUtf8()), r.err.constData());
        peer.stop();
        const QByteArray bytes = receivedBytes(received);
        QVERIFY2(bytes.startsWith(Probe) && bytes.endsWith(endsWith), bytes.toHex(' ').constData());
    }

    void probePrintsTheAdapter()
    {
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--probe"), QStringLiteral("3,1,0")}));
        const Run r = run({QStringLiteral("probe"), QStringLiteral("--port"), adapter.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral("port: COM1\ndevice: %1\nbit-rate: 1000\nlaunched: yes\n"
                                "listening: no\n")
                     .arg(adapter.path()));
    }

    void noAdapterNamesEachPort()
    {
        SilentPty silent;
        const Run r = run({QStringLiteral("probe"), QStringLiteral("--port"), silent.path()});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.contains(QStringLiteral("COM1 = %1: no answer").arg(silent.path()).toUtf8()),
                 r.err.constData());
    }

    void heldPortIsAPortError()
    {
        // Another program holds the only port (an flock, as serial programs take): nothing is
        // written to it, and the command says so with the port error's status.
        VirtualAdapter adapter;
        const QString received = path("received-held");
        QFile::remove(received);
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received}));
        PortHolder holder(QStringLiteral("flock"),
                          {adapter.path(), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("echo held; exec cat >/dev/null")});
        QVERIFY(holder.held());
        const Run r = run({QStringLiteral("probe"), QStringLiteral("--port"), adapter.path()});
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains("held by another program"), r.err.constData());
        holder.release();
        adapter.stop();
        QCOMPARE(receivedBytes(received), QByteArray());
    }

    // A replayed trace recorded in each format and read back by python-can: the identifiers
    // and data the trace holds, at poll times that only go forward.
    void recordingsReadByPythonCan_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("candump") << QStringLiteral("candump");
        QTest::newRow("asc") << QStringLiteral("asc");
    }
    void recordingsReadByPythonCan()
    {
        QFETCH(QString, format);
        const QString trace = path("trace.log");
        {
            QFile f(trace);
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (int i = 0; i < 40; ++i)
                f.write(QStringLiteral("(%1.%2) can0 %3#%4\n")
                            .arg(1700000000 + i / 20)
                            .arg((i % 20) * 50000, 6, 10, QLatin1Char('0'))
                            .arg(i % 2 ? QStringLiteral("1A3") : QStringLiteral("7E8"))
                            .arg(QStringLiteral("%1%2").arg(i, 2, 16, QLatin1Char('0')).arg("BEEF"))
                            .toUpper()
                            .toLatin1());
        }
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--replay"), trace, QStringLiteral("--loop")}));
        const QString out = path("out.") + format;
        const Run r = run({QStringLiteral("search"), QStringLiteral("--port"), adapter.path(),
                           QStringLiteral("--polls"), QStringLiteral("20"),
                           QStringLiteral("--format"), format, QStringLiteral("--output"), out});
        QCOMPARE(r.status, 0);
        QProcess python;
        python.start(testpaths::python3(), {testpaths::recordReference(), out});
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QJsonArray frames =
            QJsonDocument::fromJson(python.readAllStandardOutput()).object()[u"frames"].toArray();
        QVERIFY(frames.size() >= 10);
        qint64 last = 0;
        for (const auto &value : frames) {
            const QJsonObject frame = value.toObject();
            const int id = frame[u"id"].toInt();
            QVERIFY(id == 0x1A3 || id == 0x7E8);
            QVERIFY(frame[u"data"].toString().toUpper().endsWith(QLatin1String("BEEF")));
            const qint64 t = qint64(frame[u"time_us"].toDouble());
            QVERIFY(t >= last);
            last = t;
        }
    }

    // SIGTERM, and an adapter unplugged, during a search without a stop condition.
    void searchEndedFromOutside_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("adapter unplugged") << true;
    }
    void searchEndedFromOutside()
    {
        QFETCH(bool, unplugged);
        const QString received = path("received-signal");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received}));
        const QString out = path("signal.csv");
        QFile::remove(out);
        QProcess process;
        process.start(Program, {QStringLiteral("search"), QStringLiteral("--port"), adapter.path(),
                                QStringLiteral("--format"), QStringLiteral("csv"),
                                QStringLiteral("--output"), out});
        // Some polls have been written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 200, 20000);
        if (unplugged)
            adapter.stop();
        else
            ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), unplugged ? 5 : 0);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("time,identifier,extended,rtr,length,data,count,receptions\n"));
        QVERIFY(text.endsWith('\n')); // whole lines only
        if (!unplugged) {
            adapter.stop();
            QVERIFY(receivedBytes(received).endsWith(Stop11)); // Stop Search was sent
            QCOMPARE(process.readAllStandardError(), QByteArray());
        } else {
            QVERIFY(process.readAllStandardError().contains("port COM1"));
        }
    }

    // A DBC file's signals as columns of a CSV recording; a DBC that cannot be read ends the
    // search before anything is sent.
    void dbcColumns()
    {
        const QString dbc = path("engine.dbc");
        {
            QFile f(dbc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n"
                    "BO_ 256 Engine: 8 ECU\n"
                    " SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" Vector__XXX\n"
                    " SG_ Temp : 16|8@1- (1,-40) [-40|215] \"C\" Vector__XXX\n"
                    "BO_ 512 Other: 1 ECU\n"
                    " SG_ Flag : 7|1@0+ (1,0) [0|1] \"\" Vector__XXX\n");
        }
        const QString received = path("received-dbc");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(
            adapter.start({QStringLiteral("--log-received"), received, QStringLiteral("--frame"),
                           QStringLiteral("100:0:8:0102FD0405060708:50"), QStringLiteral("--frame"),
                           QStringLiteral("7E8:0:1:AA:50")}));
        const Run r =
            run({QStringLiteral("search"), QStringLiteral("--port"), adapter.path(),
                 QStringLiteral("--polls"), QStringLiteral("6"), QStringLiteral("--format"),
                 QStringLiteral("csv"), QStringLiteral("--dbc"), dbc});
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines[0], QByteArray("time,identifier,extended,rtr,length,data,count,receptions,"
                                      "Engine.Speed,Engine.Temp,Other.Flag"));
        bool engine = false, other = false;
        for (const QByteArray &line : lines.mid(1)) {
            if (line.contains(",100,0,00,8,")) {
                engine = true;
                QVERIFY2(line.endsWith(",51.3,-43,"), line.constData());
            } else if (line.contains(",7E8,0,00,1,")) {
                other = true;
                QVERIFY2(line.endsWith(",,,"), line.constData()); // not a message of the file
            }
        }
        QVERIFY(engine && other);

        QFile bad(path("bad.dbc"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("VERSION \"\"\nBO_ x\n");
        bad.close();
        QFile::remove(received);
        const Run failed = run({QStringLiteral("search"), QStringLiteral("--port"), adapter.path(),
                                QStringLiteral("--format"), QStringLiteral("csv"),
                                QStringLiteral("--dbc"), bad.fileName()});
        QCOMPARE(failed.status, 6);
        QVERIFY2(failed.err.contains("line 2"), failed.err.constData());
        adapter.stop();
        QCOMPARE(receivedBytes(received), QByteArray());
    }

    // Whatever --output names: a regular file is written whole (replaced only by a complete
    // one), a device or a named pipe is written in place and stays what it was, a named pipe
    // without a reader waits for one in a way that SIGTERM ends, and a folder that cannot
    // take the file ends the command before anything is sent.
    void outputs_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target"); // new, existing, /dev/..., fifo, reader, folder
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after"); // whatIsAt(); "file: " + what was written
        QTest::addColumn<QString>("error"); // a part of standard error, or nothing there

        const QString recording = QStringLiteral("file: (");
        const QString launchSet = QStringLiteral("file: # CAN Brevix launch set 1");
        for (const QString &command : {QStringLiteral("search"), QStringLiteral("read-back")}) {
            const QString written = command == u"search" ? recording : launchSet;
            const auto row = [&](const char *name) {
                return &QTest::newRow(
                    qPrintable(command + QStringLiteral(", ") + QLatin1String(name)));
            };
            *row("new file") << command << "new" << 0 << written << QString();
            *row("existing file") << command << "existing" << 0 << written << QString();
            *row("/dev/null") << command << "/dev/null" << 0 << "char device" << QString();
            *row("/dev/full") << command << "/dev/full" << 6 << "char device"
                              << "Cannot write /dev/full: No space left on device";
            *row("named pipe with a reader") << command << "reader" << 0 << "fifo" << QString();
            *row("named pipe, the reader comes later")
                << command << "later" << 0 << "fifo" << QString();
            // A search ended by a signal ends with status 0; another command with 5.
            *row("named pipe without a reader, SIGTERM")
                << command << "fifo" << (command == u"search" ? 0 : 5) << "fifo"
                << (command == u"search" ? QString() : QStringLiteral("ended by a signal"));
            *row("folder that cannot take a file") << command << "folder" << 6 << "missing"
                                                   << "Permission denied";
            *row("folder") << command << "is-folder" << 6 << "folder"
                           << "it is a folder";
        }
        QTest::newRow("read-back, standard output /dev/full")
            << QStringLiteral("read-back") << "stdout /dev/full" << 6 << "char device"
            << "Cannot write standard output: No space left on device";
    }
    void outputs()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, after);
        QFETCH(QString, error);
        QTemporaryDir here;
        QVERIFY(QFile::setPermissions(here.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        QString out = here.filePath(QStringLiteral("out"));
        const bool pipe = target == u"fifo" || target == u"reader" || target == u"later";
        if (target.startsWith(u'/'))
            out = target;
        else if (target == u"stdout /dev/full")
            out = QStringLiteral("/dev/full");
        else if (target == u"is-folder")
            out = here.path();
        else if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
        if (target == u"existing") {
            QFile old(out);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old content\n") > 0);
        }
        if (target == u"folder") {
            // A folder where this user cannot create a file (root runs the command as nobody).
            QVERIFY(QDir(here.path()).mkdir(QStringLiteral("closed")));
            QVERIFY(QFile::setPermissions(here.filePath(QStringLiteral("closed")),
                                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                              QFile::ExeOther));
            out = here.filePath(QStringLiteral("closed/out"));
        }

        const QString received = path("received-output");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received}));
        QStringList arguments{command, QStringLiteral("--port"), adapter.path()};
        if (command == u"search")
            arguments << QStringLiteral("--polls") << QStringLiteral("2");
        if (target != u"stdout /dev/full")
            arguments << QStringLiteral("--output") << out;
        if (target == u"fifo" || target == u"later")
            arguments << QStringLiteral("--verbose");

        QProcess reader;
        const QString readerGot = here.filePath(QStringLiteral("read"));
        reader.setStandardOutputFile(readerGot);
        if (target == u"reader")
            reader.start(QStringLiteral("cat"), {out});
        QProcess process;
        if (target == u"stdout /dev/full")
            process.setStandardOutputFile(out);
        if (target == u"folder" && ::geteuid() == 0)
            process.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
        process.start(Program, arguments);
        QByteArray err;
        if (target == u"fifo" || target == u"later") {
            // It waits for a reader before it sends anything.
            QTRY_VERIFY_WITH_TIMEOUT(
                (err += process.readAllStandardError()).contains("waiting for a program to read"),
                20000);
            if (target == u"fifo")
                ::kill(pid_t(process.processId()), SIGTERM);
            else
                reader.start(QStringLiteral("cat"), {out});
        }
        QVERIFY(process.waitForFinished(30000));
        err += process.readAllStandardError();
        if (target == u"fifo")
            err = err.mid(err.indexOf('\n') + 1); // past the --verbose line of the wait
        else if (target == u"later")
            err.clear(); // --verbose lines only
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == status, err.constData());
        if (error.isEmpty()) {
            QCOMPARE(err, QByteArray());
        } else {
            QVERIFY2(err.endsWith('\n') && err.count('\n') == 1, err.constData());
            QVERIFY2(err.contains(error.toUtf8()), err.constData());
        }
        QVERIFY2(whatIsAt(out).startsWith(after), qPrintable(whatIsAt(out)));
        if (pipe && target != u"fifo") {
            QVERIFY(reader.waitForFinished(30000));
            const QString got = whatIsAt(readerGot);
            QVERIFY2(got.startsWith(command == u"search" ? QStringLiteral("file: (")
                                                         : QStringLiteral("file: # CAN Brevix")),
                     qPrintable(got));
        }
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 int(target == u"new" || target == u"existing" || pipe) +
                     int(pipe && target != u"fifo"));
        adapter.stop();
        const QByteArray bytes = receivedBytes(received);
        if (target == u"fifo" || target == u"folder" || target == u"is-folder")
            QCOMPARE(bytes, QByteArray()); // nothing was sent
        else if (command == u"search")
            QVERIFY2(bytes.endsWith(Stop11), bytes.toHex(' ').constData());
    }

    // Two ending signals during a search against a slow adapter, at several spacings: the
    // second changes nothing, so Stop Search goes out and the port is left as it was found.
    void twoSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("apartMs");
        for (const int apart : {0, 10, 50}) {
            QTest::newRow(qPrintable(QStringLiteral("SIGINT, %1 ms").arg(apart)))
                << SIGINT << apart;
            QTest::newRow(qPrintable(QStringLiteral("SIGTERM, %1 ms").arg(apart)))
                << SIGTERM << apart;
        }
        QTest::newRow("SIGHUP, 10 ms") << SIGHUP << 10;
    }
    void twoSignals()
    {
        QFETCH(int, signal);
        QFETCH(int, apartMs);
        const QString received = path("received-two");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received,
                               QStringLiteral("--reply-delay"), QStringLiteral("150")}));
        PortState before;
        QVERIFY(before.read(adapter.path()));
        const QString out = path("two.csv");
        QFile::remove(out);
        QProcess process;
        process.start(Program, {QStringLiteral("search"), QStringLiteral("--port"), adapter.path(),
                                QStringLiteral("--format"), QStringLiteral("csv"),
                                QStringLiteral("--output"), out});
        // A poll has been written: the search runs.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 60, 30000);
        ::kill(pid_t(process.processId()), signal);
        if (apartMs > 0)
            QThread::msleep(ulong(apartMs));
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        PortState after;
        QVERIFY(after.read(adapter.path()));
        QCOMPARE(after.exclusive, 0);
        QVERIFY(after == before);
        adapter.stop();
        const QByteArray bytes = receivedBytes(received);
        QVERIFY2(bytes.endsWith(Stop11), bytes.toHex(' ').constData());
    }

    // A search's DBC file past the reader's limits ends it before anything is sent, with a
    // status other than 0 and one line on standard error; one with a signal that never fits
    // its message is read, with a warning; only the messages the search can see are columns.
    void dbcLimits_data()
    {
        QTest::addColumn<QString>("dbc"); // a path, or "big": a file above the limit
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("/dev/zero") << "/dev/zero" << QStringList() << 6
                                   << "/dev/zero: larger than a DBC file may be (64 MiB)";
        QTest::newRow("a file above 64 MiB")
            << "big" << QStringList() << 6 << "larger than a DBC file may be (64 MiB)";
        QTest::newRow("a cycle time beyond 64 bits")
            << "cycle" << QStringList() << 6
            << "line 3, column 31: expected a cycle time in milliseconds (out of range)";
        QTest::newRow("a signal that never fits")
            << "unfit" << QStringList() << 0
            << "warning: line 3, column 13: signal Wide (start bit 600, length 65) never fits "
               "message Msg of 8 bytes: it is never decoded";
        QTest::newRow("only the identifiers searched")
            << "range" << QStringList{QStringLiteral("--min"), QStringLiteral("200")} << 0
            << QString();
    }
    void dbcLimits()
    {
        QFETCH(QString, dbc);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, error);
        QTemporaryDir here;
        if (!dbc.startsWith(u'/')) {
            const QString file = here.filePath(dbc + QStringLiteral(".dbc"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray message = "VERSION \"\"\nBO_ 256 Msg: 8 Node\n";
            if (dbc == u"big")
                QVERIFY(f.resize((qint64(64) << 20) + 1));
            else if (dbc == u"cycle")
                f.write(message + "BA_ \"GenMsgCycleTime\" BO_ 256 1e19;\n");
            else if (dbc == u"unfit")
                f.write(message + " SG_ Wide : 600|65@1+ (1,0) [0|0] \"\" Node\n");
            else
                f.write(message + " SG_ A : 0|8@1+ (1,0) [0|0] \"\" Node\n"
                                  "BO_ 512 Seen: 8 Node\n SG_ B : 0|8@1+ (1,0) [0|0] \"\" Node\n");
            dbc = file;
        }
        const QString received = path("received-dbc-limits");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received}));
        const Run r = run(QStringList{QStringLiteral("search"), QStringLiteral("--port"),
                                      adapter.path(), QStringLiteral("--polls"),
                                      QStringLiteral("1"), QStringLiteral("--format"),
                                      QStringLiteral("csv"), QStringLiteral("--dbc"), dbc} +
                          extra);
        QCOMPARE(r.status, status);
        if (error.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
        } else {
            QCOMPARE(r.err.count('\n'), 1);
            QVERIFY2(r.err.contains(error.toUtf8()), r.err.constData());
        }
        adapter.stop();
        if (status != 0) {
            QCOMPARE(receivedBytes(received), QByteArray());
            return;
        }
        const QByteArray header = r.out.left(r.out.indexOf('\n'));
        QCOMPARE(header,
                 "time,identifier,extended,rtr,length,data,count,receptions," +
                     QByteArray(dbc.endsWith(QLatin1String("range.dbc")) ? "Seen.B" : "Msg.Wide"));
    }

    // A launch set sent, read back as a launch set, and that file launched again.
    void launchSetRoundTrip()
    {
        const QString set = path("set.cbl");
        {
            QFile f(set);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("# CAN Brevix launch set 1\n"
                    "1 1A3 0 2 11 22 100\n"
                    "2 7E8 0 8 01 02 03 04 05 06 07 08 1000\n");
        }
        const QString received = path("received-launch");
        QFile::remove(received);
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log-received"), received}));
        const QStringList port{QStringLiteral("--port"), adapter.path()};
        QCOMPARE(run(QStringList{QStringLiteral("launch"), set} + port).status, 0);
        const QString back = path("back.cbl");
        QCOMPARE(
            run(QStringList{QStringLiteral("read-back"), QStringLiteral("--output"), back} + port)
                .status,
            0);
        QCOMPARE(run(QStringList{QStringLiteral("launch"), back} + port).status, 0);
        adapter.stop();
        // The same list went out both times.
        const QByteArray bytes = receivedBytes(received);
        const qsizetype first = bytes.indexOf(hex("E1C10D1E"));
        const qsizetype second = bytes.lastIndexOf(hex("E1C10D1E"));
        QVERIFY(first >= 0 && second > first);
        QCOMPARE(bytes.mid(second, 4 + 3 + 30), bytes.mid(first, 4 + 3 + 30));

        // A bad row is named and nothing is sent.
        QFile f(set);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# CAN Brevix launch set 1\n1 1A3 0 3 11 22 100\n");
        f.close();
        const Run bad = run(QStringList{QStringLiteral("launch"), set} + port);
        QCOMPARE(bad.status, 6);
        QVERIFY2(bad.err.contains("line 2"), bad.err.constData());

        // The offending text with its control characters written out, all of it, on one line.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("# CAN Brevix launch set 1\n1 1A\0\x1b 0 2 11 22 100\n", 47));
        f.close();
        const Run control = run(QStringList{QStringLiteral("launch"), set} + port);
        QCOMPARE(control.status, 6);
        QCOMPARE(control.err.count('\n'), 1);
        QVERIFY2(control.err.contains("line 2: identifier \"1A\\0\\x1b\" is not a hexadecimal "
                                      "number of up to 32 bits\n"),
                 control.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
