#include "bytestats.h"

#include <algorithm>

namespace capture {

namespace {

ByteStats::Frame freshFrame(ByteStats::FrameKey key)
{
    ByteStats::Frame frame;
    frame.key = key;
    for (ByteStats::Byte &byte : frame.bytes) {
        byte.bitChanged.fill(ByteStats::Never);
        byte.bitChangedAtMark.fill(ByteStats::Never);
    }
    return frame;
}

} // namespace

QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &field : fields) {
        if (field.contains(u',') || field.contains(u'"'))
            quoted << u'"' + QString(field).replace(u'"', QStringLiteral("\"\"")) + u'"';
        else
            quoted << field;
    }
    return quoted.join(u',') + QStringLiteral("\r\n");
}

void ByteStats::newSearch(bool keepMark)
{
    if (keepMark && m_hasMark) {
        // The data at the mark outlives the frames of the search that took it.
        for (const Frame &frame : std::as_const(m_frames)) {
            if (!frame.appearedAfterMark)
                m_marked.insert(frame.key, {frame.markLength, frame.markData});
        }
    } else {
        m_marked.clear();
    }
    m_frames.clear();
    m_order.clear();
    m_changes.clear();
    m_dropped = 0;
    m_searchStart = Never;
    m_lastPoll = Never;
    if (!keepMark || !m_hasMark) {
        m_markTime = Never;
        m_hasMark = false;
    }
}

void ByteStats::change(Frame &frame, qint64 pollTime, int byte, int before, quint8 after,
                       quint8 bits, bool appearing)
{
    Byte &b = frame.bytes[size_t(byte)];
    // A frame first seen after the mark changed only since the mark.
    if (!appearing) {
        ++b.changes;
        b.bits |= bits;
    }
    if (m_hasMark) {
        ++b.changesSinceMark;
        b.bitsSinceMark |= bits;
    }
    b.lastChange = pollTime;
    for (int i = 0; i < 8; ++i) {
        if (bits >> i & 1)
            b.bitChanged[size_t(i)] = pollTime;
    }
    if (m_changes.size() >= size_t(MaxChanges)) {
        m_changes.pop_front();
        ++m_dropped;
    }
    m_changes.push_back({pollTime, frame.key, qint16(before), after, bits, quint8(byte)});
}

void ByteStats::addBlock(qint64 pollTime, const QList<FrameKey> &frames,
                         const QList<FrameRecord> &records)
{
    ++m_block;
    if (m_searchStart == Never)
        m_searchStart = pollTime;
    m_lastPoll = pollTime;
    const qsizetype n = std::min(frames.size(), records.size());
    for (qsizetype k = 0; k < n; ++k) {
        const FrameRecord &r = records.at(k);
        const quint8 length = r.length <= 8 ? r.length : 0;
        auto it = m_frames.find(frames.at(k));
        if (it == m_frames.end()) {
            it = m_frames.insert(frames.at(k), freshFrame(frames.at(k)));
            m_order << frames.at(k);
            it->length = length;
            it->data = r.data;
            it->lastBlock = m_block;
            if (m_hasMark) {
                const auto marked = m_marked.constFind(frames.at(k));
                if (marked == m_marked.cend()) {
                    it->appearedAfterMark = true;
                    for (int i = 0; i < length; ++i)
                        change(*it, pollTime, i, -1, r.data[size_t(i)], 0xFF, true);
                } else {
                    // Seen at the mark, in the search before: compared with the mark's data.
                    it->markLength = marked->length;
                    it->markData = marked->data;
                    for (int i = 0; i < length; ++i) {
                        const quint8 now = r.data[size_t(i)];
                        if (i >= marked->length)
                            change(*it, pollTime, i, -1, now, 0xFF, true);
                        else if (now != marked->data[size_t(i)])
                            change(*it, pollTime, i, marked->data[size_t(i)], now,
                                   quint8(now ^ marked->data[size_t(i)]), true);
                    }
                }
            }
            continue;
        }
        Frame &frame = *it;
        for (int i = 0; i < length; ++i) {
            const quint8 now = r.data[size_t(i)];
            if (i >= frame.length)
                change(frame, pollTime, i, -1, now, 0xFF, false);
            else if (now != frame.data[size_t(i)])
                change(frame, pollTime, i, frame.data[size_t(i)], now,
                       quint8(now ^ frame.data[size_t(i)]), false);
        }
        frame.length = length;
        frame.data = r.data;
        frame.lastBlock = m_block;
    }
    // Only a bus with thousands of identifiers gets here: frames absent from
    // the latest blocks are forgotten, as the capture view forgets them.
    if (m_frames.size() > PeriodTracker::MaxFrames) {
        for (auto it = m_frames.begin(); it != m_frames.end();) {
            if (it->lastBlock + 1 < m_block)
                it = m_frames.erase(it);
            else
                ++it;
        }
        m_order.removeIf([this](FrameKey key) { return !m_frames.contains(key); });
    }
}

void ByteStats::takeMark(qint64 pollTime)
{
    setMark(true, pollTime);
}

void ByteStats::clearMark()
{
    setMark(false, Never);
}

void ByteStats::setMark(bool taken, qint64 pollTime)
{
    m_hasMark = taken;
    m_markTime = pollTime;
    m_marked.clear();
    for (Frame &frame : m_frames) {
        frame.appearedAfterMark = false;
        frame.markLength = frame.length;
        frame.markData = frame.data;
        for (Byte &byte : frame.bytes) {
            byte.changesSinceMark = 0;
            byte.bitsSinceMark = 0;
            if (taken)
                byte.bitChangedAtMark = byte.bitChanged;
            else
                byte.bitChangedAtMark.fill(Never);
        }
    }
}

const ByteStats::Frame *ByteStats::frame(FrameKey key) const
{
    const auto it = m_frames.constFind(key);
    return it == m_frames.cend() ? nullptr : &*it;
}

quint8 ByteStats::notchBits(FrameKey key, int byte, qint64 windowUs) const
{
    const Frame *f = frame(key);
    if (!m_hasMark || !f || byte < 0 || byte > 7)
        return 0;
    const Byte &b = f->bytes[size_t(byte)];
    const qint64 from = m_markTime - std::max<qint64>(windowUs, 0);
    quint8 kept = 0;
    for (int i = 0; i < 8; ++i) {
        if ((b.bitsSinceMark >> i & 1) && b.bitChangedAtMark[size_t(i)] < from)
            kept |= quint8(1u << i);
    }
    return kept;
}

qint64 ByteStats::windowSeen(qint64 windowUs) const
{
    if (!m_hasMark || m_searchStart == Never)
        return 0;
    return std::clamp<qint64>(windowUs, 0, std::max<qint64>(m_markTime - m_searchStart, 0));
}

QString ByteStats::frameName(FrameKey key)
{
    const bool extended = key >> 40 & 1;
    const auto rtr = quint8(key >> 32);
    QString name = identifierText(quint32(key), extended ? 8 : 4);
    if (rtr != 0)
        name += QStringLiteral(" RTR ") + hexPair(rtr);
    return name;
}

QString ByteStats::secondsText(qint64 us)
{
    const bool negative = us < 0;
    const quint64 magnitude = negative ? quint64(-(us + 1)) + 1 : quint64(us);
    return (negative ? QStringLiteral("-") : QString()) +
           QStringLiteral("%1.%2")
               .arg(magnitude / 1000000)
               .arg(magnitude % 1000000, 6, 10, QLatin1Char('0'));
}

QString ByteStats::bitsText(quint8 bits, const QString &groupSeparator)
{
    const QString digits = QStringLiteral("%1").arg(bits, 8, 2, QLatin1Char('0'));
    return digits.left(4) + groupSeparator + digits.mid(4);
}

QString ByteStats::changesCsv(const QSet<FrameKey> &shown,
                              const std::function<QString(FrameKey)> &name) const
{
    QString csv =
        csvLine({QStringLiteral("poll_time_s"), QStringLiteral("frame"), QStringLiteral("byte"),
                 QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("bits")});
    for (const Change &c : m_changes) {
        if (!shown.isEmpty() && !shown.contains(c.frame))
            continue;
        csv +=
            csvLine({secondsText(c.time), name ? name(c.frame) : frameName(c.frame),
                     QString::number(c.byte), c.before < 0 ? QString() : hexPair(quint8(c.before)),
                     hexPair(c.after), bitsText(c.bits, QString())});
    }
    return csv;
}

} // namespace capture
