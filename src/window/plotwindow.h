#pragma once

#include "capture/plotseries.h"

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;
namespace session {
class Session;
}

namespace app {

class Operator;

class PlotWidget;

// Asks for a bit field of a frame's data: start bit, length, byte order,
// signedness, scale and offset, bits numbered as DBC files number them.
class BitFieldDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BitFieldDialog(const QString &frameName, QWidget *parent = nullptr);

    capture::BitField field() const;
    void setField(const capture::BitField &field);

private:
    void check();

    QSpinBox *m_start;
    QSpinBox *m_length;
    QComboBox *m_order;
    QCheckBox *m_signed;
    QDoubleSpinBox *m_scale;
    QDoubleSpinBox *m_offset;
    QLabel *m_problem;
    QWidget *m_ok;
};

// The window titled "Plot": the plot, its legend (each series can be hidden or
// removed), follow, "Fit All", the value axis fitted or fixed, the cursor's
// readout, and the exports. It keeps the series and their samples; the capture
// feeds it block by block.
class PlotWindow : public QWidget
{
    Q_OBJECT
public:
    // With a session, the window shows the session's series (named from its DBC,
    // filled from its history) and follows its polls; without one it keeps
    // series of its own, fed through the capture's events below.
    explicit PlotWindow(QWidget *parent = nullptr, session::Session *session = nullptr);
    // The views go before the data they show.
    ~PlotWindow() override;

    capture::PlotSeries &series() { return *m_series; }
    PlotWidget *plot() const { return m_plot; }

    // A series for data byte `byte` (0 to 7) of the frame; its index. A series
    // already plotted is not added again: its index.
    int plotByte(capture::PlotSeries::FrameKey frame, int byte);
    // A series for a bit field of the frame; its index.
    int plotField(capture::PlotSeries::FrameKey frame, const capture::BitField &field);
    // Asks for a bit field of the frame, starting at data byte `byte` (8 bits from
    // its first), then plots it; -1 when the operator cancels.
    int askForField(capture::PlotSeries::FrameKey frame, int byte = 0);
    void removeSeries(int series);

    // The capture's events: a new search, the search stopped, a data block polled at `pollTime`.
    void newSearch();
    void stop();
    void addBlock(qint64 pollTime, const QList<capture::PlotSeries::FrameKey> &frames,
                  const QList<capture::FrameRecord> &records);

    bool exportCsv(const QString &fileName);
    // A name ending in .svg writes an SVG picture, any other a PNG: as the plot is
    // drawn now, at its size on screen.
    bool exportPicture(const QString &fileName);
    // Files are asked for and failures told through `op` (the main window's), when given.
    void setOperator(Operator *op) { m_op = op; }

private:
    void rebuildLegend();
    void valuesEdited();
    void showValueRange();

    int added(int series);
    void showDropped();
    session::Session *m_session = nullptr;
    Operator *m_op = nullptr;
    capture::PlotSeries m_ownSeries;
    capture::PlotSeries *m_series;
    PlotWidget *m_plot;
    QVBoxLayout *m_legend;
    QWidget *m_legendBox;
    QCheckBox *m_follow;
    QCheckBox *m_fixed;
    QDoubleSpinBox *m_low;
    QDoubleSpinBox *m_high;
    QLabel *m_readout;
    QLabel *m_dropped;
};

} // namespace app
