#include "wait.h"

#include "serialport.h"

#include <QBasicTimer>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <vector>

namespace adapter {

Wait *Wait::s_suspended = nullptr;
Wait *Wait::s_due = nullptr;
bool Wait::s_cancelling = false;

// One object's timers serve every wait: the time limits, and one turn of the
// event loop for the waits that go on. A wait makes no timer objects of its own.
class Wait::Timers final : public QObject
{
public:
    static Timers &instance()
    {
        // Kept to the end of the program: a wait may end after the application object.
        static Timers *const timers = new Timers;
        return *timers;
    }

    int startLimit(Wait *wait, int ms)
    {
        const int id = startTimer(ms, Qt::PreciseTimer);
        if (id != 0)
            m_limits.push_back({id, wait});
        return id;
    }

    void stopLimit(int id)
    {
        killTimer(id);
        const auto it = std::find_if(m_limits.begin(), m_limits.end(),
                                     [id](const Limit &l) { return l.id == id; });
        if (it != m_limits.end())
            m_limits.erase(it);
    }

    void resumeSoon()
    {
        if (!m_resume.isActive())
            m_resume.start(0, this);
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() == m_resume.timerId()) {
            // One wait goes on at each turn, the first due first.
            Wait *wait = s_due;
            if (!wait || !wait->m_nextDue)
                m_resume.stop();
            if (wait)
                wait->resume();
            return;
        }
        const auto it = std::find_if(m_limits.begin(), m_limits.end(),
                                     [event](const Limit &l) { return l.id == event->timerId(); });
        if (it != m_limits.end())
            it->wait->finish(End::TimedOut);
    }

private:
    struct Limit
    {
        int id;
        Wait *wait;
    };
    std::vector<Limit> m_limits; // a few at most: one for each exchange under way
    QBasicTimer m_resume;
};

Wait::Wait(int ms)
{
    if (ms >= 0)
        m_limit = Timers::instance().startLimit(this, ms);
}

Wait::~Wait()
{
    stopLimit();
    leaveDue();
    // A wait destroyed while suspended (its exchange was destroyed) leaves the list.
    for (Wait **w = &s_suspended; *w; w = &(*w)->m_next) {
        if (*w == this) {
            *w = m_next;
            break;
        }
    }
}

void Wait::stopLimit()
{
    if (m_limit != 0)
        Timers::instance().stopLimit(std::exchange(m_limit, 0));
}

void Wait::resumeSoon()
{
    if (m_due)
        return;
    m_due = true;
    m_nextDue = nullptr;
    Wait **last = &s_due;
    while (*last)
        last = &(*last)->m_nextDue;
    *last = this;
    Timers::instance().resumeSoon();
}

void Wait::leaveDue()
{
    if (!m_due)
        return;
    m_due = false;
    for (Wait **w = &s_due; *w; w = &(*w)->m_nextDue) {
        if (*w == this) {
            *w = m_nextDue;
            break;
        }
    }
    m_nextDue = nullptr;
}

void Wait::finish(End end)
{
    if (m_end)
        return;
    m_end = end;
    stopLimit();
    if (m_waiting)
        resumeSoon();
}

void Wait::await_suspend(std::coroutine_handle<> waiting)
{
    m_waiting = waiting;
    m_next = s_suspended;
    s_suspended = this;
    if (m_end)
        resumeSoon();
}

Wait::End Wait::await_resume()
{
    if (m_cancelled || s_cancelling)
        throw WaitCancelled();
    return *m_end;
}

void Wait::resume()
{
    for (Wait **w = &s_suspended; *w; w = &(*w)->m_next) {
        if (*w == this) {
            *w = m_next;
            break;
        }
    }
    m_next = nullptr;
    leaveDue();
    const std::coroutine_handle<> waiting = std::exchange(m_waiting, {});
    if (waiting)
        waiting.resume();
}

void Wait::cancelAll()
{
    s_cancelling = true;
    // Each resumed exchange unwinds to its end, which may free other waits.
    while (Wait *w = s_suspended) {
        w->m_cancelled = true;
        w->resume();
    }
}

void Wait::allow()
{
    s_cancelling = false;
}

} // namespace adapter
