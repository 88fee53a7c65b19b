#include "plotwidget.h"

#include "appearance.h"

#include <QAccessible>
#include <QDateTime>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace app {

namespace {

using capture::PlotSeries;

// Markers at most this far apart along a line, so that series are told apart
// by shape even where their samples are too dense for a marker each.
constexpr double MarkerSpacing = 60;
constexpr double MarkerSize = 7;
// The side of a marker's picture: the marker and its pen either side of the middle pixel.
constexpr int MarkerBox = int(MarkerSize) + 5;
constexpr qint64 MinSpanUs = 1000;

std::span<const qint64>::size_type firstInView(std::span<const qint64> times, qint64 from)
{
    // The sample whose step holds at `from`, or the first one after it.
    const auto it = std::upper_bound(times.begin(), times.end(), from);
    return it == times.begin() ? 0 : size_t(it - times.begin()) - 1;
}

std::span<const qint64>::size_type endOfView(std::span<const qint64> times, qint64 to)
{
    // One past the first sample after `to`: its step begins at the right edge.
    const auto it = std::upper_bound(times.begin(), times.end(), to);
    return std::min(times.size(), size_t(it - times.begin()) + 1);
}

// A step of 1, 2 or 5 times a power of ten, near `rough`.
double niceStep(double rough)
{
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double r = rough / power;
    return (r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10) * power;
}

qint64 niceTimeStep(qint64 rough)
{
    static const qint64 steps[] = {
        1'000,          2'000,          5'000,         10'000,        20'000,        50'000,
        100'000,        200'000,        500'000,       1'000'000,     2'000'000,     5'000'000,
        10'000'000,     15'000'000,     30'000'000,    60'000'000,    120'000'000,   300'000'000,
        600'000'000,    900'000'000,    1'800'000'000, 3'600'000'000, 7'200'000'000, 10'800'000'000,
        21'600'000'000, 43'200'000'000, 86'400'000'000};
    for (const qint64 step : steps) {
        if (step >= rough)
            return step;
    }
    return steps[std::size(steps) - 1];
}

QString clockText(qint64 us, bool milliseconds)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(us / 1000);
    return t.toString(milliseconds ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

QString valueText(double value)
{
    return QString::number(value, 'g', 10);
}

QColor mixed(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

PlotWidget::PlotWidget(const capture::PlotSeries *series, QWidget *parent)
    : QWidget(parent), m_series(series)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    setAccessibleName(tr("Plot"));
    setBackgroundRole(QPalette::Base);
    seriesChanged();
    updateReadout();
}

void PlotWidget::seriesChanged()
{
    m_visible.resize(size_t(m_series->count()), true);
    updateReadout();
    update();
}

void PlotWidget::dataChanged()
{
    // Only a view that can show what the new polls brought is drawn again.
    const qint64 last = m_series->lastPoll();
    if (m_follow) {
        const qint64 moved = last - m_paintedTo;
        const double pixels =
            double(moved) * plotArea(rect()).width() / double(std::max(m_followSpan, MinSpanUs));
        if (last == m_drawnPoll || moved < 0 || moved >= FollowWaitUs || pixels >= FollowStepPixels)
            update();
    } else if ((last >= m_from && m_drawnPoll <= m_to) || last < m_drawnPoll) {
        update();
    }
    m_drawnPoll = last;
    if (m_cursor)
        updateReadout();
}

void PlotWidget::setSeriesVisible(int series, bool visible)
{
    if (series < 0 || size_t(series) >= m_visible.size() || m_visible[size_t(series)] == visible)
        return;
    m_visible[size_t(series)] = visible;
    updateReadout();
    update();
}

bool PlotWidget::seriesVisible(int series) const
{
    return series >= 0 && size_t(series) < m_visible.size() && m_visible[size_t(series)];
}

void PlotWidget::setFollow(bool follow)
{
    if (follow == m_follow)
        return;
    if (!follow) {
        // Keep what is in view now.
        m_from = viewFrom();
        m_to = viewTo();
    } else {
        m_followSpan = std::clamp<qint64>(m_to - m_from, MinSpanUs, FollowSpanUs * 60);
    }
    m_follow = follow;
    emit followChanged(follow);
    update();
}

qint64 PlotWidget::viewFrom() const
{
    return m_follow ? viewTo() - m_followSpan : m_from;
}

qint64 PlotWidget::viewTo() const
{
    if (!m_follow)
        return m_to;
    const qint64 last = m_series->lastPoll();
    return last == PlotSeries::Never ? m_followSpan : last;
}

void PlotWidget::setView(qint64 from, qint64 to)
{
    if (to - from < MinSpanUs) {
        const qint64 middle = from + (to - from) / 2;
        from = middle - MinSpanUs / 2;
        to = from + MinSpanUs;
    }
    m_from = from;
    m_to = to;
    if (m_follow) {
        m_follow = false;
        emit followChanged(false);
    }
    update();
}

std::pair<qint64, qint64> PlotWidget::dataSpan() const
{
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = std::numeric_limits<qint64>::min();
    for (int i = 0; i < m_series->count(); ++i) {
        const auto t = m_series->times(i);
        if (!seriesVisible(i) || t.empty())
            continue;
        first = std::min(first, t.front());
        last = std::max(last, t.back());
    }
    if (first > last)
        return {viewFrom(), viewTo()};
    if (m_series->lastPoll() != PlotSeries::Never)
        last = std::max(last, m_series->lastPoll());
    return {first, last};
}

void PlotWidget::fitAll()
{
    const auto [first, last] = dataSpan();
    const qint64 margin = std::max<qint64>((last - first) / 50, MinSpanUs);
    setFittedValues();
    setView(first - margin, last + margin);
}

void PlotWidget::setFixedValues(double low, double high)
{
    if (high < low)
        std::swap(low, high);
    if (high == low)
        high = low + 1;
    m_fixedValues = std::pair{low, high};
    update();
}

void PlotWidget::setFittedValues()
{
    if (!m_fixedValues)
        return;
    m_fixedValues.reset();
    emit valueRangeChanged();
    update();
}

std::pair<double, double> PlotWidget::fittedValues(qint64 from, qint64 to) const
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int i = 0; i < m_series->count(); ++i) {
        if (!seriesVisible(i))
            continue;
        const auto t = m_series->times(i);
        const auto v = m_series->values(i);
        const size_t end = endOfView(t, to);
        for (size_t k = firstInView(t, from); k < end; ++k) {
            if (PlotSeries::isGap(v[k]))
                continue;
            low = std::min(low, v[k]);
            high = std::max(high, v[k]);
        }
    }
    if (low > high)
        return {0, 1};
    if (low == high)
        return {low - 1, high + 1};
    const double margin = (high - low) * 0.05;
    return {low - margin, high + margin};
}

std::pair<double, double> PlotWidget::valueRange() const
{
    return m_fixedValues ? *m_fixedValues : fittedValues(viewFrom(), viewTo());
}

PlotWidget::View PlotWidget::viewFor(const QRect &) const
{
    View view;
    view.from = viewFrom();
    view.to = std::max(viewTo(), view.from + MinSpanUs);
    std::tie(view.low, view.high) =
        m_fixedValues ? *m_fixedValues : fittedValues(view.from, view.to);
    return view;
}

QRect PlotWidget::plotArea(const QRect &rect) const
{
    const QFontMetrics metrics = fontMetrics();
    const int left = metrics.horizontalAdvance(QStringLiteral("-0.000000000")) + 8;
    const int bottom = metrics.height() + 8;
    return rect.adjusted(left, 8, -12, -bottom);
}

QColor PlotWidget::seriesColour(int series, const QColor &background)
{
    // Hues that colour-blind eyes still tell apart, made to stand out from the background.
    static const QColor hues[] = {{0, 114, 178}, {213, 94, 0},   {0, 158, 115},   {204, 121, 167},
                                  {230, 159, 0}, {86, 180, 233}, {120, 120, 120}, {240, 228, 66}};
    return readableOn(hues[size_t(series) % std::size(hues)], background, GraphicContrast);
}

std::vector<int> PlotWidget::dashPattern(int series)
{
    // Qt's patterns for a pen two pixels wide: dashes and gaps in pixels, on first.
    switch (seriesLineStyle(series)) {
    case Qt::DashLine:
        return {8, 4};
    case Qt::DotLine:
        return {2, 4};
    case Qt::DashDotLine:
        return {8, 4, 2, 4};
    default:
        return {};
    }
}

Qt::PenStyle PlotWidget::seriesLineStyle(int series)
{
    static const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                          Qt::DashDotLine};
    return styles[size_t(series) % std::size(styles)];
}

void PlotWidget::drawMarker(QPainter &painter, int series, const QPointF &at, double size)
{
    const double r = size / 2;
    painter.save();
    QPen pen = painter.pen();
    pen.setStyle(Qt::SolidLine);
    painter.setPen(pen);
    painter.setBrush(pen.color());
    switch (series % 8) {
    case 0:
        painter.drawEllipse(at, r, r);
        break;
    case 1:
        painter.drawRect(QRectF(at.x() - r, at.y() - r, size, size));
        break;
    case 2:
        painter.drawPolygon(
            QPolygonF{{at.x(), at.y() - r}, {at.x() + r, at.y() + r}, {at.x() - r, at.y() + r}});
        break;
    case 3:
        painter.drawPolygon(QPolygonF{{at.x(), at.y() - r},
                                      {at.x() + r, at.y()},
                                      {at.x(), at.y() + r},
                                      {at.x() - r, at.y()}});
        break;
    case 4:
        painter.drawLine(QPointF(at.x() - r, at.y() - r), QPointF(at.x() + r, at.y() + r));
        painter.drawLine(QPointF(at.x() - r, at.y() + r), QPointF(at.x() + r, at.y() - r));
        break;
    case 5:
        painter.drawPolygon(
            QPolygonF{{at.x(), at.y() + r}, {at.x() + r, at.y() - r}, {at.x() - r, at.y() - r}});
        break;
    case 6:
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at, r, r);
        break;
    default:
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(at.x() - r, at.y() - r, size, size));
        break;
    }
    painter.restore();
}

void PlotWidget::drawSeries(QPainter &painter, int series, const QRect &area, const View &view,
                            const QColor &colour, Strokes &strokes,
                            std::vector<std::pair<int, QPointF>> &markersOut) const
{
    const auto t = m_series->times(series);
    const auto v = m_series->values(series);
    if (t.empty())
        return;
    const double xScale = double(area.width()) / double(view.to - view.from);
    const double yScale = double(area.height()) / (view.high - view.low);
    const double left = area.left() - 2;
    const double right = area.right() + 2;
    const auto xOf = [&](qint64 time) {
        return std::clamp(area.left() + double(time - view.from) * xScale, left, right);
    };
    const auto yOf = [&](double value) {
        return std::clamp(area.bottom() - (value - view.low) * yScale, -1e6, 1e6);
    };

    const size_t begin = firstInView(t, view.from);
    const size_t end = endOfView(t, view.to);
    // Sparse steps are drawn as lines two pixels wide, dashed for series after the first. In
    // dense data the samples that fall into one pixel column become one vertical stroke
    // over their range, so the cost follows the width, not the number of samples. Both go
    // into `strokes`, kept column by column so that a stroke is one run of bytes, and laid
    // over the plot once for all series: through the painter each stroke's rows would be
    // filled one by one (and a wide pen would fill the outline of thousands of overlapping
    // strokes). The markers tell series apart either way.
    // On a vector device (an SVG picture) every series is drawn as paths in its own pen, its
    // samples still taken together by pixel column.
    const bool vector = painter.paintEngine()->type() == QPaintEngine::SVG;
    const bool sparse = vector || end - begin <= size_t(area.width() / 4);

    // Sparse: the run's steps. Dense: strokes over columns [x0, x1), rows [top, bottom), two
    // pixels wide like the lines.
    QPolygonF line;
    if (strokes.colours.size() > std::numeric_limits<quint8>::max())
        layStrokes(painter, area.topLeft(), strokes);
    if (strokes.cells.empty() && !vector) {
        strokes.width = area.width();
        strokes.height = area.height();
        strokes.cells.assign(size_t(strokes.width) * size_t(strokes.height), 0);
        strokes.colours.assign(1, 0);
    }
    const auto slot = quint8(strokes.colours.size());
    strokes.colours.push_back(qPremultiply(colour.rgba()));
    quint8 *const cells = strokes.cells.data();
    const int width = strokes.width;
    const int height = strokes.height;
    const auto addStroke = [&](int x0, int x1, int top, int bottom) {
        x0 = std::max(x0 - area.left(), 0);
        x1 = std::min(x1 - area.left(), width);
        top = std::max(top - area.top(), 0);
        bottom = std::min(bottom - area.top(), height);
        if (x1 <= x0 || bottom <= top)
            return;
        for (int x = x0; x < x1; ++x)
            std::memset(cells + size_t(x) * size_t(height) + size_t(top), slot,
                        size_t(bottom - top));
    };
    // The sparse steps, two pixels wide, in the series' line style: a dashed pen through
    // the painter would fill every dash as a polygon of its own, thousands of them where
    // the steps are tall. Each pixel along the line is a 2×2 block; the pattern runs on
    // from segment to segment.
    const std::vector<int> pattern = dashPattern(series);
    size_t dash = 0;
    int dashLeft = pattern.empty() ? 0 : pattern.front();
    const auto strokeSegment = [&](int x0, int y0, int x1, int y1) {
        const int length = std::abs(x1 - x0) + std::abs(y1 - y0);
        const int dx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0;
        const int dy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
        const auto block = [&](int from, int to) {
            const int ax = x0 + dx * from, bx = x0 + dx * to;
            const int ay = y0 + dy * from, by = y0 + dy * to;
            addStroke(std::min(ax, bx), std::max(ax, bx) + 2, std::min(ay, by),
                      std::max(ay, by) + 2);
        };
        if (pattern.empty()) {
            block(0, length);
            return;
        }
        for (int at = 0; at < length;) {
            const int run = std::min(dashLeft, length - at);
            if (dash % 2 == 0)
                block(at, at + run);
            at += run;
            dashLeft -= run;
            if (dashLeft == 0) {
                dash = (dash + 1) % pattern.size();
                dashLeft = pattern[dash];
            }
        }
    };
    // Steps far beyond the plot's top or bottom are cut short there.
    const auto rowOf = [&](double y) {
        return int(std::lround(std::clamp(y, area.top() - 4.0, area.bottom() + 4.0)));
    };
    const auto strokeLine = [&] {
        if (vector) {
            painter.setPen(QPen(colour, 2, seriesLineStyle(series), Qt::FlatCap, Qt::MiterJoin));
            painter.drawPolyline(line);
            return;
        }
        for (qsizetype i = 1; i < line.size(); ++i) {
            const int x0 = int(std::lround(line[i - 1].x()));
            const int y0 = rowOf(line[i - 1].y());
            const int x1 = int(std::lround(line[i].x()));
            const int y1 = rowOf(line[i].y());
            strokeSegment(x0, y0, x1, y0);
            strokeSegment(x1, y0, x1, y1);
        }
    };
    std::vector<QPointF> markers;
    double lastMarker = -MarkerSpacing * 2;
    constexpr int NoColumn = std::numeric_limits<int>::min();
    int column = NoColumn;
    double low = 0, high = 0, last = 0;
    const auto flush = [&] {
        if (column == NoColumn)
            return;
        if (!sparse) {
            addStroke(column, column + 2, int(std::lround(low)), int(std::lround(high)) + 2);
            return;
        }
        if (low != high)
            line << QPointF(column, low) << QPointF(column, high);
        line << QPointF(column, last);
    };
    // The value of the column drawn last, held on to `x`.
    const auto hold = [&](double x) {
        if (sparse) {
            line << QPointF(x, last);
        } else if (int(x) > column + 1) {
            const int y = int(std::lround(last));
            addStroke(column + 1, int(x) + 1, y, y + 2);
        }
    };
    const auto endLine = [&](double x) {
        flush();
        if (column != NoColumn)
            hold(x);
        if (line.size() > 1)
            strokeLine();
        line.clear();
        column = NoColumn;
    };

    for (size_t k = begin; k < end;) {
        const double x = xOf(t[k]);
        if (PlotSeries::isGap(v[k])) {
            endLine(x);
            ++k;
            continue;
        }
        const int c = int(std::floor(x));
        // The samples up to the next pixel column (or gap), taken together: their range
        // and the value they end on.
        size_t next = k + 1;
        double least = v[k];
        double most = v[k];
        if (!sparse) {
            const auto columnEnd =
                view.from + qint64(std::ceil(double(c + 1 - area.left()) / xScale));
            next = std::max(next, size_t(std::lower_bound(t.begin() + qsizetype(k),
                                                          t.begin() + qsizetype(end), columnEnd) -
                                         t.begin()));
            for (size_t j = k + 1; j < next; ++j) {
                if (PlotSeries::isGap(v[j])) {
                    next = j;
                    break;
                }
                least = std::min(least, v[j]);
                most = std::max(most, v[j]);
            }
        }
        const double y = yOf(v[k]);
        const double top = yOf(most);
        const double bottom = yOf(least);
        const double y1 = yOf(v[next - 1]);
        if (column == NoColumn) {
            if (sparse)
                line << QPointF(c, y);
            column = c;
            low = top;
            high = bottom;
            last = y1;
        } else if (c == column) {
            low = std::min(low, top);
            high = std::max(high, bottom);
            last = y1;
        } else {
            flush();
            hold(c);
            column = c;
            low = std::min(last, top);
            high = std::max(last, bottom);
            last = y1;
        }
        if (x - lastMarker >= MarkerSpacing && x >= area.left() && x <= area.right()) {
            markers.emplace_back(x, y);
            lastMarker = x;
        }
        k = next;
    }
    // The last value holds until the latest poll (a stopped search ends in a gap instead).
    qint64 until = end < t.size() ? t[end - 1] : std::max(t.back(), m_series->lastPoll());
    endLine(xOf(until));
    for (const QPointF &at : markers)
        markersOut.push_back({series, at});
}

const QImage &PlotWidget::markerImage(int series, const QColor &colour, qreal ratio) const
{
    // Kept at the device's pixel ratio, so that markers stay sharp on a high-density screen.
    if (m_markers.size() > 64 || m_markerRatio != ratio) {
        m_markers.clear();
        m_markerRatio = ratio;
    }
    const std::pair key{series % 8, colour.rgba()};
    const auto found = m_markers.constFind(key);
    if (found != m_markers.cend())
        return *found;
    QImage image(QSize(MarkerBox, MarkerBox) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(colour, 2));
    drawMarker(painter, series, QPointF(MarkerBox / 2, MarkerBox / 2), MarkerSize);
    painter.end();
    return *m_markers.insert(key, image);
}

void PlotWidget::drawLabel(QPainter &painter, const QRectF &box, Qt::Alignment alignment,
                           const QString &text) const
{
    // The labels of a few views (the time axis's change as the view moves), in one font.
    if (m_labels.size() > 200 || m_labelFont != painter.font()) {
        m_labels.clear();
        m_labelFont = painter.font();
    }
    auto found = m_labels.find(text);
    if (found == m_labels.end()) {
        QStaticText label(text);
        label.setTextFormat(Qt::PlainText);
        label.prepare(QTransform(), m_labelFont);
        found = m_labels.insert(text, label);
    }
    const QSizeF size = found->size();
    double x = box.left() + (box.width() - size.width()) / 2;
    if (alignment & Qt::AlignRight)
        x = box.right() - size.width();
    else if (alignment & Qt::AlignLeft)
        x = box.left();
    const double y = box.top() + (box.height() - size.height()) / 2;
    painter.drawStaticText(QPointF(x, y), *found);
}

void PlotWidget::layStrokes(QPainter &painter, const QPoint &topLeft, Strokes &strokes)
{
    if (strokes.cells.empty())
        return;
    const int width = strokes.width;
    const int height = strokes.height;
    QImage layer(width, height, QImage::Format_ARGB32_Premultiplied);
    const QRgb *const colours = strokes.colours.data();
    const quint8 *const cells = strokes.cells.data();
    uchar *const bits = layer.bits();
    const qsizetype stride = layer.bytesPerLine();
    // Turned from columns into rows a band of rows at a time, so that both sides stay in
    // the cache.
    constexpr int Band = 32;
    for (int y0 = 0; y0 < height; y0 += Band) {
        const int y1 = std::min(y0 + Band, height);
        for (int x = 0; x < width; ++x) {
            const quint8 *column = cells + size_t(x) * size_t(height);
            for (int y = y0; y < y1; ++y)
                reinterpret_cast<QRgb *>(bits + y * stride)[x] = colours[column[y]];
        }
    }
    painter.drawImage(topLeft, layer);
    strokes.cells.clear();
    strokes.colours.clear();
}

void PlotWidget::drawAxes(QPainter &painter, const QRect &rect, const QRect &area,
                          const View &view) const
{
    const QPalette &p = palette();
    const QColor text = p.color(QPalette::Text);
    const QColor grid = mixed(p.color(QPalette::Base), text, 0.18);
    const QFontMetrics metrics(painter.font());

    // Value axis.
    const double step = niceStep((view.high - view.low) / std::max(2, area.height() / 40));
    for (double y = std::ceil(view.low / step) * step; y <= view.high; y += step) {
        const double at = area.bottom() - (y - view.low) / (view.high - view.low) * area.height();
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
        painter.setPen(text);
        const QString label = valueText(std::abs(y) < step / 1e6 ? 0.0 : y);
        drawLabel(painter,
                  QRectF(rect.left(), at - metrics.height() / 2.0, area.left() - 6 - rect.left(),
                         metrics.height()),
                  Qt::AlignRight | Qt::AlignVCenter, label);
    }

    // Time axis, as the local clock reads the poll times.
    const qint64 span = view.to - view.from;
    const int labels = std::max(2, area.width() / (metrics.horizontalAdvance(u'0') * 14));
    const qint64 tick = niceTimeStep(span / labels);
    const bool milliseconds = tick < 1'000'000;
    const qint64 offset =
        QDateTime::fromMSecsSinceEpoch(view.from / 1000).offsetFromUtc() * qint64(1'000'000);
    qint64 first = ((view.from + offset) / tick) * tick - offset;
    for (qint64 t = first; t <= view.to; t += tick) {
        if (t < view.from)
            continue;
        const double at = area.left() + double(t - view.from) / double(span) * area.width();
        painter.setPen(grid);
        painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
        painter.setPen(text);
        const QString label = clockText(t, milliseconds);
        const int w = metrics.horizontalAdvance(label);
        const double x = std::clamp(at - w / 2.0, double(rect.left()), double(rect.right() - w));
        drawLabel(painter, QRectF(x, area.bottom() + 4, w, metrics.height()), Qt::AlignCenter,
                  label);
    }
    painter.setPen(QPen(text, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

void PlotWidget::paintTo(QPainter &painter, const QRect &rect) const
{
    const QPalette &p = palette();
    const QColor background = p.color(QPalette::Base);
    painter.fillRect(rect, background);
    const QRect area = plotArea(rect);
    if (area.width() < 4 || area.height() < 4)
        return;
    const View view = viewFor(area);
    drawAxes(painter, rect, area, view);

    painter.save();
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    Strokes strokes;
    std::vector<std::pair<int, QPointF>> markers;
    std::vector<QColor> colours;
    for (int i = 0; i < m_series->count(); ++i) {
        colours.push_back(seriesColour(i, background));
        if (seriesVisible(i))
            drawSeries(painter, i, area, view, colours.back(), strokes, markers);
    }
    layStrokes(painter, area.topLeft(), strokes);
    for (const auto &[series, at] : markers) {
        if (painter.paintEngine()->type() == QPaintEngine::SVG) {
            painter.setPen(QPen(colours[size_t(series)], 2));
            drawMarker(painter, series, at, MarkerSize);
            continue;
        }
        const QImage &marker =
            markerImage(series, colours[size_t(series)], painter.device()->devicePixelRatio());
        painter.drawImage(QPoint(int(std::lround(at.x())) - MarkerBox / 2,
                                 int(std::lround(at.y())) - MarkerBox / 2),
                          marker);
    }
    if (m_cursor && *m_cursor >= view.from && *m_cursor <= view.to) {
        const double x = area.left() +
                         double(*m_cursor - view.from) / double(view.to - view.from) * area.width();
        painter.setPen(QPen(readableOn(p.color(QPalette::Highlight), background, GraphicContrast),
                            1, Qt::SolidLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    painter.restore();
}

QImage PlotWidget::picture(const QSize &size) const
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    drawPicture(painter, size);
    return image;
}

void PlotWidget::drawPicture(QPainter &painter, const QSize &size) const
{
    painter.setFont(font());
    paintTo(painter, QRect(QPoint(0, 0), size));
}

void PlotWidget::paintEvent(QPaintEvent *)
{
    m_paintedTo = viewTo();
    QPainter painter(this);
    paintTo(painter, rect());
    if (m_dragging && m_rectangle) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_band.normalized());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

qint64 PlotWidget::timeAt(int x) const
{
    const QRect area = plotArea(rect());
    const qint64 from = viewFrom();
    const qint64 to = std::max(viewTo(), from + MinSpanUs);
    return from + qint64(double(x - area.left()) / std::max(1, area.width()) * double(to - from));
}

void PlotWidget::zoomTime(double factor, qint64 about)
{
    const qint64 from = viewFrom();
    const qint64 to = viewTo();
    if (m_follow) {
        // Following keeps the newest poll at the right edge.
        m_followSpan = std::clamp<qint64>(qint64(double(to - from) * factor), MinSpanUs,
                                          FollowSpanUs * 60 * 24);
        update();
        return;
    }
    setView(about - qint64(double(about - from) * factor),
            about + qint64(double(to - about) * factor));
}

void PlotWidget::panTime(qint64 by)
{
    setView(viewFrom() + by, viewTo() + by);
}

void PlotWidget::wheelEvent(QWheelEvent *event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    zoomTime(std::pow(0.8, notches), timeAt(int(event->position().x())));
    event->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent *event)
{
    m_pressAt = event->pos();
    m_pressFrom = viewFrom();
    m_pressTo = viewTo();
    m_dragging = true;
    m_rectangle = event->button() == Qt::RightButton ||
                  (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier);
    m_band = QRect(m_pressAt, m_pressAt);
    setFocus(Qt::MouseFocusReason);
}

void PlotWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    if (m_rectangle) {
        m_band = QRect(m_pressAt, event->pos());
        update();
        return;
    }
    const int dx = event->pos().x() - m_pressAt.x();
    if (std::abs(dx) < 3 && m_follow)
        return;
    const QRect area = plotArea(rect());
    const qint64 by =
        qint64(double(-dx) / std::max(1, area.width()) * double(m_pressTo - m_pressFrom));
    setView(m_pressFrom + by, m_pressTo + by);
}

void PlotWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    const QPoint moved = event->pos() - m_pressAt;
    if (moved.manhattanLength() < 3) {
        // A click: the cursor goes there.
        if (m_rectangle)
            update();
        setCursorTime(timeAt(event->pos().x()));
        return;
    }
    if (!m_rectangle)
        return;
    const QRect band = m_band.normalized();
    const QRect area = plotArea(rect());
    const auto range = valueRange();
    const double low = range.first;
    const double high = range.second;
    const auto valueAt = [&](int y) {
        return low + double(area.bottom() - y) / std::max(1, area.height()) * (high - low);
    };
    const qint64 from = timeAt(band.left());
    const qint64 to = timeAt(band.right());
    if (band.height() >= 3) {
        m_fixedValues = std::pair{valueAt(band.bottom()), valueAt(band.top())};
        emit valueRangeChanged();
    }
    setView(from, to);
}

void PlotWidget::keyPressEvent(QKeyEvent *event)
{
    const qint64 span = viewTo() - viewFrom();
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        if (control)
            panTime(-span / 4);
        else
            cursorToSample(false);
        break;
    case Qt::Key_Right:
        if (control)
            panTime(span / 4);
        else
            cursorToSample(true);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomTime(1 / 1.5, m_cursor.value_or(viewFrom() + span / 2));
        break;
    case Qt::Key_Minus:
        zoomTime(1.5, m_cursor.value_or(viewFrom() + span / 2));
        break;
    case Qt::Key_Home:
        fitAll();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PlotWidget::cursorToSample(bool forward)
{
    std::optional<qint64> next;
    const qint64 from = m_cursor.value_or(forward ? viewFrom() - 1 : viewTo() + 1);
    for (int i = 0; i < m_series->count(); ++i) {
        if (!seriesVisible(i))
            continue;
        const auto t = m_series->times(i);
        const auto v = m_series->values(i);
        if (forward) {
            auto k = size_t(std::upper_bound(t.begin(), t.end(), from) - t.begin());
            while (k < t.size() && PlotSeries::isGap(v[k]))
                ++k;
            if (k < t.size() && (!next || t[k] < *next))
                next = t[k];
        } else {
            auto k = size_t(std::lower_bound(t.begin(), t.end(), from) - t.begin());
            while (k > 0 && PlotSeries::isGap(v[k - 1]))
                --k;
            if (k > 0 && (!next || t[k - 1] > *next))
                next = t[k - 1];
        }
    }
    if (!next)
        return;
    if (*next < viewFrom() || *next > viewTo()) {
        const qint64 span = viewTo() - viewFrom();
        setView(*next - span / 2, *next + span / 2);
    }
    setCursorTime(*next);
}

void PlotWidget::setCursorTime(qint64 time)
{
    m_cursor = time;
    updateReadout();
    update();
}

QString PlotWidget::readout() const
{
    if (!m_cursor)
        return tr("No cursor: click the plot, or press Left or Right.");
    QStringList parts;
    for (int i = 0; i < m_series->count(); ++i) {
        if (!seriesVisible(i))
            continue;
        const auto t = m_series->times(i);
        const auto v = m_series->values(i);
        const auto k = std::upper_bound(t.begin(), t.end(), *m_cursor) - t.begin();
        const bool has = k > 0 && !PlotSeries::isGap(v[size_t(k - 1)]);
        parts << tr("%1 = %2").arg(m_series->name(i),
                                   has ? valueText(v[size_t(k - 1)]) : tr("no value"));
    }
    const QString time = clockText(*m_cursor, true);
    return parts.isEmpty() ? time : time + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

void PlotWidget::updateReadout()
{
    const QString text = readout();
    if (accessibleDescription() == text)
        return;
    setAccessibleDescription(text);
    emit readoutChanged(text);
}

} // namespace app
