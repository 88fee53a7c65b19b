// virtual-adapter: a pseudo-terminal that answers like the CAN adapter.
//
// The loop below only moves bytes between the pty master and the protocol engine. Points worth
// knowing:
//  - We keep our own descriptor on the slave open for the whole run. Without it the master
//    reports POLLHUP and reads fail with EIO at once whenever no host has the port open, and a
//    poll loop would spin. The host can still open the slave (even exclusively): TIOCEXCL only
//    refuses opens that come after it.
//  - Because our descriptor keeps the terminal alive, its exclusive flag outlives the host that
//    set it. A host that is killed with the port open never clears it, and every later open
//    would fail with EBUSY. So when a host closes the port and the flag is still set, we look
//    for a process that still has it open, and clear the flag if there is none. (inotify
//    merges identical events that follow each other, so opens and closes cannot simply be
//    counted.)
//  - The line is put in raw mode before anyone opens the slave. A host restores the termios it
//    found on every close, so it always restores raw mode; with echo or XON/XOFF left on we
//    would read our own replies back and lose 0x11/0x13.
//  - An inotify watch on the slave tells us when a host opens and closes it: block
//    announcements go out only while a host has the port, so none lands in a closed port
//    just as the next host opens it.
//  - A trace to replay is read through once before the pseudo-terminal is offered, so that a
//    bad file ends the program (status 2) before anyone connects; the replay streams it again.
//  - The master runs in packet mode, which tells us when the host flushes its queues (it does
//    so each time it opens the port). That marks the start of a new exchange: output we have
//    not written yet is dropped, as the host would have discarded it anyway.
#include "engine.h"
#include "options.h"
#include "replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// 10 bits per byte at 38400 baud.
constexpr std::chrono::nanoseconds kByteTime{1'000'000'000LL * 10 / 38400};

int fail(const char *what)
{
    std::fprintf(stderr, "virtual-adapter: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// Whether a process other than this one has `path` open, as far as /proc lets us see.
bool openElsewhere(const std::string &path)
{
    DIR *proc = opendir("/proc");
    if (!proc) {
        return true; // cannot tell: leave the port as it is
    }
    const std::string self = std::to_string(getpid());
    bool found = false;
    while (const dirent *process = readdir(proc)) {
        const std::string pid = process->d_name;
        if (found || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR *fds = opendir(fdDir.c_str());
        if (!fds) {
            continue;
        }
        while (const dirent *fd = readdir(fds)) {
            char target[256];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target);
            if (n > 0 && path.compare(0, std::string::npos, target, std::size_t(n)) == 0) {
                found = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    const auto parsed = va::parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!parsed) {
        std::fprintf(stderr, "virtual-adapter: %s\n", error.c_str());
        return 2;
    }
    const va::Options &opts = *parsed;
    if (opts.help) {
        std::fputs(va::usage().c_str(), stdout);
        return 0;
    }

    std::unique_ptr<va::Bus> bus;
    if (!opts.replayFile.empty()) {
        const char *path = opts.replayFile.c_str();
        va::TraceError traceError;
        const std::optional<va::TraceSummary> summary = va::checkTrace(opts.replayFile, traceError);
        if (!summary) {
            if (traceError.line > 0) {
                std::fprintf(stderr, "virtual-adapter: %s:%llu: %s\n", path,
                             static_cast<unsigned long long>(traceError.line),
                             traceError.message.c_str());
            } else {
                std::fprintf(stderr, "virtual-adapter: %s: %s\n", path, traceError.message.c_str());
            }
            return 2;
        }
        if (summary->skippedFd > 0 || summary->skippedErrorFrames > 0) {
            // A classic CAN adapter does not receive them.
            std::fprintf(stderr,
                         "virtual-adapter: %s: skipped %llu CAN FD frame(s) and %llu error "
                         "frame(s); replaying %llu classic CAN frames\n",
                         path, static_cast<unsigned long long>(summary->skippedFd),
                         static_cast<unsigned long long>(summary->skippedErrorFrames),
                         static_cast<unsigned long long>(summary->frames));
        }
        bus = std::make_unique<va::ReplayBus>(opts.replayFile, *summary, opts.replay);
    } else {
        bus = std::make_unique<va::SimulatedBus>(opts.config.frames, opts.config.changing);
    }

    FILE *received = nullptr;
    if (!opts.receivedLogFile.empty()) {
        received = std::fopen(opts.receivedLogFile.c_str(), "a");
        if (!received) {
            return fail(opts.receivedLogFile.c_str());
        }
    }
    FILE *log = nullptr;
    if (!opts.logFile.empty()) {
        log = std::fopen(opts.logFile.c_str(), "a");
        if (!log) {
            return fail(opts.logFile.c_str());
        }
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return fail("cannot create a pseudo-terminal");
    }
    const char *name = ptsname(master);
    if (!name) {
        return fail("ptsname");
    }
    const std::string slavePath = name;
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        return fail("cannot open the slave side");
    }
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) {
        return fail("tcgetattr");
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave, TCSANOW, &tio) != 0) {
        return fail("tcsetattr");
    }
    int packetMode = 1;
    if (ioctl(master, TIOCPKT, &packetMode) != 0) {
        return fail("TIOCPKT");
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return fail("sigprocmask");
    }
    const int sigfd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigfd < 0) {
        return fail("signalfd");
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    const Clock::time_point t0 = Clock::now();
    auto nowMs = [&] {
        return static_cast<va::Millis>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    };

    va::Engine engine(opts.config, std::move(bus), nowMs());
    // Opens and closes of the slave by hosts (ours came before the watch). Where the system
    // cannot watch the device, the engine announces whether a host has the port or not.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, slavePath.c_str(),
                                        IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
        engine.trackOpens();
    }
    std::deque<std::uint8_t> pending;  // replies not yet written to the master
    Clock::time_point holdUntil = t0;  // a slow adapter's reply waits until then
    Clock::time_point nextByteAt = t0; // pacing: when the next byte may go out
    std::uint8_t buf[4096];

    for (;;) {
        // Collect what the engine has to say.
        if (pending.empty()) {
            engine.tick(nowMs());
        }
        const bool replyStarts = pending.empty();
        for (const std::uint8_t b : engine.takeOutput()) {
            pending.push_back(b);
        }
        // The engine's log names the step of each reply: "<ms> <step> <hex bytes>".
        const std::vector<std::string> replies = engine.takeLog();
        if (replyStarts && !pending.empty() && opts.replyDelayMs > 0 &&
            (std::none_of(opts.delayedSteps.begin(), opts.delayedSteps.end(),
                          [](bool on) { return on; }) ||
             std::any_of(replies.begin(), replies.end(), [&](const std::string &line) {
                 const std::size_t from = line.find(' ') + 1;
                 const auto step = va::stepFromName(line.substr(from, line.find(' ', from) - from));
                 return step && opts.delayedSteps[static_cast<std::size_t>(*step)];
             }))) {
            holdUntil = Clock::now() + std::chrono::milliseconds(opts.replyDelayMs);
        }
        if (log) {
            for (const std::string &line : replies) {
                std::fprintf(log, "%s\n", line.c_str());
            }
            std::fflush(log);
        }

        // Write what is due.
        while (!pending.empty() && Clock::now() >= holdUntil) {
            std::size_t n = pending.size();
            if (opts.pace) {
                const Clock::time_point now = Clock::now();
                if (nextByteAt < now - kByteTime) {
                    nextByteAt = now - kByteTime; // idle time earns no credit
                }
                if (now < nextByteAt) {
                    break;
                }
                n = std::min<std::size_t>(
                    n, static_cast<std::size_t>((now - nextByteAt) / kByteTime) + 1);
            }
            n = std::min(n, sizeof buf);
            std::copy_n(pending.begin(), n, buf);
            const ssize_t written = write(master, buf, n);
            if (written <= 0) {
                break; // the slave's input queue is full (EAGAIN): wait for POLLOUT
            }
            pending.erase(pending.begin(), pending.begin() + written);
            nextByteAt += kByteTime * written;
            if (pending.empty()) {
                engine.outputSent(nowMs());
            }
        }
        if (engine.vanished() && pending.empty()) {
            break;
        }

        // Sleep until input, a signal, room for output, or the next timed event.
        int timeoutMs = -1;
        if (!pending.empty()) {
            timeoutMs = opts.pace ? 1 : -1;
            const Clock::time_point now = Clock::now();
            if (now < holdUntil) {
                timeoutMs = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(holdUntil - now).count());
            }
        } else if (const auto wake = engine.nextWake()) {
            const va::Millis now = nowMs();
            timeoutMs =
                *wake > now ? static_cast<int>(std::min<va::Millis>(*wake - now, 60000)) : 0;
        }
        pollfd fds[3] = {
            {master, static_cast<short>(POLLIN | POLLPRI | (pending.empty() ? 0 : POLLOUT)), 0},
            {sigfd, POLLIN, 0},
            {watch, POLLIN, 0},
        };
        if (poll(fds, watch >= 0 ? 3 : 2, timeoutMs) < 0 && errno != EINTR) {
            return fail("poll");
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        if (watch >= 0 && (fds[2].revents & POLLIN)) {
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(watch, events, sizeof events);
            bool closed = false;
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(events + at);
                if (e->mask & IN_OPEN) {
                    engine.hostOpened(nowMs());
                }
                if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    engine.hostClosed();
                    closed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            int exclusive = 0;
            if (closed && ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 &&
                !openElsewhere(slavePath)) {
                ioctl(slave, TIOCNXCL);
            }
        }
        if (fds[0].revents & (POLLIN | POLLPRI)) {
            const ssize_t got = read(master, buf, sizeof buf);
            if (got > 0) {
                if (buf[0] == TIOCPKT_DATA) {
                    if (received) {
                        std::fprintf(received, "%lld", static_cast<long long>(nowMs()));
                        for (ssize_t i = 1; i < got; ++i) {
                            std::fprintf(received, " %02X", buf[i]);
                        }
                        std::fprintf(received, "\n");
                        std::fflush(received);
                    }
                    engine.receive(std::span<const std::uint8_t>(buf + 1, buf + got), nowMs());
                } else if (buf[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
                    pending.clear();
                    engine.hostFlushed(nowMs());
                }
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return fail("read");
            }
        }
    }

    if (log) {
        for (const std::string &line : engine.takeLog()) {
            std::fprintf(log, "%s\n", line.c_str());
        }
        std::fclose(log);
    }
    if (received) {
        std::fclose(received);
    }
    if (watch >= 0) {
        close(watch);
    }
    close(master);
    close(slave);
    return 0;
}
