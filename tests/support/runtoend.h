#pragma once

#include "link/task.h"

#include <QCoreApplication>
#include <exception>

// Runs a handler's task to its end, as a caller of the old blocking handlers
// did: the event loop turns while it waits for the adapter, and whatever
// escaped the task is thrown here.
inline void runToEnd(adapter::Task<> task)
{
    bool done = false;
    std::exception_ptr error;
    adapter::start(std::move(task), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
}

// Turns the event loop until the window has no action under way or waiting
// for its turn: what a click leaves running over a real port.
template <typename Form> void settle(const Form &form)
{
    while (form.portBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
