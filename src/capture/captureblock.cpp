#include "captureblock.h"

#include <algorithm>

namespace capture {

int recordCount(int announcedSize, IdMode mode)
{
    if (announcedSize <= 0)
        return 0;
    return std::min(announcedSize, MaxRecordBytes) / recordSize(mode);
}

QList<FrameRecord> blockRecords(const CaptureBuffer &buffer, int announcedSize, IdMode mode)
{
    const int count = recordCount(announcedSize, mode);
    const int size = recordSize(mode);
    QList<FrameRecord> records;
    records.reserve(count);
    for (int k = 0; k < count; ++k)
        records.append(decodeRecord(buffer.data() + 2 + size * k, mode));
    return records;
}

CaptureView decodeBlock(const CaptureBuffer &buffer, int announcedSize, IdMode mode,
                        PeriodTracker &periods, qint32 elapsedMs, bool missingOnly)
{
    CaptureView view;
    const int count = recordCount(announcedSize, mode);
    const int size = recordSize(mode);
    const int digits = identifierDigits(mode);
    periods.beginBlock();
    for (int k = 1; k <= count; ++k) {
        const FrameRecord r = decodeRecord(buffer.data() + 2 + size * (k - 1), mode);
        const QString id = identifierText(r.identifier, digits);
        view.numbers << QString::number(k);
        view.identifiers << id;
        view.rtrs << hexPair(r.rtr);
        view.lengths << hexPair(r.length);
        // A length above 8 has no data text; its empty line keeps the rows aligned.
        view.data << dataText(r.length, r.data).value_or(QString());
        const auto frame = PeriodTracker::key(mode == IdMode::Extended29, r.identifier, r.rtr);
        const qint32 period = periods.record(frame, r.count, elapsedMs);
        view.periods << QString::number(period);
        view.records << r;
        view.frames << frame;
        if (!missingOnly || periods.unchanged(frame)) {
            if (const auto line = frameLine(k, id, r.rtr, r.length, r.data, period)) {
                // The data text stands before the gap of eight spaces and the period.
                const qsizetype dataEnd = line->size() - 8 - view.periods.last().size();
                const qsizetype dataSize = r.length > 0 ? view.data.last().size() : 0;
                view.frameLineSources.append({k - 1, int(dataEnd - dataSize)});
                view.frameLines << *line;
            }
        }
        periods.commit(frame);
    }
    return view;
}

} // namespace capture
