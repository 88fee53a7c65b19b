#pragma once

#include <QString>
#include <QStringList>

// The command line's answers for a recording, as for the bus: changes (the Byte Changes
// table and the notch), decode (a DBC file's signals as CSV) and convert (between candump,
// ASC and CSV).
namespace cli {

bool isFileCommand(const QString &command);
// Runs `canbrevix changes|decode|convert ...` (argv, the program's name first) and gives
// the exit status. Needs a QCoreApplication.
int runFileCommand(const QStringList &arguments);

} // namespace cli
