#include "plotseries.h"

#include "bytestats.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture {

namespace {

constexpr double Gap = std::numeric_limits<double>::quiet_NaN();
// Dropped samples are erased in runs of this many, so that dropping costs no
// more than adding.
constexpr size_t EraseRun = PlotSeries::MaxSamples / 64;

std::optional<double> valueOf(const PlotSeries::Source &source, const FrameRecord &record)
{
    const int length = record.length <= 8 ? record.length : 0;
    if (!source.field) {
        if (source.byte < 0 || source.byte >= length)
            return std::nullopt;
        return record.data[size_t(source.byte)];
    }
    const auto bits = rawBits(*source.field, record.data, length);
    if (!bits)
        return std::nullopt;
    return physicalValue(*source.field, *bits);
}

QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

int PlotSeries::addSeries(const Source &source, const QString &name)
{
    m_series.push_back({source, name, {}, {}, 0, 0});
    m_seriesOf[source.frame].append(count() - 1);
    return count() - 1;
}

void PlotSeries::indexFrames()
{
    m_seriesOf.clear();
    for (int i = 0; i < count(); ++i)
        m_seriesOf[m_series[size_t(i)].source.frame].append(i);
}

int PlotSeries::find(const Source &source) const
{
    // The same bits of the same frame are named alike.
    const QString wanted = nameOf(source);
    for (int i = 0; i < count(); ++i) {
        const Source &other = m_series[size_t(i)].source;
        if (other.frame == source.frame && nameOf(other) == wanted)
            return i;
    }
    return -1;
}

int PlotSeries::bytesNeededBy(const Source &source)
{
    if (!source.field)
        return source.byte >= 0 && source.byte < 8 ? source.byte + 1 : 0;
    return bytesNeeded(*source.field);
}

double PlotSeries::fieldValue(const BitField &field, const std::array<quint8, 8> &data)
{
    // Only called for data that holds the field: rawBits() has a value.
    return physicalValue(field, rawBits(field, data, 8).value_or(0));
}

void PlotSeries::trim(Series &series)
{
    const size_t kept = series.times.size() - series.first;
    if (kept <= size_t(MaxSamples))
        return;
    const size_t excess = kept - size_t(MaxSamples);
    series.first += excess;
    series.dropped += qint64(excess);
    if (series.first >= EraseRun) {
        series.times.erase(series.times.begin(), series.times.begin() + qsizetype(series.first));
        series.values.erase(series.values.begin(), series.values.begin() + qsizetype(series.first));
        series.first = 0;
    }
}

void PlotSeries::removeSeries(int series)
{
    m_series.erase(m_series.begin() + series);
    indexFrames();
}

QString PlotSeries::nameOf(const Source &source)
{
    const QString frame = ByteStats::frameName(source.frame);
    if (!source.field)
        return frame + QStringLiteral(" byte %1").arg(source.byte);
    const BitField &f = *source.field;
    QString name = QStringLiteral("%1 %2|%3@%4%5")
                       .arg(frame)
                       .arg(f.startBit)
                       .arg(f.length)
                       .arg(f.order == ByteOrder::LittleEndian ? 1 : 0)
                       .arg(f.isSigned ? QStringLiteral("-") : QStringLiteral("+"));
    if (f.factor != 1.0 || f.offset != 0.0)
        name += QStringLiteral(" (%1,%2)").arg(number(f.factor), number(f.offset));
    return name;
}

QString PlotSeries::name(int series) const
{
    const Series &s = m_series.at(size_t(series));
    return s.name.isEmpty() ? nameOf(s.source) : s.name;
}

void PlotSeries::newSearch()
{
    for (Series &s : m_series) {
        s.times = {};
        s.values = {};
        s.first = 0;
        s.dropped = 0;
    }
    m_seen.clear();
    m_lastPoll = Never;
}

void PlotSeries::append(Series &series, qint64 time, double value)
{
    if (series.times.size() == series.times.capacity()) {
        // Grow as a vector grows, but never past what the limit needs.
        const size_t most = size_t(MaxSamples) + EraseRun;
        const size_t next = std::min(most, std::max<size_t>(64, series.times.capacity() * 2));
        series.times.reserve(next);
        series.values.reserve(next);
    }
    series.times.push_back(time);
    series.values.push_back(value);
    if (series.times.size() - series.first > size_t(MaxSamples)) {
        ++series.first;
        ++series.dropped;
        if (series.first >= EraseRun) {
            series.times.erase(series.times.begin(),
                               series.times.begin() + qsizetype(series.first));
            series.values.erase(series.values.begin(),
                                series.values.begin() + qsizetype(series.first));
            series.first = 0;
        }
    }
}

void PlotSeries::stop()
{
    if (m_lastPoll != Never) {
        for (Series &s : m_series) {
            if (s.times.size() > s.first && !isGap(s.values.back()))
                append(s, std::max(m_lastPoll, s.times.back()) + 1, Gap);
        }
    }
    m_seen.clear();
}

void PlotSeries::addBlock(qint64 pollTime, const QList<FrameKey> &frames,
                          const QList<FrameRecord> &records)
{
    m_lastPoll = pollTime;
    if (m_series.empty())
        return;
    const qsizetype n = std::min(frames.size(), records.size());
    for (qsizetype k = 0; k < n; ++k) {
        const FrameKey key = frames.at(k);
        const FrameRecord &record = records.at(k);
        const auto of = m_seriesOf.constFind(key);
        if (of == m_seriesOf.cend())
            continue;
        const auto seen = m_seen.constFind(key);
        const bool received = seen == m_seen.cend() || seen->count != record.count;
        const bool saturated = record.count > PeriodTracker::OverflowCount;
        m_seen.insert(key, {record.count, saturated});
        if (!received && !saturated)
            continue;
        for (const int i : *of) {
            Series &s = m_series[size_t(i)];
            const auto value = valueOf(s.source, record);
            if (!value)
                continue;
            // A count stuck at its ceiling tells nothing: only a new value is news.
            if (!received && s.values.size() > s.first && s.values.back() == *value)
                continue;
            append(s, pollTime, *value);
        }
    }
}

std::span<const qint64> PlotSeries::times(int series) const
{
    const Series &s = m_series.at(size_t(series));
    return std::span<const qint64>(s.times).subspan(s.first);
}

std::span<const double> PlotSeries::values(int series) const
{
    const Series &s = m_series.at(size_t(series));
    return std::span<const double>(s.values).subspan(s.first);
}

QString PlotSeries::csv() const
{
    QStringList header{QStringLiteral("poll_time_s")};
    std::vector<qint64> all;
    for (int i = 0; i < count(); ++i) {
        header << name(i);
        const auto t = times(i);
        const auto v = values(i);
        for (size_t k = 0; k < t.size(); ++k) {
            if (!isGap(v[k]))
                all.push_back(t[k]);
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    QString csv = csvLine(header);
    std::vector<size_t> at(size_t(count()), 0);
    for (const qint64 time : all) {
        QStringList line{ByteStats::secondsText(time)};
        for (int i = 0; i < count(); ++i) {
            const auto t = times(i);
            const auto v = values(i);
            size_t &k = at[size_t(i)];
            // Past earlier samples, and a gap marker at this time.
            while (k < t.size() && (t[k] < time || (t[k] == time && isGap(v[k]))))
                ++k;
            if (k < t.size() && t[k] == time && !isGap(v[k]))
                line << number(v[k++]);
            else
                line << QString();
        }
        csv += csvLine(line);
    }
    return csv;
}

} // namespace capture
