#pragma once

#include <QtGlobal>
#include <array>

// Average period and "not received again" test per record position, kept
// across blocks and searches.
namespace capture {

class PeriodTracker
{
public:
    static constexpr int Positions = 50;
    static constexpr int OverflowCount = 65000;

    // Stores count `c` for position k (1..50) and returns the period to show:
    // elapsedMs / c, or the last period when c is 0 or the counts overflowed.
    qint32 record(int k, quint16 c, qint32 elapsedMs);
    bool unchanged(int k) const { return m_current.at(k) == m_previous.at(k); }
    void commit(int k) { m_previous.at(k) = m_current.at(k); }

    // A stop report is the only thing that clears the overflow.
    void clearOverflow() { m_overflow = false; }
    bool overflow() const { return m_overflow; }
    qint32 lastPeriod() const { return m_lastPeriod; }

private:
    std::array<qint32, Positions + 1> m_current{};
    std::array<qint32, Positions + 1> m_previous{};
    bool m_overflow = false;
    qint32 m_lastPeriod = 0;
};

} // namespace capture
