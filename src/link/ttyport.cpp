#include "ttyport.h"

#include "lockfile.h"
#include "portnames.h"
#include "wait.h"

#include <QList>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace adapter {

namespace {

// The ports an exchange has changed, so that a program that exits without
// unwinding (its display gone: the toolkit calls exit()) still puts them back.
QList<TtyPort *> &changedPorts()
{
    static QList<TtyPort *> ports;
    return ports;
}

void restoreChangedPorts()
{
    const QList<TtyPort *> ports = changedPorts();
    for (TtyPort *port : ports)
        port->close();
}

// Sets the line at once. glibc's tcsetattr() on Linux reads the settings back around
// setting them (three calls where the line needs one); where its termios starts as the
// kernel's does, the settings go to the line directly.
int setLine(int fd, const termios &settings)
{
#if defined(__linux__) && defined(__GLIBC__) && defined(TCSETS) &&                                 \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__))
    return ::ioctl(fd, TCSETS, &settings);
#else
    return ::tcsetattr(fd, TCSANOW, &settings);
#endif
}

} // namespace

void TtyPort::fail(int code, const QString &description)
{
    const QString name = m_name;
    close();
    throw PortError(name, code, description);
}

void TtyPort::failErrno(int code, int error)
{
    fail(code, QString::fromLocal8Bit(std::strerror(error)));
}

void TtyPort::open(const QString &name)
{
    m_name = name;
    // The device and its lock file's places were looked up when the ports were listed.
    const PortNames::Opening port = PortNames::opening(name);
    if (port.device.isEmpty())
        fail(QSerialPort::DeviceNotFoundError, QStringLiteral("No such serial port"));
    claim(port.device, port.lockFiles);
    // Ours alone while the exchange lasts (root is not kept out by this).
    ::ioctl(m_fd, TIOCEXCL);
    if (::tcgetattr(m_fd, &m_saved) != 0)
        failErrno(QSerialPort::OpenError, errno);
    m_settings = m_saved;
    m_restore = true;
    // The list is made first, so that it is still there when exit() runs the handler.
    changedPorts().append(this);
    static const bool restoredAtExit = std::atexit(restoreChangedPorts) == 0;
    Q_UNUSED(restoredAtExit);
    // Whatever was received or queued before is not part of this exchange.
    ::tcflush(m_fd, TCIOFLUSH);
    // A pseudo-terminal or a USB bridge without modem lines refuses these.
    int lines = TIOCM_DTR | TIOCM_RTS;
    m_modemLines = ::ioctl(m_fd, TIOCMBIS, &lines) == 0;
    if (!m_modemLines && errno != ENOTTY && errno != EINVAL && errno != ENOTSUP &&
        errno != 515 /* ENOIOCTLCMD */)
        failErrno(QSerialPort::UnsupportedOperationError, errno);
}

void TtyPort::claim(const QByteArray &device, const QByteArrayList &lockFiles)
{
    // Every sign of a holder is read before anything changes the port: the lock
    // file, then, on a descriptor that sets nothing (and whose open changes nothing
    // while the holder has the port open), the exclusive mode, which does not stop
    // root from opening, and an flock.
    const auto held = [this](const QString &how) {
        const QString name = m_name;
        close();
        throw PortError(name, QSerialPort::PermissionError,
                        QStringLiteral("The port is held by another program (%1)").arg(how),
                        PortError::Held);
    };
    if (const qint64 pid = lockFileHolder(lockFiles))
        held(QStringLiteral("lock file of process %1").arg(pid));

    m_fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        if (error == EBUSY)
            held(QStringLiteral("exclusive mode"));
        if (error == EACCES || error == EPERM)
            failErrno(QSerialPort::PermissionError, error);
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            failErrno(QSerialPort::DeviceNotFoundError, error);
        failErrno(QSerialPort::OpenError, error);
    }
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        held(QStringLiteral("exclusive mode"));
#endif
    // The lock stays until close(), so that two instances of this tool, and
    // programs that honour flock, keep out of each other's exchanges.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        held(QStringLiteral("flock"));
}

void TtyPort::configure()
{
    // 38400 baud, 8 data bits, no parity, one stop bit, no flow control, raw.
    termios &tio = m_settings;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B38400) != 0 || ::cfsetospeed(&tio, B38400) != 0 ||
        setLine(m_fd, tio) != 0)
        failErrno(QSerialPort::UnsupportedOperationError, errno);
}

// The wait under way: what the port's notifier, on waking, asks and tells.
struct TtyPort::Waiting
{
    Wait &wait;
    const std::function<bool()> &ready;
    bool forWriting;
};

QSocketNotifier &TtyPort::notifier(bool forWriting)
{
    std::unique_ptr<QSocketNotifier> &n = m_notifiers[forWriting ? 1 : 0];
    if (!n) {
        // Made switched off: each switch is a change of the event loop's descriptors.
        n = std::make_unique<QSocketNotifier>(forWriting ? QSocketNotifier::Write
                                                         : QSocketNotifier::Read);
        n->setSocket(qintptr(m_fd));
        QObject::connect(n.get(), &QSocketNotifier::activated, n.get(), [this] { woken(); });
    }
    return *n;
}

void TtyPort::woken()
{
    if (!m_waiting)
        return;
    const Waiting &w = *m_waiting;
    QSocketNotifier &n = *m_notifiers[w.forWriting ? 1 : 0];
    if (w.ready()) {
        n.setEnabled(false);
        w.wait.finish(Wait::End::Ready);
        return;
    }
    // Woken with nothing to take: the line has gone (a hang-up or an error).
    pollfd p{m_fd, short(w.forWriting ? POLLOUT : POLLIN), 0};
    if (m_lineError || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
        n.setEnabled(false);
        w.wait.finish(Wait::End::LineError);
    }
}

Task<bool> TtyPort::waitUntil(bool forWriting, int ms, std::function<bool()> ready)
{
    if (ready())
        co_return true;
    if (m_lineError)
        failErrno(QSerialPort::ResourceError, m_lineError);
    // The window goes on meanwhile: this exchange is suspended, not the event loop.
    // The descriptor's notifier is made once while the port is open and only
    // switched on for the waits.
    Wait wait(ms);
    Waiting waiting{wait, ready, forWriting};
    notifier(forWriting).setEnabled(true);
    m_waiting = &waiting;
    const auto done = qScopeGuard([this, forWriting] {
        m_waiting = nullptr;
        if (const std::unique_ptr<QSocketNotifier> &n = m_notifiers[forWriting ? 1 : 0])
            n->setEnabled(false);
    });
    switch (co_await wait) {
    case Wait::End::Ready:
        co_return true;
    case Wait::End::TimedOut:
        co_return ready();
    case Wait::End::LineError:
        break;
    }
    failErrno(QSerialPort::ResourceError, m_lineError ? m_lineError : EIO);
}

void TtyPort::wakeAfter(int n)
{
    // With no inter-byte timer, a tty reports itself readable only once VMIN
    // bytes are waiting; reads stay non-blocking and take whatever is there. The
    // line's settings are the ones this exchange made (configure()), so only a
    // change is passed on.
    const auto vmin = cc_t(std::clamp(n, 1, 255));
    if (m_fd < 0 || m_settings.c_cc[VMIN] == vmin)
        return;
    m_settings.c_cc[VMIN] = vmin;
    setLine(m_fd, m_settings);
}

Task<> TtyPort::writeByte(quint8 byte)
{
    const char c = char(byte);
    int error = 0;
    const auto sent = [&] {
        const ssize_t r = ::write(m_fd, &c, 1);
        if (r == 1)
            return true;
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            error = errno;
        return error != 0;
    };
    // A port that takes the byte at once needs no wait.
    if (!co_await waitUntil(true, ReadTimeoutMs, sent))
        fail(QSerialPort::TimeoutError,
             QStringLiteral("Write timed out after %1 ms").arg(ReadTimeoutMs));
    if (error)
        failErrno(QSerialPort::WriteError, error);
}

Task<bool> TtyPort::waitForInput(int ms)
{
    wakeAfter(1);
    co_return co_await waitUntil(false, ms, [this] {
        int waiting = 0;
        return ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0;
    });
}

Task<> TtyPort::read(quint8 *buffer, int n)
{
    // Whatever arrives goes into the buffer at once, so that it is there on every way out.
    int got = 0;
    const auto take = [this, buffer, n, &got] {
        while (got < n) {
            const ssize_t r = ::read(m_fd, buffer + got, size_t(n - got));
            if (r > 0) {
                got += int(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno != EAGAIN)
                m_lineError = errno;
            break;
        }
        if (got >= n)
            return true;
        wakeAfter(n - got);
        return false;
    };
    // VMIN stays as the read left it: the next wait for input sets it again, and
    // close() puts the line's own settings back.
    const bool complete = co_await waitUntil(false, ReadTimeoutMs, take);
    if (!complete)
        fail(QSerialPort::TimeoutError,
             QStringLiteral("Read timed out: %1 of %2 bytes arrived in %3 ms")
                 .arg(got)
                 .arg(n)
                 .arg(ReadTimeoutMs));
}

void TtyPort::close() noexcept
{
    if (m_fd < 0)
        return;
    if (m_restore) {
        ::tcflush(m_fd, TCIOFLUSH);
        // A port that refused the modem lines at open has none to clear.
        if (m_modemLines) {
            int lines = TIOCM_DTR | TIOCM_RTS;
            ::ioctl(m_fd, TIOCMBIC, &lines);
        }
        setLine(m_fd, m_saved);
        ::ioctl(m_fd, TIOCNXCL);
        changedPorts().removeOne(this);
    }
    // The notifiers go before their descriptor does.
    m_waiting = nullptr;
    m_notifiers[0].reset();
    m_notifiers[1].reset();
    ::close(m_fd); // releases the flock
    m_fd = -1;
    m_restore = false;
    m_modemLines = false;
    m_lineError = 0;
}

} // namespace adapter
