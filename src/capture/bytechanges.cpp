#include "bytechanges.h"

#include <QElapsedTimer>
#include <limits>

namespace capture {

namespace {

constexpr qint64 Never = std::numeric_limits<qint64>::min() / 2;

ByteChanges::Clock steadyClock()
{
    QElapsedTimer started;
    started.start();
    return [started] { return started.elapsed(); };
}

} // namespace

ByteChanges::ByteChanges(Clock clock) : m_clock(clock ? std::move(clock) : steadyClock()) {}

void ByteChanges::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : steadyClock();
}

void ByteChanges::showBlock(const QList<PeriodTracker::FrameKey> &frames,
                            const QList<FrameRecord> &records)
{
    ++m_block;
    const qint64 t = now();
    m_shown.resize(records.size());
    for (qsizetype k = 0; k < records.size(); ++k) {
        const FrameRecord &r = records.at(k);
        const Data data{r.length <= 8 ? r.length : quint8(0), r.data};
        const auto it = m_frames.find(frames.at(k));
        Frame *frame = nullptr;
        if (it == m_frames.end()) {
            // First sighting: nothing to compare with.
            frame = &m_frames[frames.at(k)];
            frame->changedAt.fill(Never);
        } else {
            frame = &*it;
            for (int i = 0; i < data.length; ++i) {
                if (i >= frame->data.length ||
                    data.bytes[size_t(i)] != frame->data.bytes[size_t(i)])
                    frame->changedAt[size_t(i)] = t;
            }
        }
        frame->data = data;
        frame->lastBlock = m_block;
        Shown &shown = m_shown[k];
        shown.frame = frames.at(k);
        shown.length = data.length;
        shown.changedAt = frame->changedAt;
    }
    compareWithMark();
    // Only a bus with thousands of identifiers gets here: frames absent from
    // the latest blocks are forgotten (and count as new when they return).
    if (m_frames.size() > PeriodTracker::MaxFrames) {
        for (auto it = m_frames.begin(); it != m_frames.end();) {
            if (it->lastBlock + 1 < m_block)
                it = m_frames.erase(it);
            else
                ++it;
        }
    }
}

void ByteChanges::restart()
{
    m_frames.clear();
    m_shown.clear();
}

void ByteChanges::takeMark()
{
    m_mark.clear();
    for (const Shown &shown : std::as_const(m_shown))
        m_mark.insert(shown.frame, m_frames.value(shown.frame).data);
    m_hasMark = true;
    compareWithMark();
}

void ByteChanges::clearMark()
{
    m_mark.clear();
    m_hasMark = false;
    compareWithMark();
}

quint8 ByteChanges::differingBytes(const Data &now, const Data *marked)
{
    quint8 bits = 0;
    for (int i = 0; i < now.length; ++i) {
        if (!marked || i >= marked->length || now.bytes[size_t(i)] != marked->bytes[size_t(i)])
            bits |= quint8(1u << i);
    }
    return bits;
}

void ByteChanges::compareWithMark()
{
    for (Shown &shown : m_shown) {
        if (!m_hasMark) {
            shown.differs = 0;
            continue;
        }
        const auto marked = m_mark.constFind(shown.frame);
        shown.differs = differingBytes(m_frames.value(shown.frame).data,
                                       marked == m_mark.cend() ? nullptr : &*marked);
    }
}

double ByteChanges::highlight(int record, int byte, qint64 now) const
{
    const Shown &shown = m_shown.at(record);
    if (byte < 0 || byte >= shown.length)
        return 0;
    const qint64 age = now - shown.changedAt[size_t(byte)];
    if (age < 0 || age >= FadeMs)
        return age < 0 ? 1 : 0;
    return 1.0 - double(age) / double(FadeMs);
}

bool ByteChanges::differsFromMark(int record, int byte) const
{
    const Shown &shown = m_shown.at(record);
    return byte >= 0 && byte < shown.length && (shown.differs >> byte & 1);
}

bool ByteChanges::fading() const
{
    const qint64 t = now();
    for (const Shown &shown : m_shown) {
        for (int i = 0; i < shown.length; ++i) {
            if (t - shown.changedAt[size_t(i)] < FadeMs)
                return true;
        }
    }
    return false;
}

} // namespace capture
