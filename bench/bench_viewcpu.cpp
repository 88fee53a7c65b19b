// The window's CPU during a capture search, measured from outside the process.
//
//   bench_viewcpu [SECONDS] [PROGRAM...]
//
// Each PROGRAM (by default the canbrevix built next to this benchmark) runs on a private
// Xvfb against the virtual adapter, unpaced, so the tool polls at its own 20 a second:
// the benchmark presses "Connect" and "CAN Search" through xdotool, lets the search settle
// for 3 s and then reads the process's CPU time (user + system, /proc/PID/stat) over
// SECONDS (default 20). Three buses: 50 frames (full blocks, data fixed), 4 frames, and a
// looped trace of 50 identifiers whose data changes (counters, bits that toggle every
// second, values that step every few seconds). Programs take turns within each bus, twice
// each, so that two builds (say, before and after a change) are compared in one run on the
// same machine load. The polls are counted in the adapter's log. VIEWCPU_BUS=TEXT runs only
// the buses whose name holds TEXT, VIEWCPU_ROUNDS=N takes N turns instead of two.
// VIEWCPU_RECORD=1 measures each program twice a turn, without and with a recording of the
// search running (Record pressed, a CSV file typed into its dialog). VIEWCPU_DBC=FILE does the
// same without and with the DBC file loaded (--dbc) and the Signals window open on the first
// frame (a click on its identifier, Ctrl+G). VIEWCPU_PLOT=1 runs only a bus of 50 frames whose
// first frame brings 8 new data bytes with every reception, each program twice a turn, without
// and with the Plot window open and following those 8 bytes (each byte clicked in the DATA
// column, Ctrl+P; the series checked by the window's own CSV export before measuring), on a
// screen wide enough to keep the Plot window off the DATA column.

#include "benchstats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace {

QString g_display;

struct Bus
{
    QString name;
    QStringList adapterArgs;
};

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces) in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

int blocksLogged(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count(" block "));
}

bool xdotool(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), g_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The window titled `name` (a regular expression), or an empty string.
QString windowNamed(const QString &name)
{
    QString found;
    xdotool(
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name},
        &found);
    return found.section(u'\n', 0, 0);
}

// The series the Plot window holds, as its "Export CSV..." writes them: their names.
QStringList exportedSeries(const QString &plotWindow, const QString &dir)
{
    const QString file = dir + QStringLiteral("/series.csv");
    QFile::remove(file);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), plotWindow,
             QStringLiteral("733"), QStringLiteral("21"), QStringLiteral("click"),
             QStringLiteral("1")});
    for (int i = 0; i < 30 && windowNamed(QStringLiteral("^Export CSV$")).isEmpty(); ++i)
        QThread::msleep(100);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), file});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QFile csv(file);
    for (int i = 0; i < 30 && !csv.exists(); ++i)
        QThread::msleep(100);
    QThread::msleep(300);
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(csv.readLine()).trimmed().split(u',').mid(1);
}

// Plots data bytes 0 to 7 of the first frame as an operator does: a click on the byte in the
// DATA column, then Ctrl+P (Plot Byte), in one xdotool call. The Plot window opens at the top
// left, over the DATA column (no window manager here), and so is moved aside once it opens.
// True when the Plot window shows exactly those 8 series.
bool plotFirstFrame(const QString &window, const QString &dir)
{
    QString plot;
    QStringList expected;
    for (int byte = 0; byte < 8; ++byte)
        expected << QStringLiteral("0100 byte %1").arg(byte);
    QStringList shown;
    for (int attempt = 0; attempt < 3 && shown != expected; ++attempt) {
        for (int byte = 0; byte < 8; ++byte) {
            if (shown.contains(expected.at(byte)))
                continue;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QString::number(218 + byte * 196 / 10), QStringLiteral("115"),
                     QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("key"),
                     QStringLiteral("ctrl+p")});
            QThread::msleep(300);
            if (plot.isEmpty()) {
                plot = windowNamed(QStringLiteral("^Plot$"));
                if (!plot.isEmpty())
                    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), plot,
                             QStringLiteral("1000"), QStringLiteral("0")});
            }
        }
        if (plot.isEmpty())
            continue;
        shown = exportedSeries(plot, dir);
        std::sort(shown.begin(), shown.end());
    }
    if (shown != expected) {
        bench::out() << QStringLiteral("  the Plot window %1: %2\n")
                            .arg(plot.isEmpty() ? QStringLiteral("did not open")
                                                : QStringLiteral("shows"),
                                 shown.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// One search: the window's CPU in % of one core and polls a second, or nothing on failure.
std::optional<std::pair<double, double>> measure(const QString &program, const Bus &bus,
                                                 const QString &adapter, const QString &dir,
                                                 int seconds, bool record = false,
                                                 const QString &dbc = {}, bool plot = false)
{
    const QString log = dir + QStringLiteral("/adapter.log");
    QFile::remove(log);
    QProcess va;
    va.start(adapter, bus.adapterArgs + QStringList{QStringLiteral("--log"), log});
    if (!va.waitForReadyRead(10000))
        return std::nullopt;
    const QString pty = QString::fromLocal8Bit(va.readLine()).trimmed();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), g_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList options{QStringLiteral("--port"), pty};
    if (!dbc.isEmpty())
        options << QStringLiteral("--dbc") << dbc;
    app.start(program, options);
    const auto finish = [&] {
        app.kill();
        app.waitForFinished();
        va.terminate();
        va.waitForFinished();
    };
    QString window;
    for (int i = 0; i < 100 && window.isEmpty(); ++i) {
        QThread::msleep(100);
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("CAN Brevix")},
                &window);
        window = window.section(u'\n', 0, 0);
    }
    if (window.isEmpty()) {
        finish();
        return std::nullopt;
    }
    const auto click = [&](int x, int y) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                 QString::number(x), QString::number(y), QStringLiteral("click"),
                 QStringLiteral("1")});
    };
    click(129, 20); // Connect
    QThread::msleep(1500);
    click(340, 20); // CAN Search
    QThread::msleep(1500);
    if (!dbc.isEmpty()) {
        click(100, 112); // the first frame's identifier
        QThread::msleep(300);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+g")});
        QThread::msleep(500);
        QString shown;
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Signals$")},
                &shown);
        if (shown.isEmpty()) {
            finish();
            return std::nullopt;
        }
    }
    if (plot && !plotFirstFrame(window, dir)) {
        finish();
        return std::nullopt;
    }
    if (record) {
        const QString file = dir + QStringLiteral("/recording.csv");
        QFile::remove(file);
        click(788, 20); // Record
        QThread::msleep(1500);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), file});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QThread::msleep(1000);
        if (QFile(file).size() == 0) {
            finish();
            return std::nullopt;
        }
    }
    QThread::msleep(1500);
    const int blocks0 = blocksLogged(log);
    const double cpu0 = cpuSeconds(app.processId());
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(ulong(seconds) * 1000);
    const double cpu1 = cpuSeconds(app.processId());
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const int blocks1 = blocksLogged(log);
    finish();
    if (cpu0 < 0 || cpu1 < 0 || blocks1 <= blocks0)
        return std::nullopt;
    return std::pair{100.0 * (cpu1 - cpu0) / elapsed, double(blocks1 - blocks0) / elapsed};
}

// 50 identifiers for 10 s: some bytes count with every frame, some toggle every second,
// some step every three seconds, the rest stay.
bool writeTrace(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    struct Event
    {
        qint64 us;
        int id;
        QByteArray data;
    };
    std::vector<Event> events;
    for (int i = 0; i < 50; ++i) {
        const qint64 period = 20000 + 10000 * (i % 8);
        for (qint64 t = i * 300; t < 10'000'000; t += period) {
            QByteArray d = QByteArray::fromHex("0022334455667788").left(i % 8 + 1);
            d[0] = char(0x11 * (i % 16));
            if (i % 5 == 0)
                d[0] = char(t / period);
            if (i % 7 == 1 && d.size() > 2)
                d[2] = char(t / 1'000'000 % 2 * 0x80);
            if (i % 11 == 3 && d.size() > 1)
                d[1] = char(t / 3'000'000 % 3);
            events.push_back({t, 0x100 + 3 * i, d});
        }
    }
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) {
        return a.us < b.us || (a.us == b.us && a.id < b.id);
    });
    for (const Event &e : events)
        file.write(QStringLiteral("(%1.%2) can0 %3#%4\n")
                       .arg(1678840579 + e.us / 1'000'000)
                       .arg(e.us % 1'000'000, 6, 10, QChar(u'0'))
                       .arg(e.id, 3, 16, QChar(u'0'))
                       .arg(QString::fromLatin1(e.data.toHex().toUpper()))
                       .toUpper()
                       .toLatin1());
    return true;
}

// 50 identifiers, each every 10 ms for 10 s, all 8 bytes of the first (0x100) new with every
// frame and swinging over their whole range, the others fixed.
bool writePlotTrace(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    for (int k = 0; k < 1000; ++k) {
        for (int i = 0; i < 50; ++i) {
            const qint64 us = qint64(k) * 10000 + i * 100;
            QByteArray d = QByteArray::fromHex("1122334455667788");
            if (i == 0) {
                for (int b = 0; b < 8; ++b)
                    d[b] = char((k * (2 * b + 1) * 37 + b * 31) & 0xFF);
            }
            file.write(QStringLiteral("(%1.%2) can0 %3#%4\n")
                           .arg(1678840579 + us / 1'000'000)
                           .arg(us % 1'000'000, 6, 10, QChar(u'0'))
                           .arg(0x100 + i, 3, 16, QChar(u'0'))
                           .arg(QString::fromLatin1(d.toHex()))
                           .toUpper()
                           .toLatin1());
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    int seconds = 20;
    if (!args.isEmpty() && args.front().toInt() > 0)
        seconds = args.takeFirst().toInt();
    if (args.isEmpty())
        args << QCoreApplication::applicationDirPath() + QStringLiteral("/../canbrevix");

    QTemporaryDir dir;
    const QString trace = dir.path() + QStringLiteral("/changing.log");
    const QString plotTrace = dir.path() + QStringLiteral("/plotted.log");
    if (!writeTrace(trace) || !writePlotTrace(plotTrace))
        return 1;
    const bool withPlot = qEnvironmentVariableIntValue("VIEWCPU_PLOT") == 1;

    g_display = QStringLiteral(":%1").arg(100 + getpid() % 800);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {g_display, QStringLiteral("-screen"), QStringLiteral("0"),
                // Room for the Plot window off the main window's DATA column.
                withPlot ? QStringLiteral("1920x1080x24") : QStringLiteral("1280x720x24"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000))
        return 1;
    QThread::msleep(500);

    const auto frames = [](int n) {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("--frame")
                 << QStringLiteral("%1:0:8:1122334455667788:%2").arg(0x100 + i, 0, 16).arg(10 + i);
        return list;
    };
    std::vector<Bus> buses{
        {QStringLiteral("50 frames"), frames(50)},
        {QStringLiteral("4 frames"), frames(4)},
        {QStringLiteral("looped trace, changing data"),
         {QStringLiteral("--replay"), trace, QStringLiteral("--loop")}},
    };
    if (withPlot)
        buses = {{QStringLiteral("50 frames, the first's 8 bytes new every frame"),
                  {QStringLiteral("--replay"), plotTrace, QStringLiteral("--loop")}}};
    bench::out() << QStringLiteral(
                        "window CPU during a search, %1 s a run, Xvfb, unpaced adapter\n")
                        .arg(seconds);
    int status = 0;
    const QString only = qEnvironmentVariable("VIEWCPU_BUS");
    const bool withRecording = qEnvironmentVariableIntValue("VIEWCPU_RECORD") == 1;
    const QString dbc = qEnvironmentVariable("VIEWCPU_DBC");
    QStringList variants;
    for (const QString &program : args) {
        variants << program;
        if (withRecording)
            variants << program + QStringLiteral(" (recording)");
        if (!dbc.isEmpty())
            variants << program + QStringLiteral(" (signals)");
        if (withPlot)
            variants << program + QStringLiteral(" (plot)");
    }
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("VIEWCPU_ROUNDS", &ok);
    for (const Bus &bus : buses) {
        if (!bus.name.contains(only))
            continue;
        std::vector<std::vector<double>> cpu(size_t(variants.size()));
        std::vector<std::vector<double>> rate(size_t(variants.size()));
        for (int round = 0; round < (ok && rounds > 0 ? rounds : 2); ++round) {
            for (qsizetype p = 0; p < variants.size(); ++p) {
                const bool recording = variants.at(p).endsWith(QLatin1String(" (recording)"));
                const bool signalsShown = variants.at(p).endsWith(QLatin1String(" (signals)"));
                const bool plotted = variants.at(p).endsWith(QLatin1String(" (plot)"));
                const QString program = recording      ? variants.at(p).chopped(12)
                                        : signalsShown ? variants.at(p).chopped(10)
                                        : plotted      ? variants.at(p).chopped(7)
                                                       : variants.at(p);
                const auto m = measure(program, bus, QStringLiteral(VIRTUAL_ADAPTER), dir.path(),
                                       seconds, recording, signalsShown ? dbc : QString(), plotted);
                if (!m) {
                    bench::out() << "  " << variants.at(p) << ": run failed\n";
                    status = 1;
                    continue;
                }
                cpu[size_t(p)].push_back(m->first);
                rate[size_t(p)].push_back(m->second);
            }
        }
        for (qsizetype p = 0; p < variants.size(); ++p) {
            QStringList runs;
            for (const double c : cpu[size_t(p)])
                runs << QString::number(c, 'f', 1);
            double polls = 0;
            for (const double r : rate[size_t(p)])
                polls += r / double(rate[size_t(p)].size());
            bench::out() << QStringLiteral(
                                "%1, %2: %3 % of one core (runs; median %4), %5 polls/s\n")
                                .arg(bus.name, variants.at(p), runs.join(QStringLiteral(", ")))
                                .arg(bench::summarize(cpu[size_t(p)]).median, 0, 'f', 1)
                                .arg(polls, 0, 'f', 1);
        }
        bench::out().flush();
    }
    xvfb.terminate();
    xvfb.waitForFinished();
    return status;
}
