#include "captureblock.h"

#include <QVarLengthArray>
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

namespace {

// Everything a record's lines are made of, but its count.
bool sameRecord(const FrameRecord &a, const FrameRecord &b)
{
    return a.identifier == b.identifier && a.rtr == b.rtr && a.length == b.length &&
           a.data == b.data;
}

} // namespace

CaptureView decodeRecords(const CaptureBuffer &buffer, int announcedSize, IdMode mode,
                          PeriodTracker &periods, qint32 elapsedMs)
{
    CaptureView view;
    const int count = recordCount(announcedSize, mode);
    const int size = recordSize(mode);
    view.records.reserve(count);
    view.frames.reserve(count);
    view.periodsMs.reserve(count);
    view.unchanged.reserve(count);
    periods.beginBlock();
    for (int k = 0; k < count; ++k) {
        const FrameRecord r = decodeRecord(buffer.data() + 2 + size * k, mode);
        const auto frame = PeriodTracker::key(mode == IdMode::Extended29, r.identifier, r.rtr);
        view.periodsMs << periods.record(frame, r.count, elapsedMs);
        view.unchanged << periods.unchanged(frame);
        view.records << r;
        view.frames << frame;
        periods.commit(frame);
    }
    return view;
}

void writeLines(CaptureView &view, IdMode mode, bool missingOnly, const CaptureView *previous)
{
    const int digits = identifierDigits(mode);
    const qsizetype count = view.records.size();
    for (QStringList *column : {&view.numbers, &view.identifiers, &view.rtrs, &view.lengths,
                                &view.data, &view.periods, &view.frameLines}) {
        column->clear();
        column->reserve(count);
    }
    view.frameLineSources.clear();
    if (previous && !previous->hasLines)
        previous = nullptr;
    // The previous block's frame line of each of its records (-1: none).
    QVarLengthArray<int, 64> previousLine(previous ? previous->records.size() : 0, -1);
    if (previous) {
        for (qsizetype line = 0; line < previous->frameLineSources.size(); ++line) {
            const int record = previous->frameLineSources.at(line).record;
            if (record >= 0 && record < previousLine.size())
                previousLine[record] = int(line);
        }
    }
    for (qsizetype i = 0; i < count; ++i) {
        const int k = int(i) + 1;
        const FrameRecord &r = view.records.at(i);
        const qint32 period = view.periodsMs.at(i);
        const bool same = i < previousLine.size() && previous->periodsMs.at(i) == period &&
                          sameRecord(previous->records.at(i), r);
        if (same) {
            view.numbers << previous->numbers.at(i);
            view.identifiers << previous->identifiers.at(i);
            view.rtrs << previous->rtrs.at(i);
            view.lengths << previous->lengths.at(i);
            view.data << previous->data.at(i);
            view.periods << previous->periods.at(i);
        } else {
            view.numbers << QString::number(k);
            view.identifiers << identifierText(r.identifier, digits);
            view.rtrs << hexPair(r.rtr);
            view.lengths << hexPair(r.length);
            // A length above 8 has no data text; its empty line keeps the rows aligned.
            view.data << dataText(r.length, r.data).value_or(QString());
            view.periods << QString::number(period);
        }
        if (missingOnly && !view.unchanged.at(i))
            continue;
        if (const int line = same ? previousLine.at(i) : -1; line >= 0) {
            view.frameLineSources.append(previous->frameLineSources.at(line));
            view.frameLines << previous->frameLines.at(line);
        } else if (const auto text =
                       frameLine(k, view.identifiers.last(), r.rtr, r.length, r.data, period)) {
            // The data text stands before the gap of eight spaces and the period.
            const qsizetype dataEnd = text->size() - 8 - view.periods.last().size();
            const qsizetype dataSize = r.length > 0 ? view.data.last().size() : 0;
            view.frameLineSources.append({k - 1, int(dataEnd - dataSize)});
            view.frameLines << *text;
        }
    }
    view.hasLines = true;
}

CaptureView decodeBlock(const CaptureBuffer &buffer, int announcedSize, IdMode mode,
                        PeriodTracker &periods, qint32 elapsedMs, bool missingOnly)
{
    CaptureView view = decodeRecords(buffer, announcedSize, mode, periods, elapsedMs);
    writeLines(view, mode, missingOnly);
    return view;
}

} // namespace capture
