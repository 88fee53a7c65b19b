#pragma once

#include "formats.h"
#include "receptions.h"
#include "text/outputfile.h"

#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A recording of what a capture search sees, written as it goes.
//
// Each poll's lines are built first and written with one write, then flushed:
// whatever ends the recording (the program, a full disk), the file holds
// whole lines only. When a write fails the recorder stops, takes back the
// part of that poll that reached a file, and keeps the reason: the caller ends
// the recording and tells the operator, while the search goes on.
namespace record {

class Recorder
{
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Starts a recording on a device open for writing (not taken over), or on a
    // file it creates or empties (a device or a pipe at `path` is written in place, see
    // OutputFile); a recording still going is ended first. `startUs` is the time the
    // recording starts, in microseconds since the epoch. False with errorString() on failure.
    // `name` names a device in errors ("standard output").
    bool begin(Format format, QIODevice *device, qint64 startUs, const QString &name = {});
    bool begin(Format format, const QString &path, qint64 startUs);

    // Writes the lines of one capture poll made at `timeUs` (microseconds since
    // the epoch; times should not go back). False with errorString() when the
    // write failed; the recording has then stopped.
    bool addPoll(qint64 timeUs, const QList<capture::FrameRecord> &records, capture::IdMode mode);

    // Columns a CSV recording adds after its own (a DBC file's signals): their
    // names for the header, and each line's values. Set before begin().
    struct ExtraColumns
    {
        QStringList names;
        std::function<QStringList(const capture::FrameRecord &, bool extended)> values;
    };
    void setExtraColumns(ExtraColumns columns) { m_extra = std::move(columns); }

    // A new search started: every frame is seen for the first time again.
    void restartSearch();
    // A recording begun during a search: `previous` are the records of the
    // poll before its first, so that its first poll holds only the frames whose
    // count rose since then, with that rise as their receptions.
    void joinSearch(const QList<capture::FrameRecord> &previous, capture::IdMode mode);

    // Writes what ends the format and closes a file of its own. False with
    // errorString() when that last write failed.
    bool end();

    bool isRecording() const { return m_device != nullptr; }
    Format format() const { return m_format; }
    // The file's path; empty for a device given by the caller.
    QString path() const { return m_path; }
    // "Cannot write <path>: <reason>", after a failure.
    QString errorString() const { return m_error; }

    // Frame lines (ASC's comment lines not counted) and all bytes, header included.
    qint64 linesWritten() const { return m_lines; }
    qint64 bytesWritten() const { return m_bytes; }
    // From the start to the last poll written.
    qint64 elapsedUs() const { return m_lastUs - m_startUs; }
    // Frames received again that the format cannot hold (see formats.h).
    qint64 linesLeftOut() const { return m_leftOut; }
    // Some frame's count has stopped at its ceiling in this search, so its
    // later receptions show only when its data changes.
    bool countsAtCeiling() const { return m_counter.reachedCeiling(); }

private:
    bool start(Format format, QIODevice *device, qint64 startUs);
    bool write(const QByteArray &text);
    void fail(const QString &reason);
    void close();

    std::unique_ptr<OutputFile> m_output;
    QIODevice *m_device = nullptr;
    QFileDevice *m_fileDevice = nullptr; // the device when it is a file, to flush and cut back
    qint64 m_offset = -1;                // where the recording starts in it
    QString m_path;
    QString m_name; // of a device given by the caller, for errors
    QString m_error;
    Format m_format = Format::Candump;
    ReceptionCounter m_counter;
    ExtraColumns m_extra;
    qint64 m_startUs = 0;
    qint64 m_lastUs = 0;
    qint64 m_lines = 0;
    qint64 m_bytes = 0;
    qint64 m_leftOut = 0;
};

} // namespace record
