// The built program's command line, run as a separate process as the operator runs it.

#include "ptypeers.h"
#include "testpaths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = testpaths::program();

// No display and a platform plugin that does not exist: an argument list that got as far
// as creating the window aborts instead of passing.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-display-for-this-test"));
    return env;
}

// Runs a helper to its end and returns its standard output; empty when it fails or hangs.
QString run(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Help, version and every usage error end the program before its window: exit status,
    // standard output (a pattern it must match whole) and the one line on standard error
    // (the text it must contain after "canbrevix: "; empty when nothing may be written).
    void endsBeforeTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        const QString version = QStringLiteral("canbrevix 1\\.05\\n");
        const QString help = QStringLiteral("Usage: \\S*canbrevix \\[options\\]\\n.*"
                                            "-h, --help .*-v, --version .*--port <PATH> .*");
        const auto row = [](const char *name, const QStringList &arguments, int status,
                            const QString &out, const QString &err) {
            QTest::newRow(name) << arguments << status << out << err;
        };
        row("--version", {"--version"}, 0, version, {});
        row("-v", {"-v"}, 0, version, {});
        row("--help", {"--help"}, 0, help, {});
        row("-h", {"-h"}, 0, help, {});
        row("--port, repeated and with =", {"--port", "/dev/a", "--port=/dev/b", "--version"}, 0,
            version, {});
        row("Qt's own options", {"-platform", "offscreen", "-style", "fusion", "-reverse", "-v"}, 0,
            version, {});
        // An unknown option is named as it was typed.
        row("unknown long option", {"--bogus"}, 2, {}, "Unknown option '--bogus'.");
        row("unknown long option with a value", {"--bogus=1"}, 2, {}, "Unknown option '--bogus'.");
        row("unknown single-dash word", {"-bogus"}, 2, {}, "Unknown option '-bogus'.");
        row("unknown short option, before --version", {"-x", "--version"}, 2, {},
            "Unknown option '-x'.");
        row("unknown option after --help", {"--help", "--bogus"}, 2, {},
            "Unknown option '--bogus'.");
        row("the first of two unknown options", {"--port", "/dev/a", "-y", "--bogus"}, 2, {},
            "Unknown option '-y'.");
        row("--port without its value", {"--port"}, 2, {}, "Missing value after '--port'.");
        row("--port without its value, after --version", {"--version", "--port"}, 2, {},
            "Missing value after '--port'.");
        row("--open without its value", {"--open"}, 2, {}, "Missing value after '--open'.");
        row("a stray argument", {"capture.txt"}, 2, {}, "Unexpected argument 'capture.txt'.");
        row("an empty port", {"--port", ""}, 2, {}, "--port needs a device path");
        row("a port with the list separator", {"--port", "/dev/a:/dev/b"}, 2, {},
            "'/dev/a:/dev/b'");
    }

    void endsBeforeTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QProcess process;
        process.setProcessEnvironment(withoutDisplay());
        process.start(Program, arguments);
        QVERIFY(process.waitForFinished(30000));
        const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(stdErr));
        QCOMPARE(process.exitCode(), status);

        const QRegularExpression pattern(QRegularExpression::anchoredPattern(out),
                                         QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(stdOut).hasMatch(), qPrintable(stdOut));
        if (err.isEmpty()) {
            QCOMPARE(stdErr, QString());
        } else {
            QVERIFY2(stdErr.startsWith(QStringLiteral("canbrevix: ")), qPrintable(stdErr));
            QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
            QVERIFY2(stdErr.indexOf(u'\n') == stdErr.size() - 1, qPrintable(stdErr));
        }
    }

    // --open with a file that cannot be read: the file, its line and what was expected, and
    // status 6, as for a DBC file; the window never shows.
    void openRecordingThatCannotBeRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("broken.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("(1700000000.000000) can0 123#11\nnot a frame\n");
        file.close();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("CANBREVIX_PORTS"), dir.filePath(QStringLiteral("no-port")));
        process.setProcessEnvironment(env);
        process.start(Program, {QStringLiteral("--open"), path});
        QVERIFY(process.waitForFinished(60000));
        const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 6);
        // Qt may say something of its own first (a debug build's platform notes).
        const QString said = stdErr.trimmed().section(u'\n', -1);
        QVERIFY2(said.startsWith(QStringLiteral("canbrevix: ")), qPrintable(stdErr));
        QVERIFY2(said.contains(path + QStringLiteral(":2: expected")), qPrintable(stdErr));
    }

    // --port is the port list Connect probes: under a private X server the window's Connect
    // is clicked, and the virtual adapter named only on the command line is probed. The
    // environment names a port that does not exist, so the command line must win over it,
    // and nothing here lists the machine's own serial devices.
    // Connect probes the port --port names, and a search ended by SIGTERM ends the program.
    void portOptionIsWhatConnectProbes()
    {
        const QString xvfbProgram = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!xvfbProgram.isEmpty() && !xdotool.isEmpty(),
                 "needs Xvfb and xdotool (scripts/install-deps)");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QStringLiteral("adapter.log"));
        VirtualAdapter adapter;
        QVERIFY(adapter.start({QStringLiteral("--log"), log}));

        QProcess xvfb;
        xvfb.start(xvfbProgram,
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
        QVERIFY(xvfb.waitForStarted(10000));
        while (!xvfb.canReadLine())
            QVERIFY(xvfb.waitForReadyRead(20000));
        const QString display =
            QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("CANBREVIX_PORTS"), dir.filePath(QStringLiteral("no-such-port")));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(Program, {QStringLiteral("--port"), adapter.path()});
        QVERIFY(tool.waitForStarted(10000));

        qputenv("DISPLAY", display.toLocal8Bit());
        const QString window =
            run(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"),
                          QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^CAN Brevix")});
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        // Connect sits at (96, 8), 66 pixels wide.
        run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                      QStringLiteral("--window"), window, QStringLiteral("129"),
                      QStringLiteral("18"), QStringLiteral("click"), QStringLiteral("1")});
        const auto probed = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(" probe ");
        };
        QTRY_VERIFY_WITH_TIMEOUT(probed(), 30000);
        QCOMPARE(tool.state(), QProcess::Running);

        // A search runs; the session ends with SIGTERM: the program ends as End Program ends
        // it, on its own (status 0, not killed by the signal), and the polls stop.
        run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                      QStringLiteral("--window"), window, QStringLiteral("340"),
                      QStringLiteral("18"), QStringLiteral("click"), QStringLiteral("1")});
        const auto blocks = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count(" block ") : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(blocks() >= 3, 30000);
        tool.terminate();
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        const qsizetype polled = blocks();
        QTest::qWait(300); // the adapter would have announced more blocks by now
        QCOMPARE(blocks(), polled);

        stop(tool);
        stop(xvfb);
        qunsetenv("DISPLAY");
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
