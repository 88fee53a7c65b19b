#pragma once

#include <QHash>
#include <QtGlobal>

// Average period and "not received again" test per frame, kept across blocks
// and searches. Frames are told apart by their identifier and RTR byte (and
// the record layout they came in), not by their place in a block, so a frame
// that appears or leaves in the middle of a search shifts nothing.
namespace capture {

class PeriodTracker
{
public:
    // Counts above this are taken to have saturated in the adapter.
    static constexpr int OverflowCount = 65000;
    // Frames remembered at most; beyond it, frames absent from the latest
    // blocks are forgotten (only a bus with thousands of identifiers gets there).
    static constexpr int MaxFrames = 4096;

    using FrameKey = quint64;
    static FrameKey key(bool extended, quint32 identifier, quint8 rtr)
    {
        return quint64(extended) << 40 | quint64(rtr) << 32 | identifier;
    }

    // Call before the records of each block.
    void beginBlock();
    // Stores count `c` for the frame and returns the period to show: elapsedMs / c;
    // 0 for a count of 0; for a count that has saturated, the last period
    // computed for this frame.
    qint32 record(FrameKey frame, quint16 c, qint32 elapsedMs);
    // True when the frame's count is the same as in the last block that held it
    // (0 for a frame not seen before).
    bool unchanged(FrameKey frame) const;
    void commit(FrameKey frame);

private:
    struct Frame
    {
        qint32 current = 0;
        qint32 previous = 0;
        qint32 lastPeriod = 0;
        quint64 lastBlock = 0;
    };
    QHash<FrameKey, Frame> m_frames;
    quint64 m_block = 0;
};

} // namespace capture
