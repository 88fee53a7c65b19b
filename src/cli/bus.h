#pragma once

#include <QString>
#include <QStringList>

// `canbrevix bus`: a long-lived search that another program drives through
// line commands on standard input (the python-can interface does), streaming
// each poll on standard output. Its line protocol is described in bus.cpp.
namespace cli {

// Runs the bus to its end and gives the exit status (the command line's
// statuses). Needs a QCoreApplication.
int runBus(const QStringList &arguments);
// The bus's part of --help.
QString busHelp();

} // namespace cli
