#pragma once

#include "testpaths.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// Peers on real pseudo-terminals for end-to-end tests.

// The virtual adapter, started with the given options; its slave path is
// known once start() returns true. Stopped (SIGTERM) on destruction.
class VirtualAdapter
{
public:
    // The program built with the tests, unless another is named.
    explicit VirtualAdapter(const QString &program = testpaths::virtualAdapter())
        : m_program(program)
    {
    }
    ~VirtualAdapter() { stop(); }

    bool start(const QStringList &options = {});
    void stop();
    const QString &path() const { return m_path; }
    QProcess &process() { return m_process; }

private:
    QString m_program;
    QProcess m_process;
    QString m_path;
};

// Every byte the virtual adapter received, in order, from its --log-received file.
QByteArray receivedBytes(const QString &logPath);

// A pseudo-terminal nobody answers on: a port that stays silent.
class SilentPty
{
public:
    SilentPty();
    ~SilentPty();
    SilentPty(const SilentPty &) = delete;
    SilentPty &operator=(const SilentPty &) = delete;

    const QString &path() const { return m_path; }
    // The far end of the line: bytes written here arrive at the port.
    int master() const { return m_master; }

private:
    int m_master = -1;
    QString m_path;
};

// Another program that holds a port. It has the port once it prints "held",
// and lets go when its standard input closes (release(), or destruction).
class PortHolder
{
public:
    PortHolder(const QString &program, const QStringList &arguments);
    ~PortHolder() { release(); }
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    // Waits until the port is held; false if the program failed.
    bool held();
    void release();

private:
    QProcess m_process;
};
