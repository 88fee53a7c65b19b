#pragma once

#ifndef Q_MOC_RUN // moc cannot read the coroutine header
#include <coroutine>
#endif
#include <optional>

namespace adapter {

// One wait of an exchange for the adapter: the exchange's coroutine suspends
// at `co_await wait` until finish() is called (by the port's signals or a
// time-out), and goes on from the event loop, never from inside the signal
// that finished the wait. No event loop is nested.
class Wait
{
public:
    enum class End { Ready, TimedOut, LineError };

    // With a time limit, the wait ends TimedOut after `ms` unless it ended before.
    explicit Wait(int ms = -1);
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    // The first end given counts; the exchange goes on at the next turn of
    // the event loop.
    void finish(End end);

    bool await_ready() const noexcept { return s_cancelling || m_end.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting);
    // WaitCancelled when the program ended meanwhile.
    End await_resume();

    // The program is ending: every suspended wait goes on at once and ends its
    // exchange with WaitCancelled; until allowed again, no wait suspends.
    static void cancelAll();
    static void allow();
    static bool cancelled() { return s_cancelling; }

private:
    class Timers;
    void resume();
    void resumeSoon();
    void leaveDue();
    void stopLimit();

    std::optional<End> m_end;
    bool m_cancelled = false;
    std::coroutine_handle<> m_waiting;
    int m_limit = 0;           // the time limit's timer, while it runs
    bool m_due = false;        // goes on at a coming turn of the event loop
    Wait *m_nextDue = nullptr; // the waits due to go on, first due first
    Wait *m_next = nullptr;    // the suspended waits, newest first
    static Wait *s_suspended;
    static Wait *s_due;
    static bool s_cancelling;
};

} // namespace adapter
