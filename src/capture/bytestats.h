#pragma once

#include "framerecord.h"
#include "periodtracker.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <limits>

// How often each data byte of each frame changed during a search, which of its
// bits moved, and when: the tools for finding the frame and the bits that an
// operator's action (a switch, a pedal) moves among bytes that change all the
// time. Times are poll times: microseconds since the epoch at the poll whose
// block showed the change, not the moment the frame was on the bus.
//
// Comparisons follow the capture view's highlight: a frame is compared with
// itself (identifier, RTR byte, layout) in the last block that held it; a frame
// seen for the first time is not a change, but one first seen after the mark
// has changed since the mark, every bit of every byte. A byte that enters the
// frame's data (its length grew) has changed, every bit, with no old value; a
// byte that leaves it is not a change; a length above 8 holds no data bytes.
namespace capture {

// One CSV line of `fields`, quoted where a field holds a comma or a quote, ended by CR LF.
QString csvLine(const QStringList &fields);

class ByteStats
{
public:
    using FrameKey = PeriodTracker::FrameKey;
    static constexpr qint64 Never = std::numeric_limits<qint64>::min() / 2;
    // Changes the time line keeps; beyond it the oldest are dropped (and counted).
    static constexpr int MaxChanges = 100000;

    struct Byte
    {
        int changes = 0;          // since the search began
        int changesSinceMark = 0; // since the mark (0 without a mark)
        quint8 bits = 0;          // bit i: bit i of the byte changed since the search began
        quint8 bitsSinceMark = 0;
        qint64 lastChange = Never;
        std::array<qint64, 8> bitChanged{};       // last change of each bit
        std::array<qint64, 8> bitChangedAtMark{}; // the same, as it was at the mark
    };
    struct Frame
    {
        FrameKey key = 0;
        quint8 length = 0; // data bytes held, 0 for a length above 8
        std::array<quint8, 8> data{};
        std::array<Byte, 8> bytes{};
        bool appearedAfterMark = false;
        quint64 lastBlock = 0;
        // The data as it was at the mark.
        quint8 markLength = 0;
        std::array<quint8, 8> markData{};
    };
    // One change of one byte. `before` is -1 where the byte had no value (a
    // frame first seen after the mark, a byte that entered the frame's data).
    struct Change
    {
        qint64 time = 0;
        FrameKey frame = 0;
        qint16 before = -1;
        quint8 after = 0;
        quint8 bits = 0;
        quint8 byte = 0;
    };

    // A new search: everything seen before is forgotten. The mark is kept when
    // `keepMark`: it holds each frame's data as it was at the mark, and a frame
    // the new search sees first is compared with that (its bytes that differ
    // have changed since the mark; a frame the mark did not hold has changed,
    // every bit).
    void newSearch(bool keepMark = false);
    // The records of one data block and their frames (same order), polled at `pollTime`.
    void addBlock(qint64 pollTime, const QList<FrameKey> &frames,
                  const QList<FrameRecord> &records);

    // The mark, at the poll time of the block shown when the operator took it:
    // counts since the mark start from 0.
    void takeMark(qint64 pollTime);
    void clearMark();
    bool hasMark() const { return m_hasMark; }
    qint64 markTime() const { return m_markTime; }

    // The poll time of the search's first block, Never before it.
    qint64 searchStart() const { return m_searchStart; }
    qint64 lastPoll() const { return m_lastPoll; }

    // Every frame of the search in the order first seen, and its state.
    const QList<FrameKey> &frames() const { return m_order; }
    const Frame *frame(FrameKey key) const;

    // The notch: the bits of `byte` that changed after the mark and did not
    // change within `windowUs` before it (the mark's own poll counting as
    // before). Counters, checksums and noisy sensors drop out; a switch flipped
    // after the mark stays. Nothing without a mark.
    quint8 notchBits(FrameKey key, int byte, qint64 windowUs) const;
    // How much of `windowUs` the search saw before the mark: the window is
    // never longer than the time from the search's first block to the mark.
    qint64 windowSeen(qint64 windowUs) const;

    // The changes in time order, at most MaxChanges, and how many older ones were dropped.
    const std::deque<Change> &changes() const { return m_changes; }
    qint64 droppedChanges() const { return m_dropped; }

    // The time line as CSV, only for `shown` frames (all when empty), one change a line:
    //   poll_time_s,frame,byte,old,new,bits
    // poll_time_s is the poll time in seconds since the epoch with six decimals;
    // frame its identifier text (with " RTR xx" for a nonzero RTR byte); byte
    // 0 to 7; old and new hex pairs (old empty where the byte had no value);
    // bits the changed bits, most significant first ("00000101"). Lines end in CR LF.
    // `name` names a frame (frameName() when not given).
    QString changesCsv(const QSet<FrameKey> &shown = {},
                       const std::function<QString(FrameKey)> &name = {}) const;

    // The frame as the operator reads it: its identifier text, with the RTR
    // byte when it is not 0 ("07E8", "18DAF110 RTR 01").
    static QString frameName(FrameKey key);
    // Seconds since the epoch with six decimals.
    static QString secondsText(qint64 us);
    // Eight binary digits, most significant first, in groups of four ("0000 0101").
    static QString bitsText(quint8 bits, const QString &groupSeparator = QStringLiteral(" "));

private:
    // Counts since the mark start again: from a mark taken at `pollTime`, or from none.
    void setMark(bool taken, qint64 pollTime);
    void change(Frame &frame, qint64 pollTime, int byte, int before, quint8 after, quint8 bits,
                bool appearing);

    struct Marked
    {
        quint8 length = 0;
        std::array<quint8, 8> data{};
    };
    // Each frame's data at the mark, for a search begun after it.
    QHash<FrameKey, Marked> m_marked;
    QHash<FrameKey, Frame> m_frames;
    QList<FrameKey> m_order;
    std::deque<Change> m_changes;
    qint64 m_dropped = 0;
    qint64 m_searchStart = Never;
    qint64 m_lastPoll = Never;
    qint64 m_markTime = Never;
    bool m_hasMark = false;
    quint64 m_block = 0;
};

} // namespace capture
