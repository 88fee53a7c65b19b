#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

// A file the operator names to be written: a recording, a launch set, a log.
//
// A regular file (or a path where nothing is yet) is written whole or not at
// all: into a temporary file beside it, renamed over it once complete
// (Whole), or, for a recording that grows as it goes, created or emptied and
// written in place (Stream). Anything else at the path (a device such as
// /dev/null, a named pipe, a terminal) is opened where it is and written in
// place, never created, emptied or replaced. A folder is refused.
//
// Opening never blocks: a named pipe that nobody reads yet gives NoReader, and
// the caller tries again when it chooses (the command line waits for a reader
// in a way the ending signals end; the window does not wait).
class OutputFile
{
public:
    enum class Mode {
        Whole,  // a regular file is replaced only by a complete new one
        Stream, // a regular file is emptied and written as it goes
    };
    enum class Open { Ready, NoReader, Failed };

    explicit OutputFile(QString path, Mode mode = Mode::Whole);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Where the folder cannot take the temporary file but a regular file
    // already there may be written, Whole writes it in place (off by default).
    void setDirectWriteFallback(bool allowed) { m_directWrite = allowed; }
    // Writes to a pipe or device that would block fail at once rather than
    // wait for the reader (for the window, which must not stop).
    void setNeverWait(bool never) { m_neverWait = never; }

    // Opens the target for writing; tries again after NoReader.
    Open open();
    // The device to write to, once open() gave Ready.
    QFileDevice *device() const { return m_device; }
    // The path is not a regular file: it is written in place.
    bool isSpecial() const { return m_special; }

    // Writes all of `bytes`; false with errorString() when not all went.
    bool write(const QByteArray &bytes);
    // Ends the writing: Whole renames the temporary file over the target, a
    // special file is flushed and closed. False with errorString() on failure;
    // the target is then as it was (Whole) or holds what was written.
    bool commit();
    // Drops what Whole wrote; the target stays as it was.
    void cancel();

    QString path() const { return m_path; }
    // "Cannot write PATH: reason".
    QString errorString() const { return m_error; }

    // Opens, writes and commits in one go; a pipe without a reader fails.
    static bool writeAll(const QString &path, const QByteArray &bytes, QString *error,
                         Mode mode = Mode::Whole);

private:
    bool fail(const QString &reason);

    QString m_path;
    Mode m_mode;
    bool m_directWrite = false;
    bool m_neverWait = false;
    bool m_special = false;
    std::unique_ptr<QFileDevice> m_file;
    QFileDevice *m_device = nullptr;
    QString m_error;
};
