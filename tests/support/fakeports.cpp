#include "fakeports.h"

#include <QSerialPort>
#include <algorithm>
#include <utility>

namespace {

class FakePort final : public adapter::SerialPort
{
public:
    explicit FakePort(FakePorts &hub) : m_hub(hub) {}
    ~FakePort() override { close(); }

    void open(const QString &name) override
    {
        if (!m_hub.listed.contains(name) && !m_hub.replies.contains(name))
            throw adapter::PortError(name, QSerialPort::DeviceNotFoundError,
                                     QStringLiteral("No such serial port"));
        if (m_hub.held.contains(name))
            throw adapter::PortError(name, QSerialPort::PermissionError,
                                     QStringLiteral("The port is held by another program"),
                                     adapter::PortError::Held);
        if (m_hub.denied.contains(name))
            throw adapter::PortError(name, QSerialPort::PermissionError,
                                     QStringLiteral("Permission denied"));
        m_hub.sessions.append({name, {}, {}, false});
        m_session = int(m_hub.sessions.size()) - 1;
        const auto open = std::count_if(m_hub.sessions.cbegin(), m_hub.sessions.cend(),
                                        [](const FakePorts::Session &s) { return !s.closed; });
        m_hub.mostOpenAtOnce = std::max(m_hub.mostOpenAtOnce, int(open));
    }
    void configure() override {}
    adapter::Task<> writeByte(quint8 byte) override
    {
        session().written.append(char(byte));
        co_return;
    }

    adapter::Task<bool> waitForInput(int ms) override
    {
        co_await hold();
        if (const auto meanwhile = std::exchange(m_hub.whileWaiting, nullptr))
            meanwhile();
        session().waits << ms;
        if (!m_input.isEmpty())
            co_return true;
        auto &queue = m_hub.replies[session().port];
        const FakePorts::Reply reply = queue.isEmpty() ? FakePorts::silence() : queue.takeFirst();
        if (reply.kind == FakePorts::Reply::Vanish && reply.bytes.isEmpty())
            throw adapter::PortError(session().port, QSerialPort::ResourceError,
                                     QStringLiteral("Input/output error"));
        m_vanishing = reply.kind == FakePorts::Reply::Vanish;
        if (reply.kind == FakePorts::Reply::Silence || reply.bytes.isEmpty()) {
            m_hub.clockMs += ms;
            co_return false;
        }
        m_input = reply.bytes;
        co_return true;
    }

    adapter::Task<> read(quint8 *buffer, int n) override
    {
        co_await hold();
        const int got = int(std::min<qsizetype>(n, m_input.size()));
        std::copy(m_input.cbegin(), m_input.cbegin() + got, buffer);
        m_input.remove(0, got);
        if (got < n && m_vanishing)
            throw adapter::PortError(session().port, QSerialPort::ResourceError,
                                     QStringLiteral("Input/output error"));
        if (got < n) {
            m_hub.clockMs += ReadTimeoutMs;
            throw adapter::PortError(
                session().port, QSerialPort::TimeoutError,
                QStringLiteral("Read timed out: %1 of %2 bytes").arg(got).arg(n));
        }
    }

    void close() noexcept override
    {
        if (m_session >= 0)
            m_hub.sessions[m_session].closed = true;
        m_session = -1;
        m_input.clear();
    }

private:
    FakePorts::Session &session() { return m_hub.sessions[m_session]; }

    adapter::Task<> hold()
    {
        if (!m_hub.holdWaits)
            co_return;
        adapter::Wait wait;
        m_hub.pending = &wait;
        try {
            co_await wait;
        } catch (...) {
            m_hub.pending = nullptr;
            throw;
        }
        m_hub.pending = nullptr;
    }

    FakePorts &m_hub;
    int m_session = -1;
    QByteArray m_input;
    bool m_vanishing = false;
};

} // namespace

void FakePorts::resumeWait()
{
    if (adapter::Wait *wait = std::exchange(pending, nullptr))
        wait->finish(adapter::Wait::End::Ready);
}

std::unique_ptr<adapter::SerialPort> FakePorts::createPort()
{
    return std::make_unique<FakePort>(*this);
}

QByteArray FakePorts::writtenTo(const QString &port) const
{
    QByteArray all;
    for (const Session &s : sessions) {
        if (s.port == port)
            all += s.written;
    }
    return all;
}

bool FakePorts::allClosed() const
{
    return std::all_of(sessions.cbegin(), sessions.cend(),
                       [](const Session &s) { return s.closed; });
}
