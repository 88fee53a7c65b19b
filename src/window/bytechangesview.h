#pragma once

#include "capture/bytestats.h"

#include <functional>

#include <QAbstractTableModel>
#include <QWidget>

class QCheckBox;
class QLabel;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;
namespace session {
class Session;
}

namespace app {

class Operator;

// Frames as rows and their data bytes as cells: how often each byte changed and
// which of its bits, since the search began or, with the notch on, since the
// mark (then only the bits that did not change within the window before it,
// and only the frames that have such bits).
class ByteChangesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Identifier, FirstByte, Total = FirstByte + 8, Columns };
    // Numbers to sort by: the frame's key, a byte's count.
    static constexpr int SortRole = Qt::UserRole;

    explicit ByteChangesModel(const capture::ByteStats *stats, QObject *parent = nullptr);
    // How a frame is named (a DBC file's name where it gives one); its identifier text unless set.
    using FrameNamer = std::function<QString(capture::ByteStats::FrameKey)>;
    void setFrameNamer(FrameNamer namer) { m_name = std::move(namer); }
    QString frameName(capture::ByteStats::FrameKey frame) const;

    void setNotch(bool on, qint64 windowUs);
    bool notch() const { return m_notch; }
    // After a poll, a mark or a new search.
    void refresh();
    QList<capture::ByteStats::FrameKey> shownFrames() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // Count and bits of a cell as the mode shows them.
    std::pair<int, quint8> cell(const capture::ByteStats::Frame &frame, int byte) const;
    bool shown(const capture::ByteStats::Frame &frame) const;

    const capture::ByteStats *m_stats;
    FrameNamer m_name;
    QList<capture::ByteStats::FrameKey> m_rows;
    bool m_notch = false;
    qint64 m_window = 10'000'000;
};

// The changes of the shown frames, newest last: poll time, frame, byte, old and new value, bits.
class TimeLineModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The newest this many changes are listed; the export holds all that are kept.
    static constexpr int Listed = 1000;

    explicit TimeLineModel(const capture::ByteStats *stats, QObject *parent = nullptr);
    void setFrameNamer(ByteChangesModel::FrameNamer namer) { m_name = std::move(namer); }
    void refresh(const QList<capture::ByteStats::FrameKey> &frames);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const capture::ByteStats *m_stats;
    ByteChangesModel::FrameNamer m_name;
    std::vector<capture::ByteStats::Change> m_rows;
};

// The window titled "Byte Changes": the table of frames and bytes, sortable by
// identifier and by change count, the notch ("Only changed after the mark" and
// its window in seconds), and the time line with its CSV export. It keeps the
// statistics; the capture feeds it block by block.
class ByteChangesWindow : public QWidget
{
    Q_OBJECT
public:
    // With a session, the window shows the session's statistics, mark and names,
    // and follows its polls; without one it keeps statistics of its own, fed
    // through the capture's events below.
    explicit ByteChangesWindow(QWidget *parent = nullptr, session::Session *session = nullptr);
    // The views go before the data they show.
    ~ByteChangesWindow() override;

    const capture::ByteStats &stats() const { return *m_stats; }
    // What the notch line says ("No mark taken.", ...).
    QString statusText() const;
    ByteChangesModel *model() const { return m_model; }
    TimeLineModel *timeLine() const { return m_timeLine; }

    // The capture's events.
    void newSearch();
    void addBlock(qint64 pollTime, const QList<capture::ByteStats::FrameKey> &frames,
                  const QList<capture::FrameRecord> &records);
    void takeMark(qint64 pollTime);
    void clearMark();

    // The notch ("Only changed after the mark"): whether it can be switched on (there is a
    // mark), whether it is on, and the bits of a frame's byte it keeps now (0 while off).
    bool notchAvailable() const;
    bool notchOn() const;
    void setNotchOn(bool on);
    quint8 notchBits(capture::ByteStats::FrameKey frame, int byte) const;

    bool exportCsv(const QString &fileName) const;
    // Files are asked for and failures told through `op` (the main window's), when given.
    void setOperator(Operator *op) { m_op = op; }

signals:
    // The notch was switched, its window edited, or a mark taken or cleared.
    void notchChanged();

private:
    void refresh();
    qint64 notchWindowUs() const;
    void notchEdited();

    // The mark was taken or cleared (in the session or here).
    void markChanged();
    session::Session *m_session = nullptr;
    Operator *m_op = nullptr;
    capture::ByteStats m_ownStats;
    capture::ByteStats *m_own = nullptr; // the statistics this window feeds, without a session
    const capture::ByteStats *m_stats;
    ByteChangesModel *m_model;
    QSortFilterProxyModel *m_sorted;
    TimeLineModel *m_timeLine;
    QTableView *m_table;
    QTableView *m_changes;
    QCheckBox *m_notch;
    QSpinBox *m_window;
    QLabel *m_status;
};

} // namespace app
