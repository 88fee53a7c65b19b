#include "periodtracker.h"

namespace capture {

void PeriodTracker::beginBlock()
{
    ++m_block;
    if (m_frames.size() <= MaxFrames)
        return;
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (it->lastBlock + 1 < m_block)
            it = m_frames.erase(it);
        else
            ++it;
    }
}

qint32 PeriodTracker::record(FrameKey frame, quint16 c, qint32 elapsedMs)
{
    Frame &f = m_frames[frame];
    f.current = c;
    f.lastBlock = m_block;
    if (c == 0)
        return 0;
    if (c <= OverflowCount)
        f.lastPeriod = elapsedMs / c;
    return f.lastPeriod;
}

bool PeriodTracker::unchanged(FrameKey frame) const
{
    const auto it = m_frames.constFind(frame);
    return it == m_frames.cend() || it->current == it->previous;
}

void PeriodTracker::commit(FrameKey frame)
{
    const auto it = m_frames.find(frame);
    if (it != m_frames.end())
        it->previous = it->current;
}

} // namespace capture
