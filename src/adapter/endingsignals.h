#pragma once

#include <QObject>
#include <functional>

namespace adapter {

// Calls `end` from the event loop when SIGTERM, SIGINT or SIGHUP arrives (the
// desktop session ending, Ctrl+C, the terminal gone), so that the program ends
// as it would on its own: the exchange under way unwinds and restores its
// port. A second signal of the same kind, once `end` has run, ends the process
// at once. Unix only; elsewhere it does nothing.
void onEndingSignals(QObject *context, std::function<void(int signal)> end);

} // namespace adapter
