#pragma once

#include "link/serialport.h"
#include "link/wait.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>

// A scripted stand-in for the serial ports. Each wait for input of an
// exchange takes the next scripted reply of that port (a reply may hold more
// or fewer bytes than the read that follows). What the host wrote, how long it
// waited and whether every port was closed are recorded per opening.
class FakePorts : public adapter::PortProvider
{
public:
    struct Reply
    {
        enum Kind { Bytes, Silence, Vanish } kind = Bytes;
        QByteArray bytes;
    };
    static Reply bytes(const QByteArray &b) { return {Reply::Bytes, b}; }
    static Reply hex(const char *text) { return {Reply::Bytes, QByteArray::fromHex(text)}; }
    static Reply silence() { return {Reply::Silence, {}}; }
    // The device disappears: after `sent` bytes (none: at once), the wait or
    // the read fails with a port error.
    static Reply vanish(const QByteArray &sent = {}) { return {Reply::Vanish, sent}; }

    struct Session
    {
        QString port;
        QByteArray written;
        QList<int> waits;
        bool closed = false;
    };

    QStringList listed;                     // port names, in the platform's order
    QHash<QString, QList<Reply>> replies;   // per port
    QSet<QString> held;                     // ports another program holds
    QSet<QString> denied;                   // ports the user may not open
    QHash<QString, adapter::PortInfo> info; // per port; unknown ports have no details
    QList<Session> sessions;
    int mostOpenAtOnce = 0; // more than 1: two exchanges overlapped
    qint64 clockMs = 0;     // waits that expired and reads that timed out
    // Runs once, at the next wait for input, for what the event loop would
    // handle while the exchange waits: a click, a tick.
    std::function<void()> whileWaiting;
    // When set, every wait for input and every read suspends its exchange
    // until resumeWait(), as a slow adapter would, and the event loop runs on.
    bool holdWaits = false;
    bool waiting() const { return pending != nullptr; }
    void resumeWait();
    adapter::Wait *pending = nullptr;

    void script(const QString &port, const QList<Reply> &r) { replies[port] += r; }
    QString portListText() override { return listed.join(u','); }
    std::unique_ptr<adapter::SerialPort> createPort() override;
    adapter::PortInfo portInfo(const QString &name) override { return info.value(name); }

    // Everything written on all openings of `port`, in order.
    QByteArray writtenTo(const QString &port) const;
    bool allClosed() const;
};
