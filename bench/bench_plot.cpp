// The plot with one hour of samples in each of 8 series (72,000 polls at 20 a second),
// offscreen: the memory the samples take, and the time a redraw into an image takes with
// all of it in view, zoomed in, panned step by step, following the newest minute and the
// newest 10 s (whose 200 steps are drawn apart, in each series' line style). For
// comparison, the same hour drawn as one plain polyline per series without thinning, with
// the thinnest solid pen (wide or dashed pens take minutes there). Times
// are this thread's processor time.

#include "benchstats.h"
#include "session/session.h"
#include "window/plotwidget.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <ctime>

namespace {

constexpr int Series = 8;
constexpr int Polls = capture::PlotSeries::MaxSamples;
constexpr qint64 Epoch = 1'765'000'000'000'000;
constexpr qint64 PollUs = 50'000;
const QSize Size(1200, 600);

// Resident memory of this process in bytes, from /proc (0 where there is none).
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

void fill(capture::PlotSeries &plot)
{
    QList<capture::PeriodTracker::FrameKey> keys;
    QList<capture::FrameRecord> records(Series);
    for (int i = 0; i < Series; ++i) {
        plot.addSeries({capture::PeriodTracker::key(false, 0x100 + quint32(i), 0), 0, {}});
        keys << capture::PeriodTracker::key(false, 0x100 + quint32(i), 0);
        records[i].identifier = 0x100 + quint32(i);
        records[i].length = 8;
    }
    for (int k = 0; k < Polls; ++k) {
        for (int i = 0; i < Series; ++i) {
            // A noisy sensor, a counter, a slow ramp: values that move at nearly every poll.
            records[i].data[0] = quint8((k * (i + 1) + (k * 7919 >> i) % 13) & 0xFF);
            records[i].count = quint16(k % 60000 + 1);
        }
        plot.addBlock(Epoch + k * PollUs, keys, records);
    }
}

// This thread's processor time in milliseconds: on a machine shared with other work, the
// wall clock would count the time others took.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename Draw> bench::Summary timeRuns(int runs, Draw draw)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const double start = threadMs();
        draw(r);
        ms.push_back(threadMs() - start);
    }
    return bench::summarize(ms);
}

} // namespace

// No port: the session here only takes polls.
class NoPorts : public adapter::PortProvider
{
public:
    QString portListText() override { return {}; }
    std::unique_ptr<adapter::SerialPort> createPort() override { return nullptr; }
};

// An hour of a search taken by the session (the same 8 frames, their data changing at nearly
// every poll), then 8 series plotted: each starts with the search's history, and the plot
// draws them all once. The time from the first series asked for to the drawn picture.
void lateSeries()
{
    NoPorts ports;
    session::Session s(ports);
    s.beginSearch();
    QList<capture::FrameRecord> records(Series);
    for (int i = 0; i < Series; ++i) {
        records[i].identifier = 0x100 + quint32(i);
        records[i].length = 8;
    }
    for (int k = 0; k < Polls; ++k) {
        for (int i = 0; i < Series; ++i) {
            records[i].data[0] = quint8((k * (i + 1) + (k * 7919 >> i) % 13) & 0xFF);
            records[i].count = quint16(k % 60000 + 1);
        }
        s.takePoll(Epoch + k * PollUs, records);
    }
    bench::out() << QStringLiteral("history after an hour: %1 changes kept, %2 dropped\n")
                        .arg(s.historySize())
                        .arg(s.historyDropped())
                 << Qt::flush;
    QImage image(Size, QImage::Format_ARGB32_Premultiplied);
    bench::report(
        QStringLiteral("8 series plotted after an hour, filled and drawn once"),
        timeRuns(5,
                 [&](int) {
                     while (s.series().count() > 0)
                         s.series().removeSeries(0);
                     app::PlotWidget plot(&s.series());
                     plot.resize(Size);
                     for (int i = 0; i < Series; ++i)
                         s.plot({capture::PeriodTracker::key(false, 0x100 + quint32(i), 0), 0, {}});
                     plot.seriesChanged();
                     plot.fitAll();
                     QPainter painter(&image);
                     plot.paintTo(painter, QRect(QPoint(0, 0), Size));
                 }),
        QStringLiteral("ms"));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --late: only the series plotted after an hour (for a profiler).
    if (app.arguments().contains(QStringLiteral("--late"))) {
        lateSeries();
        return 0;
    }

    const qint64 before = residentBytes();
    capture::PlotSeries series;
    fill(series);
    const qint64 after = residentBytes();
    qint64 held = 0;
    for (int i = 0; i < Series; ++i)
        held += qint64(series.times(i).size() * (sizeof(qint64) + sizeof(double)));
    bench::out() << QStringLiteral("memory for %1 series x %2 samples: resident +%3 MB "
                                   "(samples themselves %4 MB)\n")
                        .arg(Series)
                        .arg(Polls)
                        .arg(double(after - before) / 1e6, 0, 'f', 2)
                        .arg(double(held) / 1e6, 0, 'f', 2)
                 << Qt::flush;

    app::PlotWidget plot(&series);
    plot.resize(Size);
    QImage image(Size, QImage::Format_ARGB32_Premultiplied);
    const auto draw = [&] {
        QPainter painter(&image);
        plot.paintTo(painter, QRect(QPoint(0, 0), Size));
    };
    const qint64 first = series.times(0).front();
    const qint64 last = series.times(0).back();

    plot.fitAll();
    bench::report(QStringLiteral("redraw, the whole hour in view"),
                  timeRuns(100, [&](int) { draw(); }), QStringLiteral("ms"));
    bench::report(QStringLiteral("zoom, 10 minutes to 1 hour in view"),
                  timeRuns(100,
                           [&](int r) {
                               const qint64 span = 600'000'000 + qint64(r) * (last - first) / 100;
                               plot.setView(last - span, last);
                               draw();
                           }),
                  QStringLiteral("ms"));
    const qint64 span = 900'000'000;
    bench::report(QStringLiteral("pan, 15 minutes in view"),
                  timeRuns(100,
                           [&](int r) {
                               const qint64 from = first + qint64(r) * (last - first - span) / 100;
                               plot.setView(from, from + span);
                               draw();
                           }),
                  QStringLiteral("ms"));
    plot.setView(last - app::PlotWidget::FollowSpanUs, last);
    plot.setFollow(true);
    bench::report(QStringLiteral("follow, the newest minute"), timeRuns(200, [&](int) { draw(); }),
                  QStringLiteral("ms"));
    // Few enough samples for steps drawn one by one: tall ones, dashed or dotted in 6 series.
    plot.setView(last - 10'000'000, last);
    plot.setFollow(true);
    bench::report(QStringLiteral("follow, the newest 10 s (steps apart, 6 series dashed)"),
                  timeRuns(100, [&](int) { draw(); }), QStringLiteral("ms"));

    // The same hour as one polyline per series of every step, without thinning.
    const auto plain = [&] {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::white);
        for (int i = 0; i < Series; ++i) {
            const auto t = series.times(i);
            const auto v = series.values(i);
            QPolygonF line;
            line.reserve(qsizetype(t.size() * 2));
            for (size_t k = 0; k < t.size(); ++k) {
                const double x = double(t[k] - first) / double(last - first) * Size.width();
                const double y = Size.height() - v[k] / 256 * Size.height();
                if (k > 0)
                    line << QPointF(x, line.last().y());
                line << QPointF(x, y);
            }
            painter.setPen(QPen(app::PlotWidget::seriesColour(i, Qt::white), 1));
            painter.drawPolyline(line);
        }
    };
    bench::report(QStringLiteral("for comparison: the whole hour, every step drawn"),
                  timeRuns(3, [&](int) { plain(); }), QStringLiteral("ms"));

    lateSeries();
    return 0;
}
