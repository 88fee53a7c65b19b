#include "periodtracker.h"

namespace capture {

qint32 PeriodTracker::record(int k, quint16 c, qint32 elapsedMs)
{
    m_current.at(k) = c;
    if (c > OverflowCount)
        m_overflow = true;
    if (c > 0 && !m_overflow)
        m_lastPeriod = elapsedMs / c;
    return m_lastPeriod;
}

} // namespace capture
