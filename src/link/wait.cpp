#include "wait.h"

#include "serialport.h"

namespace adapter {

Wait *Wait::s_suspended = nullptr;
bool Wait::s_cancelling = false;

Wait::Wait(int ms)
{
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    QObject::connect(&m_resume, &QTimer::timeout, [this] { resume(); });
    if (ms >= 0) {
        m_limit.setSingleShot(true);
        m_limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_limit, &QTimer::timeout, [this] { finish(End::TimedOut); });
        m_limit.start(ms);
    }
}

Wait::~Wait()
{
    // A wait destroyed while suspended (its exchange was destroyed) leaves the list.
    for (Wait **w = &s_suspended; *w; w = &(*w)->m_next) {
        if (*w == this) {
            *w = m_next;
            break;
        }
    }
}

void Wait::finish(End end)
{
    if (m_end)
        return;
    m_end = end;
    m_limit.stop();
    if (m_waiting)
        m_resume.start();
}

void Wait::await_suspend(std::coroutine_handle<> waiting)
{
    m_waiting = waiting;
    m_next = s_suspended;
    s_suspended = this;
    if (m_end)
        m_resume.start();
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
    m_resume.stop();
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
