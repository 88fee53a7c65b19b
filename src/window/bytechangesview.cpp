#include "bytechangesview.h"

#include "operator.h"
#include "session/session.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace app {

using capture::ByteStats;

ByteChangesModel::ByteChangesModel(const ByteStats *stats, QObject *parent)
    : QAbstractTableModel(parent), m_stats(stats)
{
}

void ByteChangesModel::setNotch(bool on, qint64 windowUs)
{
    m_notch = on;
    m_window = windowUs;
    refresh();
}

std::pair<int, quint8> ByteChangesModel::cell(const ByteStats::Frame &frame, int byte) const
{
    const ByteStats::Byte &b = frame.bytes[size_t(byte)];
    if (!m_notch)
        return {b.changes, b.bits};
    return {b.changesSinceMark, m_stats->notchBits(frame.key, byte, m_window)};
}

bool ByteChangesModel::shown(const ByteStats::Frame &frame) const
{
    if (!m_notch)
        return true;
    for (int i = 0; i < 8; ++i) {
        if (m_stats->notchBits(frame.key, i, m_window))
            return true;
    }
    return false;
}

void ByteChangesModel::refresh()
{
    QList<ByteStats::FrameKey> rows;
    for (const ByteStats::FrameKey key : m_stats->frames()) {
        const ByteStats::Frame *frame = m_stats->frame(key);
        if (frame && shown(*frame))
            rows << key;
    }
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else if (!m_rows.isEmpty()) {
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, Columns - 1));
    }
}

int ByteChangesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ByteChangesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant ByteChangesModel::data(const QModelIndex &index, int role) const
{
    const ByteStats::Frame *frame =
        index.isValid() ? m_stats->frame(m_rows.at(index.row())) : nullptr;
    if (!frame)
        return {};
    const int column = index.column();
    if (column == Identifier) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return frameName(frame->key);
        case SortRole:
            return frame->key;
        default:
            return {};
        }
    }
    if (column == Total) {
        int total = 0;
        for (int i = 0; i < 8; ++i)
            total += cell(*frame, i).first;
        switch (role) {
        case Qt::DisplayRole:
        case SortRole:
            return total;
        case Qt::AccessibleTextRole:
            return tr("%n changes in all", nullptr, total);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
        }
    }
    const int byte = column - FirstByte;
    if (byte >= frame->length &&
        !(frame->bytes[size_t(byte)].changes || frame->bytes[size_t(byte)].changesSinceMark))
        return role == SortRole ? QVariant(-1) : QVariant();
    const auto [count, bits] = cell(*frame, byte);
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1 · %2").arg(count).arg(ByteStats::bitsText(bits));
    case Qt::AccessibleTextRole:
        return tr("Byte %1: %n changes, changed bits %2", nullptr, count)
            .arg(byte)
            .arg(ByteStats::bitsText(bits));
    case SortRole:
        return count;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole: {
        QFont font;
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        return font;
    }
    default:
        return {};
    }
}

QVariant ByteChangesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == Identifier)
        return tr("Identifier");
    if (section == Total)
        return tr("Changes");
    return tr("Byte %1").arg(section - FirstByte);
}

TimeLineModel::TimeLineModel(const ByteStats *stats, QObject *parent)
    : QAbstractTableModel(parent), m_stats(stats)
{
}

void TimeLineModel::refresh(const QList<ByteStats::FrameKey> &frames)
{
    const QSet<ByteStats::FrameKey> shown(frames.cbegin(), frames.cend());
    std::vector<ByteStats::Change> rows;
    const auto &changes = m_stats->changes();
    for (auto it = changes.crbegin(); it != changes.crend() && rows.size() < size_t(Listed); ++it) {
        if (shown.contains(it->frame))
            rows.push_back(*it);
    }
    std::reverse(rows.begin(), rows.end());
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int TimeLineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TimeLineModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 6;
}

QVariant TimeLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    const ByteStats::Change &c = m_rows.at(size_t(index.row()));
    switch (index.column()) {
    case 0:
        return QDateTime::fromMSecsSinceEpoch(c.time / 1000)
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    case 1:
        return m_name ? m_name(c.frame) : ByteStats::frameName(c.frame);
    case 2:
        return c.byte;
    case 3:
        return c.before < 0 ? QString() : capture::hexPair(quint8(c.before));
    case 4:
        return capture::hexPair(c.after);
    default:
        return ByteStats::bitsText(c.bits);
    }
}

QVariant TimeLineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const names[] = {QT_TR_NOOP("Poll time"), QT_TR_NOOP("Frame"),
                                        QT_TR_NOOP("Byte"),      QT_TR_NOOP("Old"),
                                        QT_TR_NOOP("New"),       QT_TR_NOOP("Bits")};
    return tr(names[section]);
}

QString ByteChangesModel::frameName(ByteStats::FrameKey frame) const
{
    return m_name ? m_name(frame) : ByteStats::frameName(frame);
}

ByteChangesWindow::ByteChangesWindow(QWidget *parent, session::Session *session)
    : QWidget(parent, Qt::Window), m_session(session)
{
    setWindowTitle(tr("Byte Changes"));
    setObjectName(QStringLiteral("byteChangesWindow"));
    if (m_session) {
        m_stats = &m_session->stats();
    } else {
        m_own = &m_ownStats;
        m_stats = m_own;
    }
    m_model = new ByteChangesModel(m_stats, this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(ByteChangesModel::SortRole);
    m_sorted->setDynamicSortFilter(true);
    m_timeLine = new TimeLineModel(m_stats, this);
    if (m_session) {
        const auto name = [s = m_session](ByteStats::FrameKey frame) {
            return s->frameLabel(frame);
        };
        m_model->setFrameNamer(name);
        m_timeLine->setFrameNamer(name);
    }

    m_notch = new QCheckBox(tr("Only changed after the &mark"), this);
    m_notch->setAccessibleName(tr("Only changed after the mark"));
    m_notch->setEnabled(false);
    auto *windowLabel = new QLabel(tr("and not &within"), this);
    m_window = new QSpinBox(this);
    m_window->setRange(1, 3600);
    m_window->setValue(10);
    m_window->setSuffix(tr(" s before it"));
    m_window->setAccessibleName(tr("Seconds before the mark without a change"));
    windowLabel->setBuddy(m_window);
    // Its text is what a screen reader reads: no name stands in for it.
    m_status = new QLabel(this);
    m_status->setAccessibleDescription(tr("Notch state"));
    auto *exportButton = new QPushButton(tr("Export &CSV…"), this);
    exportButton->setAccessibleName(tr("Export CSV"));

    m_table = new QTableView(this);
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(ByteChangesModel::Identifier, Qt::AscendingOrder);
    m_table->setAccessibleName(tr("Changes per byte"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_changes = new QTableView(this);
    m_changes->setModel(m_timeLine);
    m_changes->setAccessibleName(tr("Time line of changes"));
    m_changes->verticalHeader()->hide();
    m_changes->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_changes->horizontalHeader()->setStretchLastSection(true);

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_notch);
    controls->addWidget(windowLabel);
    controls->addWidget(m_window);
    controls->addWidget(m_status, 1);
    controls->addWidget(exportButton);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_changes);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);

    connect(m_notch, &QCheckBox::toggled, this, &ByteChangesWindow::notchEdited);
    connect(m_window, &QSpinBox::valueChanged, this, &ByteChangesWindow::notchEdited);
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString title = tr("Export CSV");
        const QString name =
            askExportFile(m_op, this, title, {tr("CSV files (*.csv)")}, QStringLiteral("csv"));
        if (!name.isEmpty() && !exportCsv(name))
            tellExportFailed(m_op, this, title, name);
    });
    setTabOrder(m_notch, m_window);
    setTabOrder(m_window, exportButton);
    setTabOrder(exportButton, m_table);
    setTabOrder(m_table, m_changes);
    resize(820, 560);
    if (m_session) {
        connect(m_session, &session::Session::polled, this, [this] {
            if (isVisible())
                refresh();
        });
        connect(m_session, &session::Session::markChanged, this, &ByteChangesWindow::markChanged);
        connect(m_session, &session::Session::searchBegan, this, &ByteChangesWindow::markChanged);
        connect(m_session, &session::Session::dbcChanged, this, &ByteChangesWindow::refresh);
    }
    markChanged();
}

ByteChangesWindow::~ByteChangesWindow()
{
    qDeleteAll(findChildren<QObject *>(Qt::FindDirectChildrenOnly));
}

void ByteChangesWindow::newSearch()
{
    // A new search keeps the mark.
    if (m_own)
        m_own->newSearch(true);
    markChanged();
}

void ByteChangesWindow::addBlock(qint64 pollTime, const QList<ByteStats::FrameKey> &frames,
                                 const QList<capture::FrameRecord> &records)
{
    if (m_own)
        m_own->addBlock(pollTime, frames, records);
    if (isVisible())
        refresh();
}

void ByteChangesWindow::takeMark(qint64 pollTime)
{
    if (m_session)
        m_session->takeMark();
    else
        m_own->takeMark(pollTime);
    markChanged();
}

void ByteChangesWindow::clearMark()
{
    if (m_session)
        m_session->clearMark();
    else
        m_own->clearMark();
    markChanged();
}

void ByteChangesWindow::markChanged()
{
    const bool marked = m_stats->hasMark();
    if (!marked)
        m_notch->setChecked(false);
    m_notch->setEnabled(marked);
    notchEdited();
}

bool ByteChangesWindow::notchAvailable() const
{
    return m_notch->isEnabled();
}

bool ByteChangesWindow::notchOn() const
{
    return m_model->notch();
}

void ByteChangesWindow::setNotchOn(bool on)
{
    if (m_notch->isEnabled())
        m_notch->setChecked(on);
}

quint8 ByteChangesWindow::notchBits(ByteStats::FrameKey frame, int byte) const
{
    return m_model->notch() ? m_stats->notchBits(frame, byte, notchWindowUs()) : 0;
}

bool ByteChangesWindow::exportCsv(const QString &fileName) const
{
    const QList<ByteStats::FrameKey> frames = m_model->shownFrames();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // No frame shown exports no change (an empty set would mean all of them).
    file.write(
        frames.isEmpty()
            ? ByteStats().changesCsv().toUtf8()
            : m_stats
                  ->changesCsv(QSet<ByteStats::FrameKey>(frames.cbegin(), frames.cend()),
                               [this](ByteStats::FrameKey f) { return m_model->frameName(f); })
                  .toUtf8());
    return file.commit();
}

qint64 ByteChangesWindow::notchWindowUs() const
{
    return qint64(m_window->value()) * 1'000'000;
}

void ByteChangesWindow::notchEdited()
{
    m_model->setNotch(m_notch->isChecked() && m_stats->hasMark(), notchWindowUs());
    refresh();
    emit notchChanged();
}

void ByteChangesWindow::refresh()
{
    m_model->refresh();
    m_timeLine->refresh(m_model->shownFrames());
    const QString text = statusText();
    if (m_status->text() != text)
        m_status->setText(text);
}

QString ByteChangesWindow::statusText() const
{
    QStringList status;
    if (!m_stats->hasMark()) {
        status << tr("No mark taken.");
    } else if (m_notch->isChecked()) {
        const qint64 window = notchWindowUs();
        const qint64 seen = m_stats->windowSeen(window);
        if (seen < window)
            status << tr("Only %1 s seen before the mark.").arg(double(seen) / 1e6, 0, 'f', 1);
    }
    if (m_stats->droppedChanges() > 0)
        status << tr("%1 oldest changes dropped: the newest %2 are kept.")
                      .arg(m_stats->droppedChanges())
                      .arg(ByteStats::MaxChanges);
    return status.join(u' ');
}

} // namespace app
