// A recording's cost per capture poll: 50 records whose counts all rose, turned into the lines of
// each format and written, to memory and to a file (one write each poll, as a recording does).

#include "benchstats.h"
#include "record/recorder.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

constexpr int Polls = 5000;
constexpr int Records = 50;

QList<capture::FrameRecord> block(int poll)
{
    QList<capture::FrameRecord> records;
    for (int k = 0; k < Records; ++k) {
        capture::FrameRecord r;
        r.identifier = 0x100u + quint32(k) * 0x0B;
        r.length = 8;
        for (int d = 0; d < 8; ++d)
            r.data[d] = quint8(poll + k + d);
        r.count = quint16(1 + poll * 2 + k % 3);
        records << r;
    }
    return records;
}

void benchFormat(record::Format format, QIODevice *device, const QString &path,
                 const QString &where)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch() * 1000;
    record::Recorder recorder;
    const bool begun = path.isEmpty() ? recorder.begin(format, device, start)
                                      : recorder.begin(format, path, start);
    if (!begun) {
        bench::line(recorder.errorString());
        return;
    }
    std::vector<QList<capture::FrameRecord>> polls;
    for (int i = 0; i < Polls; ++i)
        polls.push_back(block(i));
    std::vector<double> us;
    us.reserve(Polls);
    for (int i = 0; i < Polls; ++i) {
        QElapsedTimer t;
        t.start();
        recorder.addPoll(start + (i + 1) * 50000, polls[size_t(i)], capture::IdMode::Standard11);
        us.push_back(double(t.nsecsElapsed()) / 1e3);
    }
    const qint64 lines = recorder.linesWritten();
    const qint64 bytes = recorder.bytesWritten();
    recorder.end();
    bench::report(
        QStringLiteral("poll of %1 records, %2 to %3")
            .arg(Records)
            .arg(record::formatName(format), where),
        bench::summarize(us), QStringLiteral("us"),
        QStringLiteral("  [%1 lines, %2 bytes a poll]").arg(lines / Polls).arg(bytes / Polls));
}

} // namespace

int main()
{
    QTemporaryDir dir;
    for (record::Format format :
         {record::Format::Candump, record::Format::Asc, record::Format::Csv}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        benchFormat(format, &buffer, QString(), QStringLiteral("memory"));
        benchFormat(format, nullptr, dir.filePath(QStringLiteral("recording")),
                    QStringLiteral("a file"));
    }
    return 0;
}
