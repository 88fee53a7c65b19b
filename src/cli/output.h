#pragma once

#include "link/task.h"
#include "text/outputfile.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>

// The command line's outputs: the file named by --output, and standard output.
namespace cli {

// Opens `file` for writing. A named pipe that nobody reads yet is tried again
// every 100 ms from the event loop, so that the ending signals are seen, until a
// program opens it for reading or `ending()` says the command ends (then false,
// and nothing is open). `waiting` is called once, when the wait starts. A
// failure to open is thrown as a Failure with status FileFailed.
adapter::Task<bool> openOutput(OutputFile &file, std::function<bool()> ending,
                               std::function<void()> waiting);

// Writes `text` to `stream` in the locale's encoding, all of it (a NUL included), and
// flushes it.
void print(std::FILE *stream, const QString &text);

// Writes all of `bytes` to standard output; a failure (a full disk, a reader
// gone) is thrown as a Failure with status FileFailed.
void writeStandardOutput(const QByteArray &bytes);

} // namespace cli
