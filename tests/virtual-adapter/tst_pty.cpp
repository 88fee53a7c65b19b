// The built virtual adapter over a real pseudo-terminal, driven exchange by exchange as the tool.
//
// Smoke test of the built virtual-adapter over a real pseudo-terminal, driven the way the
// desktop tool drives its adapter: every exchange opens the port, discards what was queued,
// writes, waits for the reply, and closes.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString spaced(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// CPU time (user + system) a process has used so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // Fields after the command name (which is in parentheses): state is field 3, utime 14,
    // stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Whether the next program to open the port finds it in exclusive mode. Root may open it all
// the same, so the flag is also read on that descriptor.
bool exclusiveMode(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == EBUSY;
    }
    int flag = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
    ::close(fd);
    return set;
}

} // namespace

class PtyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void probe();
    void captureBlockCrossesTheLine();
    void launchListCrossesTheLine();
    void hostOpensExclusively();
    void lineStaysRawBetweenExchanges();
    void quickOpensDoNotSpinTheAdapter();
    void exitsCleanlyOnSigterm();
    void pacedOversizedBlockArrivesWhole();
    void vanishingAdapterExits();
    void exclusiveModeEndsWithAKilledHost_data();
    void exclusiveModeEndsWithAKilledHost();
    void replaysATrace();
    void badTraceEndsBeforeThePtyIsOffered_data();
    void badTraceEndsBeforeThePtyIsOffered();

private:
    bool open(QSerialPort &port);
    // Reads exactly n bytes, allowing a generous time for them to arrive.
    QByteArray read(QSerialPort &port, int n);
    QByteArray write(QSerialPort &port, const QByteArray &bytes, int replyLength);
    QByteArray exchange(const QByteArray &bytes, int replyLength);

    // Starts a second adapter with the given options and returns its slave path.
    QString startExtra(QProcess &process, const QStringList &arguments);

    QProcess adapter_;
    QString path_;
};

bool PtyTest::open(QSerialPort &port)
{
    port.setPortName(path_);
    port.setBaudRate(QSerialPort::Baud38400);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        return false;
    }
    port.clear();
    return true;
}

QByteArray PtyTest::read(QSerialPort &port, int n)
{
    QByteArray out;
    const QDeadlineTimer deadline(10000);
    while (out.size() < n && !deadline.hasExpired()) {
        if (port.bytesAvailable() == 0 && !port.waitForReadyRead(int(deadline.remainingTime()))) {
            break;
        }
        out += port.read(n - out.size());
    }
    return out;
}

QByteArray PtyTest::write(QSerialPort &port, const QByteArray &bytes, int replyLength)
{
    port.write(bytes);
    if (!port.waitForBytesWritten(5000)) {
        return "write failed";
    }
    return read(port, replyLength);
}

QByteArray PtyTest::exchange(const QByteArray &bytes, int replyLength)
{
    QSerialPort port;
    if (!open(port)) {
        return "open failed: " + port.errorString().toUtf8();
    }
    return write(port, bytes, replyLength);
}

QString PtyTest::startExtra(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QStringLiteral(VIRTUAL_ADAPTER_PATH));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(10000)) {
        return {};
    }
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

void PtyTest::initTestCase()
{
    // One fixed frame whose bytes include XON/XOFF, CR/LF and the preamble: a line that is not
    // fully raw would swallow or rewrite them.
    adapter_.setProgram(QStringLiteral(VIRTUAL_ADAPTER_PATH));
    adapter_.setArguments({"--frame", "123:0:8:11130D0A7F00E1C1:count=4660"});
    adapter_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    adapter_.start();
    QVERIFY2(adapter_.waitForStarted(10000), qPrintable(adapter_.errorString()));
    while (!adapter_.canReadLine() && adapter_.waitForReadyRead(10000)) {
    }
    path_ = QString::fromLocal8Bit(adapter_.readLine()).trimmed();
    QVERIFY2(path_.startsWith(QLatin1String("/dev/pts/")), qPrintable(path_));
    QVERIFY(QFile::exists(path_));
}

void PtyTest::probe()
{
    QCOMPARE(spaced(exchange(hex("E1 C1 F1"), 5)), QStringLiteral("F0 0F 02 00 01"));
}

void PtyTest::captureBlockCrossesTheLine()
{
    QCOMPARE(spaced(exchange(hex("E1 C1 EE 00 00 00 00 00 00 07 FF 00"), 2)),
             QStringLiteral("ED DD"));
    for (int poll = 0; poll < 5; ++poll) {
        QSerialPort port;
        QVERIFY(open(port));
        QCOMPARE(spaced(read(port, 4)), QStringLiteral("00 FF 00 0E"));
        QCOMPARE(spaced(write(port, hex("E1 C1 0F"), 16)),
                 QStringLiteral("FF 00 01 23 00 08 11 13 0D 0A 7F 00 E1 C1 12 34"));
    }
    QCOMPARE(spaced(exchange(hex("E1 C1 FE 00 00 00 00 00 00 07 FF 00"), 2)),
             QStringLiteral("F1 1F"));
}

void PtyTest::launchListCrossesTheLine()
{
    const QByteArray list = hex("00 00 01 11 13 08 11 13 0D 0A E1 C1 0F F1 0A");
    {
        QSerialPort port;
        QVERIFY(open(port));
        QCOMPARE(spaced(write(port, hex("E1 C1 0D 0F"), 2)), QStringLiteral("0D 0D"));
        QCOMPARE(spaced(write(port, hex("E1 C1 0C") + list, 2)), QStringLiteral("0D 0A"));
    }
    QCOMPARE(spaced(exchange(hex("E1 C1 F1"), 5)), QStringLiteral("F0 0F 02 01 01"));
    QCOMPARE(spaced(exchange(hex("E1 C1 09"), 2)), QStringLiteral("09 09"));
    QSerialPort port;
    QVERIFY(open(port));
    QCOMPARE(spaced(write(port, hex("E1 C1 0B"), 3)), QStringLiteral("0D 0B 0F"));
    QCOMPARE(spaced(write(port, hex("E1 C1 11 0B"), 15)), spaced(list));
}

void PtyTest::hostOpensExclusively()
{
    // The adapter holds the slave open itself; the host must still get it, and get it alone.
    QSerialPort first;
    QVERIFY2(open(first), qPrintable(first.errorString()));
    QSerialPort second;
    QVERIFY(!open(second));
    QCOMPARE(spaced(write(first, hex("E1 C1 F1"), 5)), QStringLiteral("F0 0F 02 00 01"));
}

void PtyTest::lineStaysRawBetweenExchanges()
{
    // A host puts back the settings it found when it closes the port. Those must be raw too:
    // with echo, XON/XOFF or CR/LF mapping left on, bytes sent while no host listens would
    // come back to the adapter or stop its output.
    QCOMPARE(spaced(exchange(hex("E1 C1 F1"), 5)), QStringLiteral("F0 0F 02 00 01"));
    const int fd = ::open(path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios tio{};
    const bool got = tcgetattr(fd, &tio) == 0;
    ::close(fd);
    QVERIFY(got);
    QCOMPARE(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
}

void PtyTest::quickOpensDoNotSpinTheAdapter()
{
    const double cpuBefore = cpuSeconds(adapter_.processId());
    QVERIFY(cpuBefore >= 0);
    QElapsedTimer wall;
    wall.start();

    for (int i = 0; i < 40; ++i) {
        QSerialPort port;
        QVERIFY2(open(port), qPrintable(port.errorString()));
    }
    // A while with no host at all: the adapter must sleep, not spin on hang-ups.
    QThread::msleep(1000);
    QCOMPARE(spaced(exchange(hex("E1 C1 F1"), 5)), QStringLiteral("F0 0F 02 00 01"));

    // A spinning adapter would use about all of the elapsed time; an idle one next to none.
    const double cpu = cpuSeconds(adapter_.processId()) - cpuBefore;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    QVERIFY2(cpu < 0.2 * elapsed,
             qPrintable(QStringLiteral("adapter used %1 s CPU in %2 s").arg(cpu).arg(elapsed)));
}

void PtyTest::exitsCleanlyOnSigterm()
{
    adapter_.terminate();
    QVERIFY(adapter_.waitForFinished(10000));
    QCOMPARE(adapter_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(adapter_.exitCode(), 0);
    QVERIFY(!QFile::exists(path_));
}

void PtyTest::pacedOversizedBlockArrivesWhole()
{
    // More than the host's buffer holds, sent byte by byte at the line rate.
    QProcess paced;
    path_ = startExtra(paced,
                       {"--pace", "--announce-size", "900", "--frame", "7E8:0:3:AABBCC:count=2"});
    QVERIFY(!path_.isEmpty());
    QCOMPARE(spaced(exchange(hex("E1 C1 EE 00 00 00 00 00 00 07 FF 00"), 2)),
             QStringLiteral("ED DD"));
    QSerialPort port;
    QVERIFY(open(port));
    QCOMPARE(spaced(read(port, 4)), QStringLiteral("00 FF 03 84"));
    const QByteArray block = write(port, hex("E1 C1 0F"), 902);
    QCOMPARE(block.size(), 902);
    const QByteArray record = hex("07 E8 00 03 AA BB CC 00 00 00 00 00 00 02");
    QCOMPARE(spaced(block.left(2 + 14)), spaced(hex("FF 00") + record));
    QCOMPARE(block.mid(2 + 14 * 63, 14), record);
    port.close();
    paced.terminate();
    QVERIFY(paced.waitForFinished(10000));
    QCOMPARE(paced.exitCode(), 0);
}

void PtyTest::vanishingAdapterExits()
{
    QProcess vanishing;
    path_ = startExtra(vanishing, {"--vanish-on", "probe"});
    QVERIFY(!path_.isEmpty());
    QSerialPort port;
    QVERIFY(open(port));
    port.write(hex("E1 C1 F1"));
    QVERIFY(port.waitForBytesWritten(5000));
    // Half the reply at most; then the adapter is gone and so is its pseudo-terminal.
    QVERIFY(vanishing.waitForFinished(10000));
    QCOMPARE(vanishing.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vanishing.exitCode(), 0);
    const QByteArray got = port.readAll();
    QVERIFY2(QByteArray("\xF0\x0F").startsWith(got), qPrintable(spaced(got)));
    port.close();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path_), 10000);
}

void PtyTest::exclusiveModeEndsWithAKilledHost_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("exclusive mode alone") << QStringLiteral("exclusive");
    QTest::newRow("QSerialPort") << QStringLiteral("qserialport");
}

void PtyTest::exclusiveModeEndsWithAKilledHost()
{
    // The pseudo-terminal outlives its host, and so would the host's exclusive mode: a host
    // killed with the port open (as the tool in the middle of a search) must not leave the
    // port held for the next one.
    QFETCH(QString, mode);
    QProcess extra;
    path_ = startExtra(extra, {});
    QVERIFY(!path_.isEmpty());
    QProcess host;
    host.start(QStringLiteral(PORT_HOLDER), {mode, path_});
    QVERIFY(host.waitForReadyRead(10000));
    QCOMPARE(host.readLine(), QByteArray("held\n"));

    // While the host lives, other opens and closes of the port leave its mode alone.
    QVERIFY(exclusiveMode(path_));
    QTest::qWait(200);
    QVERIFY(exclusiveMode(path_));

    ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
    QVERIFY(host.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!exclusiveMode(path_), 10000);
    QCOMPARE(spaced(exchange(hex("E1 C1 F1"), 5)), QStringLiteral("F0 0F 02 00 01"));

    extra.terminate();
    QVERIFY(extra.waitForFinished(10000));
}

void PtyTest::replaysATrace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("bus.log"));
    QFile file(trace);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("(1678840579.438060) can0 29E#00000000000000A0\n"
               "(1678840579.438100) can0 123##1AABBCCDDEEFF00112233\n"
               "(1678840579.438200) can0 29E#R4\n");
    file.close();

    QProcess replay;
    replay.setProgram(QStringLiteral(VIRTUAL_ADAPTER_PATH));
    replay.setArguments({QStringLiteral("--replay"), trace});
    replay.start();
    QVERIFY(replay.waitForStarted(10000));
    while (!replay.canReadLine() && replay.waitForReadyRead(10000)) {
    }
    path_ = QString::fromLocal8Bit(replay.readLine()).trimmed();
    QVERIFY(!path_.isEmpty());
    QCOMPARE(QString::fromLocal8Bit(replay.readAllStandardError()),
             QStringLiteral("virtual-adapter: %1: skipped 1 CAN FD frame(s) and 0 error frame(s); "
                            "replaying 2 classic CAN frames\n")
                 .arg(trace));

    QCOMPARE(spaced(exchange(hex("E1 C1 EE 00 00 00 00 00 00 07 FF 00"), 2)),
             QStringLiteral("ED DD"));
    QSerialPort port;
    QVERIFY(open(port));
    QCOMPARE(spaced(read(port, 4)), QStringLiteral("00 FF 00 0E"));
    QCOMPARE(spaced(write(port, hex("E1 C1 0F"), 16)),
             QStringLiteral("FF 00 02 9E 01 04 00 00 00 00 00 00 00 00 00 02"));
    port.close();
    replay.terminate();
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 0);
}

void PtyTest::badTraceEndsBeforeThePtyIsOffered_data()
{
    QTest::addColumn<QByteArray>("content"); // no file at all when null
    QTest::addColumn<QString>("error");
    QTest::newRow("malformed line") << QByteArray("(1.0) can0 123#11\n(1.1) can0 123#1\n")
                                    << ":2: data of '123#1' are not pairs of hex digits";
    QTest::newRow("empty trace") << QByteArray("") << ": empty trace: no CAN frames";
    QTest::newRow("not text") << QByteArray("\x1F\x8B\x08\x00", 4)
                              << ":1: not a text file (control byte 0x1F)";
    QTest::newRow("no such file") << QByteArray() << ": cannot open: No such file or directory";
}

void PtyTest::badTraceEndsBeforeThePtyIsOffered()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    if (!content.isNull()) {
        QFile file(trace);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess bad;
    bad.start(QStringLiteral(VIRTUAL_ADAPTER_PATH), {QStringLiteral("--replay"), trace});
    QVERIFY(bad.waitForFinished(10000));
    QCOMPARE(bad.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bad.exitCode(), 2);
    QCOMPARE(bad.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromLocal8Bit(bad.readAllStandardError()),
             QStringLiteral("virtual-adapter: ") + trace + error + u'\n');
}

QTEST_GUILESS_MAIN(PtyTest)
#include "tst_pty.moc"
