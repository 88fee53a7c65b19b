#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;

// What `canbrevix COMMAND --help` prints: each command's usage and options.
namespace cli {

// The usage of `command`; empty for a name that is no command.
QString commandUsage(const QString &command);
// True when the arguments after the command (argv, the program's name first) ask for its
// help: -h or --help before any "--".
bool asksForHelp(const QStringList &arguments);
// Reads the options after the command (argv, the program's name first, then the command)
// into `parser`. Nothing when they are read; otherwise what is wrong, as the usage line
// says it: "unknown option '--NAME'." or the parser's own text.
std::optional<QString> parseCommandOptions(QCommandLineParser &parser,
                                           const QStringList &arguments);

} // namespace cli
