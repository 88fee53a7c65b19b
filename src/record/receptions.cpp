#include "receptions.h"

#include <algorithm>

namespace record {

namespace {

// Data bytes past the length mean nothing and are not compared.
template <typename Seen> bool sameFrame(const Seen &seen, const capture::FrameRecord &r)
{
    const int used = qMin<int>(r.length, 8);
    return seen.length == r.length &&
           std::equal(r.data.cbegin(), r.data.cbegin() + used, seen.data.cbegin());
}

} // namespace

QList<ReceptionCounter::Rise> ReceptionCounter::poll(const QList<capture::FrameRecord> &records,
                                                     capture::IdMode mode)
{
    const bool extended = mode == capture::IdMode::Extended29;
    QList<Rise> rises;
    rises.reserve(records.size());
    for (int i = 0; i < records.size(); ++i) {
        const capture::FrameRecord &r = records[i];
        const auto key = capture::PeriodTracker::key(extended, r.identifier, r.rtr);
        // One look-up a frame: the entry found is the one written over.
        const auto it = m_seen.find(key);
        const bool found = it != m_seen.end();
        const bool known = found && r.count >= it->count;
        const quint16 before = known ? it->count : 0;
        const bool sameData = known && sameFrame(*it, r);

        if (r.count == Ceiling) {
            m_reachedCeiling = true;
            if (before < Ceiling || !sameData)
                rises.append({i, std::nullopt});
        } else if (r.count > before) {
            rises.append({i, quint32(r.count - before)});
        }
        if (found)
            *it = {r.count, r.length, r.data};
        else
            m_seen.insert(key, {r.count, r.length, r.data});
    }
    return rises;
}

void ReceptionCounter::restart()
{
    m_seen.clear();
    m_reachedCeiling = false;
}

} // namespace record
