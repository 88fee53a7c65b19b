// Trace replay figures.
//  - reading: how many frames a second the trace reader parses, candump log and ASC, one core;
//  - full load: the virtual adapter replaying a 1 Mbit/s bus at full load (8000 frames a second
//    over 50 identifiers) while the tool searches with its own timers (a poll every 50 ms):
//    CPU of the adapter and of the tool over the search, and whether the adapter kept up
//    (frames counted in the last block against the frames due by then);
//  - memory (with a size in MB as argument): the adapter's peak resident memory while it
//    checks a generated trace of that size and replays all of it (at speed 1000).
// Traces are generated into a temporary folder and removed afterwards.

#include "adapterwindow.h"
#include "benchstats.h"
#include "runtoend.h"
#include "trace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Identifiers = 50;
constexpr qint64 FrameGapUs = 125; // 8000 frames a second
constexpr int SearchSeconds = 20;

// Full load: 50 identifiers in turn, 8 data bytes that change from frame to frame.
bool writeTrace(const QString &path, qint64 frames, bool asc)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    if (asc)
        chunk = "date Wed Mar 15 10:36:19.438 am 2023\nbase hex  timestamps absolute\n"
                "internal events logged\nBegin Triggerblock Wed Mar 15 10:36:19.438 am 2023\n";
    char line[128];
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 us = i * FrameGapUs;
        const unsigned id = 0x100 + unsigned(i % Identifiers) * 0x11;
        const auto b = unsigned(i / Identifiers);
        const int n =
            asc ? std::snprintf(line, sizeof line,
                                "%5lld.%06lld 1  %-15X Rx   d 8 %02X %02X %02X %02X 11 22 33 44\n",
                                us / 1000000, us % 1000000, id, b & 0xFF, (b >> 8) & 0xFF,
                                (b >> 16) & 0xFF, (b >> 24) & 0xFF)
                : std::snprintf(line, sizeof line, "(%lld.%06lld) can0 %03X#%08X11223344\n",
                                1678840579 + us / 1000000, us % 1000000, id, b);
        chunk.append(line, n);
        if (chunk.size() > (1 << 20)) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size();
}

// Frames counted in the last block (11-bit records).
qint64 counted(const TForm1 &form)
{
    qint64 sum = 0;
    for (int k = 0; k < form.session().announcedSize() / 14; ++k) {
        const quint8 *r = form.session().pollBuffer().data() + 2 + k * 14;
        sum += r[12] * 256 + r[13];
    }
    return sum;
}

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

qint64 statusKb(qint64 pid, const char *key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key)) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void reading(const QTemporaryDir &dir)
{
    constexpr qint64 Frames = 1'000'000;
    for (const bool asc : {false, true}) {
        const QString path = dir.filePath(asc ? "read.asc" : "read.log");
        if (!writeTrace(path, Frames, asc)) {
            bench::line(QStringLiteral("reading: cannot write %1").arg(path));
            return;
        }
        std::vector<double> rates;
        for (int run = 0; run < 5; ++run) {
            va::TraceReader reader;
            if (!reader.open(path.toStdString()))
                return;
            va::TraceFrame frame;
            qint64 n = 0;
            QElapsedTimer t;
            t.start();
            while (reader.next(frame) == va::TraceReader::Status::Frame)
                ++n;
            rates.push_back(double(n) / (double(t.nsecsElapsed()) / 1e9) / 1e6);
        }
        const double mb = double(QFile(path).size()) / 1e6;
        bench::report(QStringLiteral("reading %1 (%2 MB, 1 M frames)")
                          .arg(asc ? QStringLiteral("ASC") : QStringLiteral("candump log"))
                          .arg(mb, 0, 'f', 0),
                      bench::summarize(rates), QStringLiteral("M frames/s"));
        QFile::remove(path);
    }
}

bool fullLoad(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("fullload.log"));
    if (!writeTrace(path, 60 * 1000000 / FrameGapUs, false))
        return false;
    AdapterWindow w;
    if (!w.start({QStringLiteral("--replay"), path, QStringLiteral("--loop")})) {
        bench::line(QStringLiteral("full load: virtual-adapter did not start"));
        return false;
    }
    VirtualAdapter &adapter = w.adapter;
    TForm1 &form = w.form;
    form.show();
    runToEnd(form.Button1Click(&form));
    int polls = 0;
    QElapsedTimer wall;
    double lastPoll = 0; // seconds into the search when the last poll had its block
    QObject::connect(form.Timer3, &QTimer::timeout, [&] {
        ++polls;
        lastPoll = double(wall.nsecsElapsed()) / 1e9;
    });

    const double adapterBefore = cpuSeconds(adapter.process().processId());
    const double toolBefore = cpuSeconds(getpid());
    wall.start();
    runToEnd(form.Button2Click(&form));
    QEventLoop loop;
    QTimer::singleShot(SearchSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    form.Timer3->stop();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double adapterCpu = cpuSeconds(adapter.process().processId()) - adapterBefore;
    const double toolCpu = cpuSeconds(getpid()) - toolBefore;

    // The last block against the frames due by the end of its poll (a poll takes a few ms).
    const qint64 inBlock = counted(form);
    const int records = form.session().announcedSize() / 14;
    const double due = lastPoll * 1e6 / double(FrameGapUs);
    runToEnd(form.Button3Click(&form));
    adapter.stop();
    QFile::remove(path);

    bench::line(QStringLiteral("full load, 8000 frames/s over %1 identifiers, %2 s search, %3 "
                               "polls (%4/s): virtual-adapter CPU %5 s = %6 % of one core; "
                               "tool CPU %7 s = %8 % of one core")
                    .arg(Identifiers)
                    .arg(seconds, 0, 'f', 1)
                    .arg(polls)
                    .arg(double(polls) / seconds, 0, 'f', 1)
                    .arg(adapterCpu, 0, 'f', 2)
                    .arg(100 * adapterCpu / seconds, 0, 'f', 2)
                    .arg(toolCpu, 0, 'f', 2)
                    .arg(100 * toolCpu / seconds, 0, 'f', 1));
    bench::line(
        QStringLiteral("full load: the last block (%1 records) counts %2 frames; %3 were due by "
                       "the end of its poll (ratio %4)")
            .arg(records)
            .arg(inBlock)
            .arg(qint64(due))
            .arg(double(inBlock) / due, 0, 'f', 4));
    const QStringList failures =
        w.op.events.filter(QRegularExpression(QStringLiteral("^error:|No Resp")));
    if (!failures.isEmpty()) {
        bench::line(QStringLiteral("full load: %1").arg(failures.join(u';')));
        return false;
    }
    return records == Identifiers;
}

bool memory(const QTemporaryDir &dir, int megabytes)
{
    const QString path = dir.filePath(QStringLiteral("big.log"));
    const qint64 frames = qint64(megabytes) * 1000000 / 46; // 46 bytes a line
    if (!writeTrace(path, frames, false)) {
        bench::line(QStringLiteral("memory: cannot write %1").arg(path));
        return false;
    }
    const double size = double(QFile(path).size()) / (1 << 20);
    constexpr int Speed = 1000;
    QElapsedTimer checking;
    checking.start();
    AdapterWindow w;
    VirtualAdapter &adapter = w.adapter;
    if (!w.start({QStringLiteral("--replay"), path, QStringLiteral("--speed"),
                  QString::number(Speed)})) {
        bench::line(QStringLiteral("memory: virtual-adapter did not start"));
        return false;
    }
    const double checkSeconds = double(checking.nsecsElapsed()) / 1e9;
    const qint64 pid = adapter.process().processId();
    const qint64 afterCheck = statusKb(pid, "VmHWM:");

    TForm1 &form = w.form;
    runToEnd(form.Button1Click(&form));
    runToEnd(form.Button2Click(&form));
    form.Timer1->stop();
    form.Timer3->stop();
    // Poll until the whole trace has been played.
    const qint64 expected = Identifiers * std::min<qint64>(frames / Identifiers, 65535);
    QElapsedTimer wall;
    wall.start();
    int polls = 0;
    qint64 inBlock = 0;
    while (inBlock < expected && wall.elapsed() < 600000) {
        runToEnd(form.ReciveCount(form.Timer3));
        QCoreApplication::processEvents();
        ++polls;
        inBlock = counted(form);
    }
    const qint64 peak = statusKb(pid, "VmHWM:");
    runToEnd(form.Button3Click(&form));
    adapter.stop();
    QFile::remove(path);
    bench::line(QStringLiteral("memory, %1 MiB trace (%2 frames): check before the pty %3 s "
                               "(%4 MiB/s), peak RSS %5 MiB after it; after replaying all of it "
                               "(%6 polls; the last block counts %7 frames, %8 expected) peak "
                               "RSS %9 MiB")
                    .arg(size, 0, 'f', 0)
                    .arg(frames)
                    .arg(checkSeconds, 0, 'f', 1)
                    .arg(size / checkSeconds, 0, 'f', 0)
                    .arg(double(afterCheck) / 1024, 0, 'f', 1)
                    .arg(polls)
                    .arg(inBlock)
                    .arg(expected)
                    .arg(double(peak) / 1024, 0, 'f', 1));
    return peak > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int bigMegabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    bench::line(QStringLiteral("# trace replay: reader throughput, virtual-adapter and tool CPU "
                               "at full load, adapter memory on a large trace"));
    reading(dir);
    bool ok = fullLoad(dir);
    if (bigMegabytes > 0)
        ok = memory(dir, bigMegabytes) && ok;
    return ok ? 0 : 1;
}
