#pragma once

// The window on scripted ports, created once, for the targets that drive the window.

#include "fuzzports.h"
#include "recordingoperator.h"
#include "window/Unit1.h"

#include <functional>

namespace fuzzing {

// A window on CheckedPorts with the adapter selected on COM1, created on first
// use and kept for the whole run.
class FormHarness
{
public:
    static FormHarness &instance();

    CheckedPorts ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;

    // Clears the scripts, the sessions, the recorded events and the capture
    // and launch state, so that each input starts from the same window.
    void reset();
    void script(const QList<FakePorts::Reply> &replies);
    // Runs a handler as the timer or button would; a port error is the
    // expected end of a broken exchange and is swallowed. Returns whether one
    // was thrown. Afterwards no port may be open.
    bool run(const std::function<void()> &handler);
    static int lines(const QPlainTextEdit *memo);

private:
    FormHarness();
};

} // namespace fuzzing
