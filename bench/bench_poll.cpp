// One capture poll over a real pseudo-terminal: TForm1::ReciveCount (open the port, wait for
// the announcement, send the capture request, read the block, decode it into the memos, close)
// against the virtual adapter, called directly in a loop. Reported per poll and as a ratio to
// the time the poll's bytes take on a 38400 baud line.

#include "adapterwindow.h"
#include "benchstats.h"
#include "runtoend.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {

constexpr int Records = 50;
constexpr int RecordBytes = Records * 14;
// Announcement, capture request, status bytes and the records; 10 bits per byte.
constexpr int WireBytes = 4 + 3 + 2 + RecordBytes;
constexpr double WireMs = WireBytes * 10 * 1000.0 / 38400;

// Fifty 11-bit frames with fixed counts: every block is a full one.
QStringList fullBus()
{
    QStringList args;
    for (int k = 0; k < Records; ++k) {
        QString data;
        for (int d = 0; d < 8; ++d)
            data += QStringLiteral("%1").arg((k * 8 + d) & 0xFF, 2, 16, QLatin1Char('0'));
        args << QStringLiteral("--frame")
             << QStringLiteral("%1:0:8:%2:count=%3")
                    .arg(0x100 + k * 0x0B, 0, 16)
                    .arg(data)
                    .arg(100 + k);
    }
    return args;
}

struct Scenario
{
    QString name;
    QStringList options;
    int polls;
};

bool run(const Scenario &s)
{
    AdapterWindow w;
    if (!w.start(fullBus() + s.options)) {
        bench::line(s.name + QStringLiteral(": virtual-adapter did not start"));
        return false;
    }
    TForm1 &form = w.form;
    RecordingOperator &op = w.op;
    runToEnd(form.Button1Click(&form));
    runToEnd(form.Button2Click(&form));
    // The polls below stand for Timer3's ticks; the timers themselves stay off.
    form.Timer1->stop();
    form.Timer3->stop();
    form.session().setElapsedSearchMs(60000);
    op.take();

    std::vector<double> ms;
    int partial = 0;
    constexpr int WarmUp = 5;
    for (int i = 0; i < WarmUp + s.polls; ++i) {
        form.session().setAnnouncedSize(0);
        QElapsedTimer t;
        t.start();
        runToEnd(form.ReciveCount(form.Timer3));
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        // Back to the event loop, as between two ticks of Timer3 (not timed).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const bool full = form.session().pollBuffer()[0] == 0xFF &&
                          form.session().pollBuffer()[1] == 0x00 &&
                          form.session().announcedSize() == RecordBytes;
        if (i < WarmUp)
            continue;
        if (full)
            ms.push_back(elapsed);
        else
            ++partial;
    }
    w.adapter.stop();

    const bench::Summary perPoll = bench::summarize(ms);
    for (double &m : ms)
        m /= WireMs;
    bench::report(QStringLiteral("poll %1 host time").arg(s.name), perPoll, QStringLiteral("ms"));
    bench::report(QStringLiteral("poll %1 host time / wire time").arg(s.name), bench::summarize(ms),
                  QStringLiteral("x"));
    if (partial > 0) {
        // Polls whose block did not arrive whole and in step are left out of the figures.
        bench::line(QStringLiteral("poll %1: %2 of %3 polls got no full block; not in the figures")
                        .arg(s.name)
                        .arg(partial)
                        .arg(s.polls));
    }
    if (!op.events.isEmpty()) {
        bench::line(
            QStringLiteral("poll %1: operator events: %2").arg(s.name, op.events.join(u';')));
        return false;
    }
    return partial < s.polls / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::line(
        QStringLiteral("# one capture poll (ReciveCount) against virtual-adapter over a pty"));
    bench::line(
        QStringLiteral("# %1 records of 14 bytes; wire time of the poll's %2 bytes at 38400 baud,"
                       " 10 bits/byte: %3 ms")
            .arg(Records)
            .arg(WireBytes)
            .arg(WireMs, 0, 'f', 2));
    bench::line(
        QStringLiteral("# host time: open and configure the port, the adapter's settle time"
                       " after the host's flush (3 ms), announcement, request, block, CANBegin"
                       " into the 7 memos (no repaint), close"));
    const auto interval = [](int ms) {
        return QStringList{QStringLiteral("--announce-interval"), QString::number(ms)};
    };
    const QStringList pace{QStringLiteral("--pace")};
    const QList<Scenario> scenarios = {
        {QStringLiteral("unpaced, announce-interval 20"), interval(20), 500},
        {QStringLiteral("paced, announce-interval 20"), pace + interval(20), 40},
    };
    bool ok = true;
    for (const Scenario &s : scenarios)
        ok = run(s) && ok;
    return ok ? 0 : 1;
}
