#pragma once

#include "serialport.h"

#include <QByteArrayList>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <termios.h>

namespace adapter {

// A serial port on a Unix tty, spoken to through its descriptor: what
// QSerialPort does for an exchange, without the lock file it writes and
// syncs to disk at every open (this program opens the port for every poll).
// Other programs see the port as taken through its exclusive mode and an
// flock on it, and a port that another program holds (its lock file, its
// exclusive mode or an flock) is refused before anything touches it.
class TtyPort final : public SerialPort
{
public:
    ~TtyPort() override { close(); }

    void open(const QString &name) override;
    void configure() override;
    Task<> writeByte(quint8 byte) override;
    Task<bool> waitForInput(int ms) override;
    Task<> read(quint8 *buffer, int n) override;
    void close() noexcept override;

private:
    [[noreturn]] void fail(int code, const QString &description);
    [[noreturn]] void failErrno(int code, int error);
    // Refuses a port that another program holds (its lock file at the first of
    // `lockFiles` there is, its exclusive mode, an flock), and opens it for us.
    void claim(const QByteArray &device, const QByteArrayList &lockFiles);
    // Suspends until `ready` holds (true) or `ms` have passed (false); `ready`
    // is asked again whenever the descriptor can be read (or written).
    Task<bool> waitUntil(bool forWriting, int ms, std::function<bool()> ready);
    // Asks the line not to report input before `n` bytes are there, so that a
    // long reply wakes the program a few times only.
    void wakeAfter(int n);
    struct Waiting;
    QSocketNotifier &notifier(bool forWriting);
    void woken();

    QString m_name;
    int m_fd = -1;
    bool m_restore = false;    // m_saved holds the settings to put back on close
    bool m_modemLines = false; // DTR and RTS were raised at open
    termios m_saved{};
    termios m_settings{}; // the line's settings while the exchange has it
    int m_lineError = 0;  // errno of a failed read, for the port error
    std::unique_ptr<QSocketNotifier> m_notifiers[2]; // reading, writing: while the port is open
    const Waiting *m_waiting = nullptr;              // the wait under way
};

} // namespace adapter
