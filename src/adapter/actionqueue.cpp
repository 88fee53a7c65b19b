#include "actionqueue.h"

#include "link/serialport.h"
#include "link/wait.h"

#include <QTimer>

namespace adapter {

ActionQueue::ActionQueue(QObject *parent) : QObject(parent) {}

void ActionQueue::request(const void *source, Action action, Admit admit, Repeat repeat)
{
    if (m_ending)
        return;
    if (!busy() && !held()) {
        run(action);
        return;
    }
    for (Waiting &w : m_waiting) {
        if (source && w.source == source) {
            if (repeat == Repeat::Latest) {
                w.action = std::move(action);
                w.admit = std::move(admit);
            }
            return;
        }
    }
    m_waiting.append({source, std::move(action), std::move(admit)});
    if (m_waiting.size() == 1)
        Q_EMIT waitingChanged(true);
    scheduleNext();
}

void ActionQueue::requestPoll(Action action, Admit admit)
{
    // A tick that falls into an open error report must not stack reports.
    if (m_ending || held())
        return;
    if (busy()) {
        // One that falls into another action, or while actions wait for their
        // turn, becomes one poll after them, as the late tick of a blocked
        // program would.
        m_poll = std::move(action);
        m_pollAdmit = std::move(admit);
        m_pollDue = true;
        return;
    }
    m_pollDue = false;
    run(action);
}

void ActionQueue::hold()
{
    ++m_held;
}

void ActionQueue::release()
{
    if (m_held > 0 && --m_held == 0)
        scheduleNext();
}

void ActionQueue::end()
{
    if (m_ending)
        return;
    m_ending = true;
    m_pollDue = false;
    if (!m_waiting.isEmpty()) {
        m_waiting.clear();
        Q_EMIT waitingChanged(false);
    }
    // An action that waits for the adapter ends now, and closes its port.
    Wait::cancelAll();
}

void ActionQueue::run(const Action &action)
{
    m_running = true;
    adapter::start(action(), [this](std::exception_ptr error) { finished(error); });
}

void ActionQueue::finished(std::exception_ptr error)
{
    m_running = false;
    if (error && !m_ending) {
        try {
            std::rethrow_exception(error);
        } catch (const WaitCancelled &) {
            // The program is ending: nothing to report.
            error = nullptr;
        } catch (...) {
        }
    }
    if (error && !m_ending)
        Q_EMIT failed(error);
    scheduleNext();
}

void ActionQueue::scheduleNext()
{
    if (m_scheduled || m_running || m_ending || (m_waiting.isEmpty() && !m_pollDue))
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        next();
    });
}

void ActionQueue::next()
{
    // One action a turn, from the event loop; the next follows when it has ended.
    if (m_running || held() || m_ending)
        return;
    while (!m_waiting.isEmpty()) {
        const Waiting w = m_waiting.takeFirst();
        if (m_waiting.isEmpty())
            Q_EMIT waitingChanged(false);
        if (w.admit && !w.admit())
            continue;
        run(w.action);
        return;
    }
    if (m_pollDue) {
        m_pollDue = false;
        if (!m_pollAdmit || m_pollAdmit())
            run(m_poll);
    }
}

} // namespace adapter
