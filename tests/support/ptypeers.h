#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Peers on real pseudo-terminals for end-to-end tests.

// The virtual adapter, started with the given options; its slave path is
// known once start() returns true. Stopped (SIGTERM) on destruction.
class VirtualAdapter
{
public:
    explicit VirtualAdapter(const QString &program) : m_program(program) {}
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

// A pseudo-terminal nobody answers on: a port that stays silent.
class SilentPty
{
public:
    SilentPty();
    ~SilentPty();
    SilentPty(const SilentPty &) = delete;
    SilentPty &operator=(const SilentPty &) = delete;

    const QString &path() const { return m_path; }

private:
    int m_master = -1;
    QString m_path;
};
