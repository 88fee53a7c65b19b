// The plot window offscreen: steps at the poll times in each series' line style, gaps, dense
// data thinned to pixel columns (spikes and overlapping series), how often following
// repaints, the cursor's readout from the keys, the legend hiding a series, and its colours
// on light and dark palettes.
#include "window/plotwidget.h"
#include "window/plotwindow.h"

#include "window/appearance.h"

#include "palettes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

using namespace app;
using capture::PeriodTracker;
using capture::PlotSeries;

namespace {

constexpr qint64 Epoch = 1'765'000'000'000'000;

qint64 at(double seconds)
{
    return Epoch + qRound64(seconds * 1e6);
}

// Feeds frame `id` with a one-byte value per poll; every poll is a new reception.
class Feed
{
public:
    explicit Feed(PlotSeries &series) : m_series(series) {}
    void poll(double seconds, const QList<std::pair<quint32, int>> &frames)
    {
        QList<PeriodTracker::FrameKey> keys;
        QList<capture::FrameRecord> records;
        for (const auto &[id, value] : frames) {
            capture::FrameRecord r;
            r.identifier = id;
            r.length = 2;
            r.data[0] = quint8(value);
            r.data[1] = quint8(value >> 8);
            r.count = ++m_counts[id];
            keys << PeriodTracker::key(false, id, 0);
            records << r;
        }
        m_series.addBlock(at(seconds), keys, records);
    }
    void stop()
    {
        m_series.stop();
        m_counts.clear();
    }

private:
    PlotSeries &m_series;
    QHash<quint32, quint16> m_counts;
};

QPalette lightPalette()
{
    QPalette p = QApplication::style()->standardPalette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    return p;
}

// The columns of `image` that hold a pixel of `colour`.
QList<bool> columnsWith(const QImage &image, const QColor &colour)
{
    QList<bool> columns(image.width(), false);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                columns[x] = true;
        }
    }
    return columns;
}

// The rows of column `x` that hold `colour`.
QList<int> rowsWith(const QImage &image, int x, const QColor &colour)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) == colour)
            rows << y;
    }
    return rows;
}

} // namespace

class TestPlot : public QObject
{
    Q_OBJECT
private slots:
    void init() { QApplication::setPalette(lightPalette()); }

    void cursorReadoutFromTheKeys()
    {
        PlotWindow window;
        Feed feed(window.series());
        const int a = window.plotByte(PeriodTracker::key(false, 0x100, 0), 0);
        window.plotByte(PeriodTracker::key(false, 0x200, 0), 1);
        feed.poll(0, {{0x100, 5}});
        feed.poll(1, {{0x100, 5}, {0x200, 0x0300}});
        feed.poll(2, {{0x100, 7}});
        window.show();
        PlotWidget *plot = window.plot();
        plot->setView(at(-1), at(3));
        plot->setFocus();
        QVERIFY(!plot->cursorTime());

        const auto readoutAt = [](double seconds, const QString &values) {
            return QDateTime::fromMSecsSinceEpoch(at(seconds) / 1000)
                       .toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral(": ") + values;
        };
        const QString first = readoutAt(0, "0100 byte 0 = 5; 0200 byte 1 = no value");
        const QString second = readoutAt(1, "0100 byte 0 = 5; 0200 byte 1 = 3");
        const QString third = readoutAt(2, "0100 byte 0 = 7; 0200 byte 1 = 3");
        QTest::keyClick(plot, Qt::Key_Right);
        QCOMPARE(plot->cursorTime(), at(0));
        QCOMPARE(plot->readout(), first);
        QTest::keyClick(plot, Qt::Key_Right);
        QCOMPARE(plot->readout(), second);
        QTest::keyClick(plot, Qt::Key_Right);
        QCOMPARE(plot->readout(), third);
        // Past the last sample the cursor stays.
        QTest::keyClick(plot, Qt::Key_Right);
        QCOMPARE(plot->cursorTime(), at(2));
        QTest::keyClick(plot, Qt::Key_Left);
        QCOMPARE(plot->readout(), second);

        // What assistive technology reads: the plot's description and the readout label.
        QCOMPARE(plot->accessibleDescription(), second);
        bool labelled = false;
        for (const QLabel *l : window.findChildren<QLabel *>())
            labelled = labelled || (l->text() == second && l->accessibleName().endsWith(second));
        QVERIFY(labelled);

        // A hidden series leaves the readout and the cursor's stops.
        plot->setSeriesVisible(a, false);
        QCOMPARE(plot->readout(), readoutAt(1, "0200 byte 1 = 3"));
        QTest::keyClick(plot, Qt::Key_Left);
        QCOMPARE(plot->cursorTime(), at(1));
    }

    // Steps hold their value to the next sample; a stop leaves a gap that no line crosses.
    void stepsAndGaps()
    {
        PlotSeries series;
        Feed feed(series);
        series.addSeries({PeriodTracker::key(false, 0x100, 0), 0, {}});
        for (int s = 0; s <= 10; ++s)
            feed.poll(s, {{0x100, s < 5 ? 1 : 2}});
        feed.stop();
        for (int s = 20; s <= 30; ++s)
            feed.poll(s, {{0x100, 1}});

        PlotWidget plot(&series);
        plot.setPalette(lightPalette());
        plot.setView(at(0), at(30));
        plot.setFixedValues(0, 3);
        const QImage image = plot.picture(QSize(640, 300));
        const QColor line = PlotWidget::seriesColour(0, Qt::white);
        const QList<bool> columns = columnsWith(image, line);

        // The first coloured column is t=0, the last t=30; 30 s span the plot's width.
        const int left = int(columns.indexOf(true));
        const int right = int(columns.lastIndexOf(true));
        QVERIFY(left >= 0 && right > left + 300);
        const auto xOf = [&](double s) { return left + int(s / 30.0 * (right - left)); };
        // (Markers reach a few pixels either side of their sample.)
        for (int x = xOf(10) + 8; x <= xOf(20) - 8; ++x)
            QVERIFY2(!columns[x], qPrintable(QStringLiteral("line across the gap at x=%1").arg(x)));
        for (int x = left; x <= right; ++x) {
            if (x > xOf(10) - 8 && x < xOf(20) + 8)
                continue;
            QVERIFY2(columns[x], qPrintable(QStringLiteral("no line at x=%1").arg(x)));
        }
        // Value 1 before t=5 and 2 after it, with no slope between: away from the step
        // (and the markers) each column holds the line at one height only.
        const QList<int> before = rowsWith(image, xOf(2.5) + 1, line);
        const QList<int> after = rowsWith(image, xOf(7.5) + 1, line);
        QVERIFY(!before.isEmpty() && !after.isEmpty());
        QVERIFY(before.last() - before.first() <= 2);
        QVERIFY(after.last() - after.first() <= 2);
        QVERIFY(after.first() < before.first() - 50);
    }

    // A series added late takes its frame's history: data too short for its byte or field
    // adds nothing, a field is read from its own bits, and of more steps than a series
    // keeps only the newest are taken, the rest counted as dropped.
    void historyFill()
    {
        struct Step
        {
            qint64 timeUs;
            quint8 length;
            std::array<quint8, 8> data;
        };
        std::vector<Step> steps;
        const int n = PlotSeries::MaxSamples + 10;
        for (int k = 0; k < n; ++k)
            steps.push_back({at(k), quint8(k == n - 3 ? 1 : 2), {quint8(k), quint8(0x40 | k)}});
        PlotSeries series;
        const int byte = series.addSeries({PeriodTracker::key(false, 0x100, 0), 1, {}});
        capture::BitField high;
        high.startBit = 14;
        high.length = 2;
        const int field = series.addSeries({PeriodTracker::key(false, 0x100, 0), 0, high});
        series.addHistory(byte, steps);
        series.addHistory(field, steps);
        for (const int s : {byte, field}) {
            QCOMPARE(int(series.times(s).size()), PlotSeries::MaxSamples - 1); // one step too short
            QCOMPARE(series.dropped(s), 10);
            QCOMPARE(series.times(s).front(), at(10));
            QCOMPARE(series.times(s).back(), at(n - 1));
        }
        QCOMPARE(series.values(byte).front(), double(quint8(0x40 | 10)));
        QCOMPARE(series.values(byte).back(), double(quint8(0x40 | (n - 1))));
        QCOMPARE(series.values(field).back(), 1.0); // bits 14 and 15: 0b01
    }

    // The picture as SVG: the plot's lines as paths (no picture embedded), at the places the PNG
    // has them, with the series named.
    void svgPictureHasThePlotsPaths()
    {
        PlotWindow window;
        Feed feed(window.series());
        window.plotByte(PeriodTracker::key(false, 0x100, 0), 0);
        window.plotByte(PeriodTracker::key(false, 0x200, 0), 0);
        for (int k = 0; k <= 2000; ++k) // dense: thousands of samples to a few hundred columns
            feed.poll(k * 0.05, {{0x100, k % 97}, {0x200, k < 1000 ? 10 : 200}});
        window.resize(900, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.plot()->setFixedValues(0, 255);

        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("plot.svg"));
        QVERIFY(window.exportPicture(name));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        QVERIFY(svg.contains("<svg"));
        QVERIFY(svg.contains("0100 byte 0, 0200 byte 0"));
        QVERIFY(!svg.contains("<image"));
        QVERIFY(svg.count("<polyline") + svg.count("<path") >= 2);

        const QSize size = window.plot()->size();
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        {
            QPainter painter(&drawn);
            QSvgRenderer(name).render(&painter, QRectF(QPointF(0, 0), size));
        }
        const QImage png = window.plot()->picture(size);
        drawn.save("/tmp/svgdrawn.png");
        png.save("/tmp/svgpng.png");
        const QColor background = window.plot()->palette().color(QPalette::Base);
        for (int series : {0, 1}) {
            const QColor colour = PlotWidget::seriesColour(series, background);
            const QList<bool> inPng = columnsWith(png, colour);
            const QList<bool> inSvg = columnsWith(drawn, colour);
            QVERIFY(inPng.contains(true) && inSvg.contains(true));
            // The same span (the markers at its ends are drawn smooth in one and not the
            // other), and the line through it.
            const int left = int(inPng.indexOf(true));
            const int right = int(inPng.lastIndexOf(true));
            QVERIFY2(std::abs(left - int(inSvg.indexOf(true))) <= 6 &&
                         std::abs(right - int(inSvg.lastIndexOf(true))) <= 6,
                     qPrintable(QStringLiteral("series %1 from x=%2 to %3 in the PNG, %4 to %5 in "
                                               "the SVG")
                                    .arg(series)
                                    .arg(left)
                                    .arg(right)
                                    .arg(inSvg.indexOf(true))
                                    .arg(inSvg.lastIndexOf(true))));
            // (Where the other series crosses, one may lie over it in one and under in the other.
            // The second series is dashed in the SVG, where the PNG draws dense data solid.)
            if (series == 1)
                continue;
            int missing = 0;
            for (int x = left; x <= right; ++x)
                missing += inPng[x] && !inSvg[x];
            QVERIFY2(missing <= (right - left) / 50,
                     qPrintable(QStringLiteral("series %1: %2 columns missing in the SVG")
                                    .arg(series)
                                    .arg(missing)));
        }
    }

    // Thousands of samples in a pixel column are drawn as one stroke that still reaches a
    // single-sample spike, up or down, wherever it lies in the hour.
    void denseDataKeepsItsExtremes_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("value");
        QTest::newRow("up in the middle") << 40000 << 200;
        QTest::newRow("down in the middle") << 40000 << 0;
        QTest::newRow("up at the first sample") << 0 << 200;
        QTest::newRow("down one before the last") << PlotSeries::MaxSamples - 2 << 0;
        QTest::newRow("up at the last sample") << PlotSeries::MaxSamples - 1 << 200;
    }
    void denseDataKeepsItsExtremes()
    {
        QFETCH(int, sample);
        QFETCH(int, value);
        PlotSeries series;
        Feed feed(series);
        series.addSeries({PeriodTracker::key(false, 0x100, 0), 0, {}});
        for (int k = 0; k < PlotSeries::MaxSamples; ++k)
            feed.poll(k * 0.05, {{0x100, k == sample ? value : 100}});
        PlotWidget plot(&series);
        plot.setPalette(lightPalette());
        plot.fitAll();
        plot.setFixedValues(0, 255);
        const QImage image = plot.picture(QSize(400, 300));
        const QColor line = PlotWidget::seriesColour(0, Qt::white);
        int highest = image.height();
        int lowest = -1;
        QList<int> plain;
        for (int x = 0; x < image.width(); ++x) {
            const QList<int> rows = rowsWith(image, x, line);
            if (rows.isEmpty())
                continue;
            highest = std::min(highest, int(rows.first()));
            lowest = std::max(lowest, int(rows.last()));
            if (rows.size() <= 2)
                plain << rows.first();
        }
        // 100 of 255 is about 90 px from 0 and from 200 (markers reach 4 px from a line).
        QVERIFY(!plain.isEmpty());
        if (value > 100) {
            QVERIFY(highest < plain.first() - 60);
            QVERIFY(lowest <= plain.first() + 6);
        } else {
            QVERIFY(lowest > plain.first() + 60);
            QVERIFY(highest >= plain.first() - 6);
        }
    }

    // Dense series drawn over each other: where their lines meet, the later series shows,
    // however many series there are.
    void denseSeriesOverlap_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two") << 2;
        QTest::newRow("eight") << 8;
        QTest::newRow("256, past what one layer holds") << 256;
    }
    void denseSeriesOverlap()
    {
        QFETCH(int, count);
        PlotSeries series;
        Feed feed(series);
        QList<std::pair<quint32, int>> frames;
        for (int i = 0; i < count; ++i) {
            series.addSeries({PeriodTracker::key(false, 0x100 + quint32(i), 0), 0, {}});
            // The first series also reaches higher, alone.
            frames << std::pair{0x100 + quint32(i), 100};
        }
        for (int k = 0; k < 2000; ++k) {
            frames[0].second = k % 2 ? 100 : 150;
            feed.poll(k * 0.05, frames);
        }
        PlotWidget plot(&series);
        plot.setPalette(lightPalette());
        plot.fitAll();
        plot.setFixedValues(0, 255);
        const QImage image = plot.picture(QSize(400, 300));
        const QColor first = PlotWidget::seriesColour(0, Qt::white);
        const QColor last = PlotWidget::seriesColour(count - 1, Qt::white);
        // At 100 the last series; above it, up to 150, the first one alone. (Markers, every
        // 60 px or so, hold every series' colour: most columns have none.)
        int columns = 0;
        int shown = 0;
        for (int x = image.width() / 3; x < image.width() * 2 / 3; ++x, ++columns) {
            const QList<int> lastRows = rowsWith(image, x, last);
            const QList<int> firstRows = rowsWith(image, x, first);
            if (!lastRows.isEmpty() && lastRows.size() <= 2 && !firstRows.isEmpty() &&
                firstRows.last() < lastRows.first() && lastRows.first() - firstRows.first() > 30)
                ++shown;
        }
        QVERIFY2(shown > columns * 3 / 4,
                 qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(columns)));
    }

    // Sparse steps in each series' line style: a solid line has no gap along a step, the
    // dashed and dotted ones do.
    void lineStyles_data()
    {
        QTest::addColumn<int>("series");
        QTest::addColumn<bool>("dashed");
        QTest::newRow("solid") << 0 << false;
        QTest::newRow("dashes") << 1 << true;
        QTest::newRow("dots") << 2 << true;
        QTest::newRow("dashes and dots") << 3 << true;
    }
    void lineStyles()
    {
        QFETCH(int, series);
        QFETCH(bool, dashed);
        PlotSeries plotted;
        Feed feed(plotted);
        QList<std::pair<quint32, int>> frames;
        for (int i = 0; i < 4; ++i) {
            plotted.addSeries({PeriodTracker::key(false, 0x100 + quint32(i), 0), 0, {}});
            frames << std::pair{0x100 + quint32(i), 2 * i + 1};
        }
        for (int s = 0; s <= 10; ++s)
            feed.poll(s, frames);
        PlotWidget plot(&plotted);
        plot.setPalette(lightPalette());
        plot.setView(at(0), at(10));
        plot.setFixedValues(0, 8);
        const QImage image = plot.picture(QSize(640, 300));
        const QList<bool> columns = columnsWith(image, PlotWidget::seriesColour(series, Qt::white));
        const int left = int(columns.indexOf(true));
        const int right = int(columns.lastIndexOf(true));
        QVERIFY(left >= 0 && right > left + 300);
        const qsizetype gaps = columns.mid(left, right - left).count(false);
        if (dashed)
            QVERIFY2(gaps > (right - left) / 20, qPrintable(QString::number(gaps)));
        else
            QCOMPARE(gaps, 0);
    }

    // Following, a poll moves a minute's view by less than a pixel: the plot is drawn again
    // once the view moved two pixels, or a quarter of a second of polls later, but every
    // poll where a poll moves it further; a stop is drawn at once.
    void followRepaints_data()
    {
        QTest::addColumn<double>("span");
        QTest::addColumn<int>("fewest");
        QTest::addColumn<int>("most");
        // 200 polls, 50 ms apart, about 500 pixels wide.
        QTest::newRow("a second") << 1.0 << 200 << 200;
        QTest::newRow("a minute") << 60.0 << 20 << 60;
        QTest::newRow("an hour") << 3600.0 << 35 << 45;
    }
    void followRepaints()
    {
        QFETCH(double, span);
        QFETCH(int, fewest);
        QFETCH(int, most);
        PlotSeries series;
        Feed feed(series);
        series.addSeries({PeriodTracker::key(false, 0x100, 0), 0, {}});
        feed.poll(0, {{0x100, 0}});
        PlotWidget plot(&series);
        plot.resize(640, 300);
        plot.setView(at(0), at(span));
        plot.setFollow(true);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QApplication::processEvents();

        class PaintCounter : public QObject
        {
        public:
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        plot.installEventFilter(&counter);
        for (int k = 1; k <= 200; ++k) {
            feed.poll(k * 0.05, {{0x100, k % 256}});
            plot.dataChanged();
            QApplication::processEvents();
        }
        QVERIFY2(counter.paints >= fewest && counter.paints <= most,
                 qPrintable(QString::number(counter.paints)));
        const int before = counter.paints;
        feed.stop();
        plot.dataChanged();
        QApplication::processEvents();
        QCOMPARE(counter.paints, before + 1);
    }

    void legendHidesASeries()
    {
        PlotWindow window;
        Feed feed(window.series());
        window.plotByte(PeriodTracker::key(false, 0x100, 0), 0);
        window.plotByte(PeriodTracker::key(false, 0x200, 0), 0);
        for (int s = 0; s < 10; ++s)
            feed.poll(s, {{0x100, 10}, {0x200, 20}});
        window.show();
        PlotWidget *plot = window.plot();
        plot->fitAll();
        const QColor background = plot->palette().color(QPalette::Base);
        const QColor second = PlotWidget::seriesColour(1, background);
        QVERIFY(columnsWith(plot->picture(plot->size()), second).contains(true));

        QCheckBox *shown = nullptr;
        for (QCheckBox *box : window.findChildren<QCheckBox *>()) {
            if (box->accessibleName() == QStringLiteral("Show 0200 byte 0"))
                shown = box;
        }
        QVERIFY(shown);
        QVERIFY(shown->isChecked());
        shown->setFocus();
        QTest::keyClick(shown, Qt::Key_Space);
        QVERIFY(!plot->seriesVisible(1));
        QVERIFY(plot->seriesVisible(0));
        QVERIFY(!columnsWith(plot->picture(plot->size()), second).contains(true));
    }

    // Series colours stand out from the plot's background on both palettes. With CANBREVIX_PICTURES
    // set to a folder, the window is saved there on each palette for a look.
    void coloursOnLightAndDark_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << lightPalette() << "light";
        QTest::newRow("dark") << darkPalette() << "dark";
    }
    void coloursOnLightAndDark()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, name);
        QApplication::setPalette(palette);
        const QColor background = palette.color(QPalette::Base);
        for (int i = 0; i < 8; ++i)
            QVERIFY(contrastRatio(PlotWidget::seriesColour(i, background), background) >=
                    GraphicContrast);

        PlotWindow window;
        Feed feed(window.series());
        for (int i = 0; i < 4; ++i)
            window.plotByte(PeriodTracker::key(false, 0x100 + quint32(i), 0), 0);
        capture::BitField field;
        field.startBit = 0;
        field.length = 12;
        field.factor = 0.1;
        window.plotField(PeriodTracker::key(false, 0x100, 0), field);
        for (int k = 0; k < 400; ++k) {
            if (k == 200)
                feed.stop();
            if (k >= 200 && k < 260)
                continue;
            QList<std::pair<quint32, int>> frames;
            for (int i = 0; i < 4; ++i)
                frames.append({0x100 + quint32(i), 40 * i + (k / (10 + 7 * i)) % 30});
            feed.poll(k * 0.05, frames);
        }
        window.resize(1000, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.plot()->setFollow(false);
        window.plot()->fitAll();
        window.plot()->setCursorTime(at(7));
        const QString folder = qEnvironmentVariable("CANBREVIX_PICTURES");
        if (!folder.isEmpty())
            QVERIFY(window.grab().save(QDir(folder).filePath("plot-" + name + ".png")));
    }
};

QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
