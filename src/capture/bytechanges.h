#pragma once

#include "captureblock.h"

#include <QHash>
#include <QList>
#include <functional>

// Which data bytes of the shown block changed, and when: against the same
// frame (identifier, RTR byte, layout) in the last block that held it, and
// against a mark the operator takes. No widgets here: the window draws what
// this reports.
namespace capture {

class ByteChanges
{
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;
    // How long the highlight of a changed byte takes to fade out.
    static constexpr qint64 FadeMs = 2000;

    explicit ByteChanges(Clock clock = {});
    void setClock(Clock clock);
    qint64 now() const { return m_clock(); }

    // The block the capture view shows from now on, record by record.
    void showBlock(const QList<PeriodTracker::FrameKey> &frames, const QList<FrameRecord> &records);
    // A new search: what frames held before is forgotten (the mark is kept),
    // and nothing shown is highlighted any more.
    void restart();

    // The data shown now becomes the mark; frames absent from it count as changed.
    void takeMark();
    void clearMark();
    bool hasMark() const { return m_hasMark; }

    // For record `record` (0-based) of the shown block and data byte `byte`:
    // how strongly the change is still shown, 1 just after it and 0 from
    // FadeMs on (or never changed), and whether it differs from the mark.
    double highlight(int record, int byte) const { return highlight(record, byte, now()); }
    // The same at time `now` (from now()): a view that draws many bytes reads the clock once.
    double highlight(int record, int byte, qint64 now) const;
    bool differsFromMark(int record, int byte) const;
    // A highlight that has not faded out yet.
    bool fading() const;
    int shownRecords() const { return int(m_shown.size()); }
    int dataLength(int record) const { return m_shown.at(record).length; }
    PeriodTracker::FrameKey frame(int record) const { return m_shown.at(record).frame; }

private:
    struct Data
    {
        quint8 length = 0;
        std::array<quint8, 8> bytes{};
    };
    struct Frame
    {
        Data data;
        std::array<qint64, 8> changedAt{};
        quint64 lastBlock = 0;
    };
    struct Shown
    {
        PeriodTracker::FrameKey frame = 0;
        quint8 length = 0; // bytes with a text, 0 above 8
        std::array<qint64, 8> changedAt{};
        quint8 differs = 0; // bit i: byte i differs from the mark
    };
    static quint8 differingBytes(const Data &now, const Data *marked);
    void compareWithMark();

    Clock m_clock;
    QHash<PeriodTracker::FrameKey, Frame> m_frames;
    QHash<PeriodTracker::FrameKey, Data> m_mark;
    bool m_hasMark = false;
    QList<Shown> m_shown;
    quint64 m_block = 0;
};

} // namespace capture
