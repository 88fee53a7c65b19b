#pragma once

#include "framerecord.h"
#include "periodtracker.h"

#include <QStringList>
#include <array>

// The capture buffer and what a data block turns into on screen.
namespace capture {

// Two status bytes and 702 record bytes: 50 records of 14 bytes or 43 of 16.
constexpr int CaptureBufferSize = 704;
constexpr int MaxRecordBytes = CaptureBufferSize - 2;
using CaptureBuffer = std::array<quint8, CaptureBufferSize>;

// Whole records of a block, never more than the buffer holds.
int recordCount(int announcedSize, IdMode mode);
// The records of the block in `buffer`, in order.
QList<FrameRecord> blockRecords(const CaptureBuffer &buffer, int announcedSize, IdMode mode);

// A data block decoded: its records, their frames and periods, and the lines
// of the seven capture memos, in the order the columns show them: number,
// identifier, RTR, length, data, period, and the frame lines of the log memo.
// The lines are written apart (writeLines), only for a block that is shown.
struct CaptureView
{
    QStringList numbers;
    QStringList identifiers;
    QStringList rtrs;
    QStringList lengths;
    QStringList data;
    QStringList periods;
    QStringList frameLines;

    // What the lines were made from: each record and its frame, and for each
    // frame line its record (0-based) and where its data text starts.
    QList<FrameRecord> records;
    QList<PeriodTracker::FrameKey> frames;
    struct Source
    {
        int record = 0;
        int dataStart = 0;
    };
    QList<Source> frameLineSources;

    // Each record's period as shown, and whether its count was the same as in
    // the previous block that held its frame (what the missing-frames filter keeps).
    QList<qint32> periodsMs;
    QList<bool> unchanged;
    bool hasLines = false;
};

// Decodes the block in `buffer`, updating the period state record by record.
// With `missingOnly` a frame line is kept only when the frame's count has not
// changed since the previous block. Every record has a line in every column
// (an empty data line for a length above 8); the frame lines skip those.
CaptureView decodeBlock(const CaptureBuffer &buffer, int announcedSize, IdMode mode,
                        PeriodTracker &periods, qint32 elapsedMs, bool missingOnly);
// The same in two steps: the records, frames and periods (the period state
// updated), and then, for a block to be shown, its lines.
CaptureView decodeRecords(const CaptureBuffer &buffer, int announcedSize, IdMode mode,
                          PeriodTracker &periods, qint32 elapsedMs);
// `previous`: the block shown before, in the same mode. A record the same as the one at
// its place there, with the same period, takes its lines from it (shared, not written again:
// on a steady bus that is most of them).
void writeLines(CaptureView &view, IdMode mode, bool missingOnly,
                const CaptureView *previous = nullptr);

} // namespace capture
