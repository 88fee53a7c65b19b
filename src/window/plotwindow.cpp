/*
 * Puts a plot of polled values into a window with its controls, legend and exports, and asks for
 * bit fields to plot. The series come from a session if one is given, otherwise from the window's
 * own store, and the plot widget reads that same store. A session announces new polls and searches
 * by signals; without one, the owner passes them in through newSearch, addBlock and stop. Series
 * are known by their index, so the legend is built anew whenever one is added or removed. Controls
 * and plot inform each other through signals, with care taken that a change doesn't echo back.
 */
#include "plotwindow.h"

#include "operator.h"
#include "session/session.h"

#include "plotwidget.h"

#include "capture/bytestats.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

namespace app {

namespace {

// Range and decimals are set before the value because setValue clamps and rounds to whatever is in
// force. With Qt's default range, which ends at 99.99, the 255 of the highest value shown would
// become 99.99. Anything finer than six decimals is rounded away.
QDoubleSpinBox *numberBox(const QString &name, double value, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setRange(-1e12, 1e12);
    box->setDecimals(6);
    box->setValue(value);
    box->setAccessibleName(name);
    return box;
}

// A short piece of the series' line with its marker, for the legend.
QIcon legendIcon(int series, const QColor &background)
{
    QPixmap pixmap(36, 14);
    pixmap.fill(background);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(PlotWidget::seriesColour(series, background), 2, PlotWidget::seriesLineStyle(series)));
    // Along the middle of the 14 pixel height, one pixel short of either side; the marker sits at
    // its centre, x = 18. The legend's icon size has to match the pixmap's 36 by 14.
    painter.drawLine(1, 7, 35, 7);
    PlotWidget::drawMarker(painter, series, QPointF(18, 7), 7);
    return QIcon(pixmap);
}

} // namespace

BitFieldDialog::BitFieldDialog(const QString &frameName, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Plot Bit Field"));
    auto *form = new QFormLayout;
    auto *numbering = new QLabel(
        tr("Frame %1. Bits are numbered as DBC files number them: bit n is bit n mod 8 of data "
           "byte n div 8, bit 0 the least significant bit of byte 0. A little-endian (Intel) "
           "field starts at its least significant bit and runs upwards; a big-endian "
           "(Motorola) field starts at its most significant bit and runs down through each "
           "byte, then on at bit 7 of the next byte.")
            .arg(frameName),
        this);
    numbering->setWordWrap(true);
    m_start = new QSpinBox(this);
    m_start->setRange(0, 63);
    m_start->setAccessibleName(tr("Start bit"));
    m_length = new QSpinBox(this);
    m_length->setRange(1, 64);
    m_length->setValue(8);
    m_length->setAccessibleName(tr("Length in bits"));
    m_order = new QComboBox(this);
    // The order of the two items matters: field() and setField() take index 0 as little endian and
    // index 1 as big endian.
    m_order->addItem(tr("Little endian (Intel): start bit is the least significant"));
    m_order->addItem(tr("Big endian (Motorola): start bit is the most significant"));
    m_order->setAccessibleName(tr("Byte order"));
    m_signed = new QCheckBox(tr("&Signed (two's complement)"), this);
    m_signed->setAccessibleName(tr("Signed"));
    m_scale = numberBox(tr("Scale"), 1, this);
    m_offset = numberBox(tr("Offset"), 0, this);
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_problem->setAccessibleName(tr("Problem"));

    form->addRow(numbering);
    form->addRow(tr("S&tart bit:"), m_start);
    form->addRow(tr("&Length:"), m_length);
    form->addRow(tr("Byte &order:"), m_order);
    form->addRow(QString(), m_signed);
    form->addRow(tr("S&cale:"), m_scale);
    form->addRow(tr("O&ffset:"), m_offset);
    form->addRow(m_problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    form->addRow(buttons);
    setLayout(form);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Start, length and order decide whether the field fits, so these three trigger the check.
    // Sign, scale and offset change how the bits are read, not where they lie.
    connect(m_start, &QSpinBox::valueChanged, this, &BitFieldDialog::check);
    connect(m_length, &QSpinBox::valueChanged, this, &BitFieldDialog::check);
    connect(m_order, &QComboBox::currentIndexChanged, this, &BitFieldDialog::check);
    // Brings the message and the OK button in line with the initial values, since no signal has
    // come from them yet. It needs m_problem and m_ok to exist.
    check();
}

capture::BitField BitFieldDialog::field() const
{
    capture::BitField f;
    f.startBit = m_start->value();
    f.length = m_length->value();
    f.order = m_order->currentIndex() == 0 ? capture::ByteOrder::LittleEndian
                                           : capture::ByteOrder::BigEndian;
    f.isSigned = m_signed->isChecked();
    f.factor = m_scale->value();
    f.offset = m_offset->value();
    return f;
}

// The widgets change one after another, so check() may judge a mix of old and new values on the
// way; the last change to start, length or order leaves the right verdict. Values outside a box's
// range are clamped to it, and scale and offset are rounded to six decimals.
void BitFieldDialog::setField(const capture::BitField &f)
{
    m_start->setValue(f.startBit);
    m_length->setValue(f.length);
    m_order->setCurrentIndex(f.order == capture::ByteOrder::LittleEndian ? 0 : 1);
    m_signed->setChecked(f.isSigned);
    m_scale->setValue(f.factor);
    m_offset->setValue(f.offset);
}

// A field that fits needs a positive number of bytes. Little endian from bit 56 with length 8 ends
// at bit 63 and fits; from bit 60 it would run to bit 67, so the message appears and OK is
// disabled.
void BitFieldDialog::check()
{
    const bool fits = capture::bytesNeeded(field()) > 0;
    m_problem->setText(fits ? QString() : tr("The field does not lie within the 8 data bytes."));
    m_ok->setEnabled(fits);
}

// A null session is allowed and makes the window use m_ownSeries. A given session isn't owned, and
// its series are used through a plain pointer, so it must outlive the window.
PlotWindow::PlotWindow(QWidget *parent, session::Session *session)
    : QWidget(parent, Qt::Window), m_session(session),
      m_series(session ? &session->series() : &m_ownSeries)
{
    setWindowTitle(tr("Plot"));
    setObjectName(QStringLiteral("plotWindow"));
    m_plot = new PlotWidget(m_series, this);

    m_follow = new QCheckBox(tr("F&ollow"), this);
    m_follow->setAccessibleName(tr("Follow the newest data"));
    m_follow->setChecked(m_plot->follow());
    auto *fitAll = new QPushButton(tr("Fit &All"), this);
    fitAll->setAccessibleName(tr("Fit All"));
    m_fixed = new QCheckBox(tr("Fi&xed values from"), this);
    m_fixed->setAccessibleName(tr("Fixed value axis"));
    m_low = numberBox(tr("Lowest value shown"), 0, this);
    m_high = numberBox(tr("Highest value shown"), 255, this);
    auto *to = new QLabel(tr("to"), this);
    auto *exportCsvButton = new QPushButton(tr("Export &CSV…"), this);
    exportCsvButton->setAccessibleName(tr("Export CSV"));
    auto *exportPictureButton = new QPushButton(tr("Export &Picture…"), this);
    exportPictureButton->setAccessibleName(tr("Export Picture"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_follow);
    controls->addWidget(fitAll);
    controls->addSpacing(12);
    controls->addWidget(m_fixed);
    controls->addWidget(m_low);
    controls->addWidget(to);
    controls->addWidget(m_high);
    controls->addStretch();
    controls->addWidget(exportCsvButton);
    controls->addWidget(exportPictureButton);

    auto *legendGroup = new QGroupBox(tr("Series"), this);
    legendGroup->setAccessibleName(tr("Series"));
    // Made without a parent because the scroll area takes ownership in setWidget. Its layout is
    // installed before that, as QScrollArea requires for the contents to show.
    m_legendBox = new QWidget;
    m_legend = new QVBoxLayout(m_legendBox);
    m_legend->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(legendGroup);
    scroll->setWidget(m_legendBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *legendLayout = new QVBoxLayout(legendGroup);
    legendLayout->addWidget(scroll);
    legendGroup->setMinimumWidth(220);

    auto *middle = new QHBoxLayout;
    middle->addWidget(m_plot, 1);
    middle->addWidget(legendGroup);

    m_readout = new QLabel(this);
    m_readout->setWordWrap(true);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_dropped = new QLabel(this);
    m_dropped->setAccessibleName(tr("Dropped samples"));
    m_dropped->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(middle, 1);
    layout->addWidget(m_readout);
    layout->addWidget(m_dropped);

    const auto showReadout = [this](const QString &text) {
        m_readout->setText(text);
        m_readout->setAccessibleName(tr("Cursor readout: %1").arg(text));
    };
    // The signal reports later changes only, so the readout as it stands is shown once by hand.
    showReadout(m_plot->readout());
    connect(m_plot, &PlotWidget::readoutChanged, this, showReadout);
    connect(m_follow, &QCheckBox::toggled, m_plot, &PlotWidget::setFollow);
    // The two connections form a circle that ends by itself: setChecked with the state the box
    // already has emits no toggled signal.
    connect(m_plot, &PlotWidget::followChanged, m_follow, &QCheckBox::setChecked);
    connect(fitAll, &QPushButton::clicked, m_plot, &PlotWidget::fitAll);
    connect(m_fixed, &QCheckBox::toggled, this, &PlotWindow::valuesEdited);
    connect(m_low, &QDoubleSpinBox::valueChanged, this, &PlotWindow::valuesEdited);
    connect(m_high, &QDoubleSpinBox::valueChanged, this, &PlotWindow::valuesEdited);
    connect(m_plot, &PlotWidget::valueRangeChanged, this, &PlotWindow::showValueRange);
    connect(exportCsvButton, &QPushButton::clicked, this, [this] {
        const QString title = tr("Export CSV");
        const QString name =
            askExportFile(m_op, this, title, {tr("CSV files (*.csv)")}, QStringLiteral("csv"));
        // An empty name means there is nothing to write, so neither an export nor a failure
        // message follows.
        if (!name.isEmpty() && !exportCsv(name))
            tellExportFailed(m_op, this, title, name);
    });
    connect(exportPictureButton, &QPushButton::clicked, this, [this] {
        const QString title = tr("Export Picture");
        const QString png = tr("PNG pictures (*.png)");
        const QString svg = tr("SVG pictures (*.svg)");
        QString chosen = png;
        QString name = askExportFile(m_op, this, title, {png, svg}, QString(), &chosen);
        // A name without a suffix takes the chosen kind's.
        if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
            name += chosen == svg ? QLatin1String(".svg") : QLatin1String(".png");
        if (!name.isEmpty() && !exportPicture(name))
            tellExportFailed(m_op, this, title, name);
    });
    // The plot was created before the controls and would otherwise come first when tabbing; this
    // chain puts it after them.
    setTabOrder(m_follow, fitAll);
    setTabOrder(fitAll, m_fixed);
    setTabOrder(m_fixed, m_low);
    setTabOrder(m_low, m_high);
    setTabOrder(m_high, exportCsvButton);
    setTabOrder(exportCsvButton, exportPictureButton);
    setTabOrder(exportPictureButton, m_plot);
    // Sets the starting state: with the box unchecked, both limits are disabled and the axis is
    // fitted to the data.
    valuesEdited();
    resize(900, 520);
    if (m_session) {
        connect(m_session, &session::Session::polled, this, &PlotWindow::showDropped);
        // A new search makes the message about dropped samples out of date, so it goes. The end of
        // a search leaves it standing, as it still describes the data shown.
        const auto redraw = [this] {
            m_dropped->hide();
            m_plot->dataChanged();
        };
        connect(m_session, &session::Session::searchBegan, this, redraw);
        connect(m_session, &session::Session::searchEnded, this, [this] { m_plot->dataChanged(); });
        connect(m_session, &session::Session::seriesChanged, this, &PlotWindow::rebuildLegend);
    }
}

// Common end of plotByte and plotField. The legend comes first because rebuilding it also tells
// the plot that the series changed, before the plot is asked to redraw. Passes the index through
// for the caller to return.
int PlotWindow::added(int series)
{
    rebuildLegend();
    m_plot->dataChanged();
    return series;
}

// Plotting the same source twice gives back the index of the existing series instead of adding a
// second one. With a session, its plot() decides that.
int PlotWindow::plotByte(capture::PlotSeries::FrameKey frame, int byte)
{
    const capture::PlotSeries::Source source{frame, byte, {}};
    if (m_session)
        return added(m_session->plot(source));
    const int existing = m_series->find(source);
    return added(existing >= 0 ? existing : m_series->addSeries(source));
}

int PlotWindow::plotField(capture::PlotSeries::FrameKey frame, const capture::BitField &field)
{
    const capture::PlotSeries::Source source{frame, 0, field};
    if (m_session)
        return added(m_session->plot(source));
    const int existing = m_series->find(source);
    return added(existing >= 0 ? existing : m_series->addSeries(source));
}

// Returns the index of the plotted series, or -1 if the dialog was cancelled.
int PlotWindow::askForField(capture::PlotSeries::FrameKey frame, int byte)
{
    BitFieldDialog dialog(
        m_session ? m_session->frameLabel(frame) : capture::ByteStats::frameName(frame), this);
    // The byte under the cursor: its eight bits, from its least significant, little endian.
    capture::BitField start = dialog.field();
    // Byte 3 gives start bit 24, so the field covers bits 24 to 31. The clamp keeps the start
    // within the eight data bytes: 9 is treated as byte 7, start bit 56. Sign, scale and offset
    // stay as the dialog has them.
    start.startBit = std::clamp(byte, 0, 7) * 8;
    start.length = 8;
    start.order = capture::ByteOrder::LittleEndian;
    dialog.setField(start);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return plotField(frame, dialog.field());
}

// Later series move down by one index, so visibility is noted before the removal and put back by
// new position. With flags on, off, on, removing series 0 leaves off, on. The legend is rebuilt
// last, as its check boxes read those flags.
void PlotWindow::removeSeries(int series)
{
    std::vector<bool> visible;
    for (int i = 0; i < m_series->count(); ++i) {
        if (i != series)
            visible.push_back(m_plot->seriesVisible(i));
    }
    m_series->removeSeries(series);
    m_plot->seriesChanged();
    for (int i = 0; i < m_series->count(); ++i)
        m_plot->setSeriesVisible(i, visible[size_t(i)]);
    rebuildLegend();
}

PlotWindow::~PlotWindow()
{
    // The children go while the window's members still exist. Left to the base class, they would
    // be deleted after m_ownSeries is gone, though the plot still points to it, and their signals
    // could reach a window already partly destroyed.
    qDeleteAll(findChildren<QObject *>(Qt::FindDirectChildrenOnly));
}

// With a session the store isn't touched here, as it belongs to the session; just the view is
// refreshed. The same split holds in stop() and addBlock().
void PlotWindow::newSearch()
{
    if (!m_session)
        m_series->newSearch();
    m_plot->dataChanged();
    m_dropped->hide();
}

void PlotWindow::stop()
{
    if (!m_session)
        m_series->stop();
    m_plot->dataChanged();
}

void PlotWindow::addBlock(qint64 pollTime, const QList<capture::PlotSeries::FrameKey> &frames,
                          const QList<capture::FrameRecord> &records)
{
    if (!m_session)
        m_series->addBlock(pollTime, frames, records);
    showDropped();
}

// The count is a sum over the series: three that lost 10 samples each give 30. Without anything to
// say, a message already shown stays; it is hidden when a new search begins.
void PlotWindow::showDropped()
{
    qint64 dropped = 0;
    for (int i = 0; i < m_series->count(); ++i)
        dropped += m_series->dropped(i);
    QStringList said;
    if (dropped > 0)
        said << tr("%1 oldest samples dropped: each series keeps its newest %2.")
                    .arg(dropped)
                    .arg(capture::PlotSeries::MaxSamples);
    if (m_session && m_session->historyDropped() > 0)
        said << tr("A series added now starts %1 changes late: the search's history keeps "
                   "its newest %2.")
                    .arg(m_session->historyDropped())
                    .arg(session::Session::HistoryLimit);
    if (!said.isEmpty()) {
        m_dropped->setText(said.join(u' '));
        m_dropped->show();
    }
    // A hidden window skips the redraw, which would be wasted on each poll.
    if (isVisible())
        m_plot->dataChanged();
}

// QSaveFile writes to a temporary file and replaces the target in commit(), so a failure leaves an
// existing file as it was. commit() also reports errors from the write before it, whose result is
// therefore not tested.
bool PlotWindow::exportCsv(const QString &fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(m_series->csv().toUtf8());
    return file.commit();
}

// The ending alone decides the format, in any case: "a.SVG" becomes a vector picture, "a.jpg"
// holds PNG data. Both are drawn at the plot's present size.
bool PlotWindow::exportPicture(const QString &fileName)
{
    // A name ending in .svg is a vector picture; anything else a PNG.
    if (!fileName.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        return m_plot->picture(m_plot->size()).save(fileName, "PNG");
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(m_plot->size());
    svg.setViewBox(QRect(QPoint(0, 0), m_plot->size()));
    // The screen's resolution: the texts as large against the plot as on screen.
    svg.setResolution(m_plot->logicalDpiX());
    svg.setTitle(windowTitle());
    QStringList names;
    for (int i = 0; i < m_series->count(); ++i)
        names << m_series->name(i);
    svg.setDescription(names.join(QLatin1String(", ")));
    QPainter painter;
    if (!painter.begin(&svg))
        return false;
    m_plot->drawPicture(painter, m_plot->size());
    // The generator writes the document out when painting ends, so this must come before the
    // commit.
    painter.end();
    return file.commit();
}

// Builds the rows from scratch, because their handlers hold series indices that a removal makes
// stale. The plot is told first, so that seriesVisible() answers for the present series.
void PlotWindow::rebuildLegend()
{
    m_plot->seriesChanged();
    while (QLayoutItem *item = m_legend->takeAt(0)) {
        // The stretch at the end has no widget; deleting null does nothing.
        delete item->widget();
        delete item;
    }
    const QColor background = m_plot->palette().color(QPalette::Base);
    for (int i = 0; i < m_series->count(); ++i) {
        auto *row = new QWidget(m_legendBox);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        const QString name = m_series->name(i);
        auto *shown = new QCheckBox(name, row);
        shown->setIcon(legendIcon(i, background));
        shown->setIconSize(QSize(36, 14));
        shown->setChecked(m_plot->seriesVisible(i));
        shown->setAccessibleName(tr("Show %1").arg(name));
        auto *remove = new QToolButton(row);
        remove->setText(QStringLiteral("×"));
        remove->setToolTip(tr("Remove %1").arg(name));
        remove->setAccessibleName(tr("Remove %1").arg(name));
        remove->setFocusPolicy(Qt::StrongFocus);
        rowLayout->addWidget(shown, 1);
        rowLayout->addWidget(remove);
        m_legend->addWidget(row);
        connect(shown, &QCheckBox::toggled, m_plot,
                [this, i](bool on) { m_plot->setSeriesVisible(i, on); });
        // Queued, because removeSeries() rebuilds the legend and so deletes this very button. A
        // direct call would destroy it while it is still handling its click.
        connect(
            remove, &QToolButton::clicked, this, [this, i] { removeSeries(i); },
            Qt::QueuedConnection);
    }
    m_legend->addStretch();
}

void PlotWindow::valuesEdited()
{
    m_low->setEnabled(m_fixed->isChecked());
    m_high->setEnabled(m_fixed->isChecked());
    if (m_fixed->isChecked())
        m_plot->setFixedValues(m_low->value(), m_high->value());
    else
        m_plot->setFittedValues();
}

// The way back from plot to controls, as after a dragged rectangle. Unblocked, the boxes would
// call valuesEdited() halfway: going from 0–255 to 300–400, setting the low box would fix the axis
// at 300 to 255. As the toggle is silenced too, the limits are enabled or disabled here.
void PlotWindow::showValueRange()
{
    const QSignalBlocker blockFixed(m_fixed);
    const QSignalBlocker blockLow(m_low);
    const QSignalBlocker blockHigh(m_high);
    const auto [low, high] = m_plot->valueRange();
    m_fixed->setChecked(m_plot->valuesFixed());
    m_low->setEnabled(m_plot->valuesFixed());
    m_high->setEnabled(m_plot->valuesFixed());
    // While the axis is fitted, the boxes keep their last numbers, ready for when it is fixed
    // again.
    if (m_plot->valuesFixed()) {
        m_low->setValue(low);
        m_high->setValue(high);
    }
}

} // namespace app
