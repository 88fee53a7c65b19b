#pragma once

#include <QStringList>
#include <optional>

// The command line's face: subcommands that drive the adapter without a
// window (probe, search, launch, stop, read-back).
namespace cli {

// Exit statuses, part of the interface: scripts rely on them.
enum Status {
    Done = 0,
    Failed = 1,     // something unforeseen (out of memory)
    Usage = 2,      // unknown option, bad value
    NoAdapter = 3,  // no port answered as the adapter
    BadAnswer = 4,  // no reply, an unexpected reply, no announcement
    PortFailed = 5, // held by another program, vanished, input/output error
    FileFailed = 6  // a file could not be read or written
};

// True when `arguments` (argv, the program's name first) name a subcommand.
bool isCommand(const QStringList &arguments);
// Runs the subcommand to its end and gives the exit status. Needs a
// QCoreApplication.
int run(const QStringList &arguments);
// The subcommands' part of --help.
QString commandsHelp();

} // namespace cli
