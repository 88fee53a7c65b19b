#pragma once

#include "link/task.h"

#include <QList>
#include <QObject>
#include <exception>
#include <functional>

namespace adapter {

// The one way in for every action that needs the adapter, whichever face or
// control starts it: it runs at once when nothing runs or waits, otherwise it
// waits its turn behind the others and runs in order, one at a time, each from
// the event loop once the one before has ended.
//
// A request names what it stands for (`source`: a button, a check box, a
// timer). While an action from that source already waits, a further request
// from it adds nothing; with `Latest` it replaces the waiting one's action in
// place, so that a check box clicked again and again waits once, with the
// state last chosen. An action may be given a test that runs at its turn
// (`admit`): false drops it, e.g. for a control disabled meanwhile.
//
// A poll is apart: a tick that finds the adapter busy runs once after the
// queue, if its `admit` still holds then.
//
// end() drops what waits and ends the action under way at its next wait,
// which closes its port; nothing starts afterwards.
class ActionQueue : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<Task<>()>;
    using Admit = std::function<bool()>;
    enum class Repeat { Ignore, Latest };

    explicit ActionQueue(QObject *parent = nullptr);

    void request(const void *source, Action action, Admit admit = {},
                 Repeat repeat = Repeat::Ignore);
    void requestPoll(Action action, Admit admit = {});

    // While held (an error report is open), nothing starts; polls that fall
    // due are dropped rather than stacked.
    void hold();
    void release();
    bool held() const { return m_held > 0; }

    void end();
    bool ending() const { return m_ending; }

    bool running() const { return m_running; }
    // True while an action runs or waits for its turn.
    bool busy() const { return m_running || !m_waiting.isEmpty(); }
    qsizetype waiting() const { return m_waiting.size(); }

Q_SIGNALS:
    // An action ended by an error (not by the program ending).
    void failed(std::exception_ptr error);
    // Something waits for its turn, or nothing does any more.
    void waitingChanged(bool waiting);

private:
    struct Waiting
    {
        const void *source;
        Action action;
        Admit admit;
    };
    void run(const Action &action);
    void finished(std::exception_ptr error);
    void next();
    void scheduleNext();

    QList<Waiting> m_waiting;
    Action m_poll;
    Admit m_pollAdmit;
    bool m_pollDue = false;
    bool m_running = false;
    bool m_ending = false;
    bool m_scheduled = false;
    int m_held = 0;
};

} // namespace adapter
