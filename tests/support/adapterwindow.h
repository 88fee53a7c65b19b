#pragma once

#include "link/systemports.h"
#include "ptypeers.h"
#include "recordingoperator.h"
#include "window/Unit1.h"

#include <QStringList>
#include <atomic>
#include <functional>

class QPlainTextEdit;

// The lines a memo shows, as the program reads them.
inline QStringList lines(const QPlainTextEdit *memo)
{
    return app::memoLines(memo);
}

// The window over real pseudo-terminals, as the end-to-end tests, the soak and the benchmarks
// drive it: a virtual adapter started with the test's options, the system's ports listing
// exactly the terminals the test names (the adapter's, unless it names others), a recording
// operator, and the window. Torn down in reverse: the window (closing its port) before the
// adapter stops.
class AdapterWindow
{
public:
    AdapterWindow();
    AdapterWindow(const AdapterWindow &) = delete;
    AdapterWindow &operator=(const AdapterWindow &) = delete;

    // Starts the adapter with `options` and lists its terminal as the one port (COM1).
    // False when the adapter did not start.
    bool start(const QStringList &options = {});
    // start(), then Connect as the operator presses it: true when it found the adapter on COM1.
    bool connect(const QStringList &options = {});
    // Lists exactly `paths` as the ports, presses Connect and waits until it has ended.
    void connectTo(const QStringList &paths);

    // The system's ports with the list a test gives them, counting the ports they make (one
    // for each exchange).
    class Ports final : public adapter::PortProvider
    {
    public:
        std::atomic<int> made{0};
        // Runs once, from the event loop, at the first turn after the next wait for the
        // adapter's input has begun, before that wait's time limit whatever the machine's
        // load: what the operator does while an exchange waits. Against an adapter that does
        // not answer that step (--silent-on), the wait is still under way then.
        std::function<void()> whileWaiting;
        void setPaths(const QStringList &paths) { m_system.setPaths(paths); }
        QString portListText() override { return m_system.portListText(); }
        std::unique_ptr<adapter::SerialPort> createPort() override;
        adapter::PortInfo portInfo(const QString &name) override { return m_system.portInfo(name); }

    private:
        adapter::SystemPorts m_system{QStringList()};
    };

    VirtualAdapter adapter;
    Ports ports;
    RecordingOperator op;
    TForm1 form;
};
