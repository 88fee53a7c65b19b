#pragma once

#include <QString>
#include <QStringList>

// What `canbrevix COMMAND --help` prints: each command's usage and options.
namespace cli {

// The usage of `command`; empty for a name that is no command.
QString commandUsage(const QString &command);
// True when the arguments after the command (argv, the program's name first) ask for its
// help: -h or --help before any "--".
bool asksForHelp(const QStringList &arguments);

} // namespace cli
