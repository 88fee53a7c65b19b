#pragma once

#include "bitfield.h"
#include "framerecord.h"
#include "periodtracker.h"

#include <QHash>
#include <QList>
#include <QString>
#include <limits>
#include <optional>
#include <span>
#include <vector>

// The values of data bytes and bit fields over a search, for plotting: one
// series per byte or field of a frame, a sample at each poll that brought a new
// reception of the frame. Times are poll times, microseconds since the epoch.
namespace capture {

class PlotSeries
{
public:
    using FrameKey = PeriodTracker::FrameKey;
    // Samples kept per series: one hour at 20 polls a second. Beyond it the
    // oldest are dropped, and counted.
    static constexpr int MaxSamples = 72000;

    // What a series shows: data byte `byte` (0 to 7) of the frame, or, with a
    // field, that bit field's physical value.
    struct Source
    {
        FrameKey frame = 0;
        int byte = 0;
        std::optional<BitField> field;
    };

    // A new series, at the end; its index. `name` is shown and exported (a DBC file's
    // "Message.Signal"); nameOf() when empty.
    int addSeries(const Source &source, const QString &name = {});
    // The series that shows the same bits of the same frame as `source`, -1 for none.
    int find(const Source &source) const;
    // Samples of the frame's data for a series added after the data came (its
    // history), oldest first: each step has `timeUs`, `length` and `data`; times
    // must not go back. Steps whose data does not hold the byte or field add
    // nothing. Of more steps than MaxSamples only the newest are read, the older
    // ones counted as dropped.
    template <typename Steps> void addHistory(int series, const Steps &steps);
    void removeSeries(int series);
    int count() const { return int(m_series.size()); }
    const Source &source(int series) const { return m_series.at(size_t(series)).source; }
    // The frame's identifier and the byte ("07E8 byte 3") or the field as a DBC
    // file writes it ("07E8 12|4@1+", scale and offset added where not 1 and 0:
    // "07E8 16|16@1- (0.1,-40)").
    QString name(int series) const;
    static QString nameOf(const Source &source);

    // A new search: the series stay, their samples go.
    void newSearch();
    // The search stopped: each series' line ends at the last poll, and the next
    // reception starts a new one (no line is drawn across the pause).
    void stop();
    // The records of one data block and their frames (same order), polled at
    // `pollTime`. A series gains a sample when its frame's count differs from
    // the previous poll's (first sight after a start counts). Once the adapter's
    // count has saturated, a sample is added only when the value moves. Frames
    // whose data does not hold the byte or field add nothing.
    void addBlock(qint64 pollTime, const QList<FrameKey> &frames,
                  const QList<FrameRecord> &records);
    // The time of the last block, Never before the first.
    qint64 lastPoll() const { return m_lastPoll; }

    // The samples of a series in time order. A value that is NaN is a gap
    // marker: the line before it ends at its time, and nothing is drawn until
    // the next sample.
    std::span<const qint64> times(int series) const;
    std::span<const double> values(int series) const;
    static bool isGap(double value) { return value != value; }
    // Samples dropped from the series' start to keep it within MaxSamples.
    qint64 dropped(int series) const { return m_series.at(size_t(series)).dropped; }

    // Every series as CSV: a header "poll_time_s,<name>,..." then one line per
    // poll time that holds a sample of any series, in time order, with the
    // time in seconds since the epoch (six decimals) and each series' value
    // there, empty where it has none. Gap markers are left out. Lines end in CR LF.
    QString csv() const;

    static constexpr qint64 Never = std::numeric_limits<qint64>::min() / 2;

private:
    struct Series
    {
        Source source;
        QString name;
        std::vector<qint64> times;
        std::vector<double> values;
        size_t first = 0; // samples before it are dropped but not yet erased
        qint64 dropped = 0;
    };
    struct Seen
    {
        quint16 count = 0;
        bool saturated = false;
    };
    static void append(Series &series, qint64 time, double value);
    // Drops the oldest samples beyond MaxSamples.
    static void trim(Series &series);
    // Record bytes the series' byte or field needs (0: none would do).
    static int bytesNeededBy(const Source &source);
    static double fieldValue(const BitField &field, const std::array<quint8, 8> &data);

    // The series of each frame, in their order, rebuilt when series come and go: a block
    // costs its records, not its records times the series.
    void indexFrames();

    std::vector<Series> m_series;
    QHash<FrameKey, QList<int>> m_seriesOf;
    QHash<FrameKey, Seen> m_seen; // frames of a series, as the previous poll had them
    qint64 m_lastPoll = Never;
};

template <typename Steps> void PlotSeries::addHistory(int series, const Steps &steps)
{
    Series &s = m_series.at(size_t(series));
    const int needed = bytesNeededBy(s.source);
    const auto holds = [needed](int length) {
        return needed > 0 && length <= 8 && needed <= length;
    };
    const size_t n = size_t(std::size(steps));
    const size_t older = n > size_t(MaxSamples) ? n - size_t(MaxSamples) : 0;
    auto step = std::begin(steps);
    for (size_t i = 0; i < older; ++i, ++step)
        s.dropped += holds(step->length) ? 1 : 0;
    s.times.reserve(s.times.size() + (n - older));
    s.values.reserve(s.values.size() + (n - older));
    const auto end = std::end(steps);
    if (!s.source.field) {
        const size_t byte = size_t(s.source.byte);
        for (; step != end; ++step) {
            if (holds(step->length)) {
                s.times.push_back(step->timeUs);
                s.values.push_back(double(step->data[byte]));
            }
        }
    } else {
        const BitField &field = *s.source.field;
        for (; step != end; ++step) {
            if (holds(step->length)) {
                s.times.push_back(step->timeUs);
                s.values.push_back(fieldValue(field, step->data));
            }
        }
    }
    trim(s);
}

} // namespace capture
