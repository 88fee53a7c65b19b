#pragma once

#include "capture/plotseries.h"

#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

// The drawing of the plot series over time: each series as steps (a value holds
// until the next sample) at the poll times, never bridging a gap; a cursor line
// with a readout of every series' value there; zoom, pan and follow.
//
// Mouse: the wheel zooms the time axis about the pointer, dragging pans, a
// rectangle dragged with the right button (or Shift and the left) zooms into
// it, a click puts the cursor there. Keys: Left and Right move the cursor from
// sample to sample, Ctrl+Left and Ctrl+Right pan, + and - zoom, Home fits all.
namespace app {

class PlotWidget : public QWidget
{
    Q_OBJECT
public:
    // The newest this long is in view while following.
    static constexpr qint64 FollowSpanUs = 60'000'000;

    explicit PlotWidget(const capture::PlotSeries *series, QWidget *parent = nullptr);

    // After a poll: repaints when the newest data can be in view. While following, the
    // picture is drawn again once the view has moved by FollowStepPixels or FollowWaitUs
    // has passed since it was drawn (a poll moves a minute's view by half a pixel); a
    // change that brings no new poll (a stop) is drawn at once.
    void dataChanged();
    static constexpr int FollowStepPixels = 2;
    static constexpr qint64 FollowWaitUs = 250'000;
    // After series were added or removed.
    void seriesChanged();

    void setSeriesVisible(int series, bool visible);
    bool seriesVisible(int series) const;

    // Following keeps the newest minute (or what the wheel made of it) in view.
    void setFollow(bool follow);
    bool follow() const { return m_follow; }
    // The whole of the data in view, the value axis fitted to it; following stops.
    void fitAll();
    // The time span in view (poll times, microseconds since the epoch); following stops.
    void setView(qint64 from, qint64 to);
    qint64 viewFrom() const;
    qint64 viewTo() const;

    // The value axis: fitted to the data in view, or fixed.
    void setFixedValues(double low, double high);
    void setFittedValues();
    bool valuesFixed() const { return m_fixedValues.has_value(); }
    std::pair<double, double> valueRange() const;

    // The cursor, at a poll time; the readout names the time and every series' value there.
    void setCursorTime(qint64 time);
    std::optional<qint64> cursorTime() const { return m_cursor; }
    QString readout() const;

    // The plot as the widget draws it, at any size (for pictures and tests).
    QImage picture(const QSize &size) const;
    // The same through `painter` on any device (an SVG picture: its lines as paths).
    void drawPicture(QPainter &painter, const QSize &size) const;
    void paintTo(QPainter &painter, const QRect &rect) const;

    // How series are told apart: a colour that stands out from `background`,
    // a line style and a marker shape.
    static QColor seriesColour(int series, const QColor &background);
    static Qt::PenStyle seriesLineStyle(int series);
    // The line style as dashes and gaps in pixels, dash first; empty for a solid line.
    static std::vector<int> dashPattern(int series);
    // Draws the marker of `series` centred on `at`.
    static void drawMarker(QPainter &painter, int series, const QPointF &at, double size);

signals:
    void readoutChanged(const QString &readout);
    void followChanged(bool follow);
    // The value axis was fixed by a dragged rectangle, or fitted again.
    void valueRangeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct View
    {
        qint64 from = 0;
        qint64 to = 0;
        double low = 0;
        double high = 1;
    };
    // Where the curves go within `rect`, leaving room for the axes' labels.
    QRect plotArea(const QRect &rect) const;
    View viewFor(const QRect &area) const;
    std::pair<double, double> fittedValues(qint64 from, qint64 to) const;
    std::pair<qint64, qint64> dataSpan() const;
    // The strokes of dense series before they are laid over the plot: for each pixel column
    // of the plot area, its rows in a run, each holding which of `colours` was drawn there
    // last (0: none). A stroke is then a fill of adjacent bytes.
    struct Strokes
    {
        int width = 0;
        int height = 0;
        std::vector<quint8> cells;
        std::vector<QRgb> colours;
    };
    // Draws the series' lines (dense ones into `strokes`) and adds where its markers go to
    // `markers`.
    void drawSeries(QPainter &painter, int series, const QRect &area, const View &view,
                    const QColor &colour, Strokes &strokes,
                    std::vector<std::pair<int, QPointF>> &markers) const;
    // Lays the strokes over the plot at `topLeft` and empties them.
    static void layStrokes(QPainter &painter, const QPoint &topLeft, Strokes &strokes);
    void drawAxes(QPainter &painter, const QRect &rect, const QRect &area, const View &view) const;
    // `text` in `box`, aligned as `alignment` says, its layout kept for the next time.
    void drawLabel(QPainter &painter, const QRectF &box, Qt::Alignment alignment,
                   const QString &text) const;
    // The marker of `series` in `colour` at the pixel ratio `ratio`, drawn once and kept.
    const QImage &markerImage(int series, const QColor &colour, qreal ratio) const;
    void zoomTime(double factor, qint64 about);
    void panTime(qint64 by);
    qint64 timeAt(int x) const;
    void cursorToSample(bool forward);
    void updateReadout();

    const capture::PlotSeries *m_series;
    std::vector<bool> m_visible;
    bool m_follow = true;
    qint64 m_followSpan = FollowSpanUs;
    qint64 m_from = 0;
    qint64 m_to = FollowSpanUs;
    std::optional<std::pair<double, double>> m_fixedValues;
    std::optional<qint64> m_cursor;
    qint64 m_drawnPoll = capture::PlotSeries::Never;
    // The right edge of the view when the plot was last painted.
    qint64 m_paintedTo = capture::PlotSeries::Never;
    mutable QHash<QString, QStaticText> m_labels;
    mutable QFont m_labelFont;
    mutable QHash<std::pair<int, QRgb>, QImage> m_markers;
    mutable qreal m_markerRatio = 1;
    // Mouse state: where a drag began, and whether it pans or draws a rectangle.
    QPoint m_pressAt;
    qint64 m_pressFrom = 0;
    qint64 m_pressTo = 0;
    bool m_dragging = false;
    bool m_rectangle = false;
    QRect m_band;
};

} // namespace app
