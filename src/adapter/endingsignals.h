#pragma once

#include <QObject>
#include <functional>

namespace adapter {

// Calls `end` from the event loop when SIGTERM, SIGINT or SIGHUP arrives (the
// desktop session ending, Ctrl+C, the terminal gone), so that the program ends
// as it would on its own: the exchange under way unwinds and restores its
// port, and what the ending owes the adapter (Stop Search) is sent.
//
// `end` runs once. A second ending signal while the program ends changes
// nothing: the ending goes on, so the port is put back as it was found. The
// third ending signal ends the process at once, with that signal's default
// action, for an ending that hangs. Unix only; elsewhere it does nothing.
void onEndingSignals(QObject *context, std::function<void(int signal)> end);

// How many ending signals end the process at once, counting the first.
inline constexpr int SignalsThatEndAtOnce = 3;

} // namespace adapter
