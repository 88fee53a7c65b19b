#include "endingsignals.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace adapter {

#ifdef Q_OS_UNIX

namespace {

int signalPipe[2] = {-1, -1};
// Ending signals received so far; only the signal handler changes it.
volatile std::sig_atomic_t received = 0;

extern "C" void forwardSignal(int signal)
{
    const int saved = errno;
    received = received + 1;
    if (received >= SignalsThatEndAtOnce) {
        // The ending hangs: the signal's own action ends the process now.
        // Blocked until the handler returns, then the default action ends it.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    const char byte = char(signal);
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // Nothing else is safe to do in a signal handler.
    }
    errno = saved;
}

} // namespace

void onEndingSignals(QObject *context, std::function<void(int signal)> end)
{
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [end, ending = false]() mutable {
                         char byte = 0;
                         // Every byte is read; only the first signal starts the ending.
                         if (::read(signalPipe[0], &byte, 1) == 1 && !ending) {
                             ending = true;
                             end(int(byte));
                         }
                     });
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    // One handler at a time: the count is never updated by two at once.
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

#else

void onEndingSignals(QObject *, std::function<void(int)>) {}

#endif

} // namespace adapter
