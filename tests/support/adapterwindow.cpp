#include "adapterwindow.h"

#include "runtoend.h"

#include <QTimer>

namespace {

// The system's port, with a hook on its next wait for input.
class WatchedPort final : public adapter::SerialPort
{
public:
    WatchedPort(std::unique_ptr<adapter::SerialPort> port, std::function<void()> &whileWaiting)
        : m_port(std::move(port)), m_whileWaiting(whileWaiting)
    {
    }
    void open(const QString &name) override { m_port->open(name); }
    void configure() override { m_port->configure(); }
    adapter::Task<> writeByte(quint8 byte) override { return m_port->writeByte(byte); }
    adapter::Task<bool> waitForInput(int ms) override
    {
        // Due at once, it runs at the first turn of the event loop after the wait has
        // suspended: before the wait's own time limit, whatever the load.
        if (m_whileWaiting)
            QTimer::singleShot(0, std::exchange(m_whileWaiting, nullptr));
        return m_port->waitForInput(ms);
    }
    adapter::Task<> read(quint8 *buffer, int n) override { return m_port->read(buffer, n); }
    void close() noexcept override { m_port->close(); }

private:
    std::unique_ptr<adapter::SerialPort> m_port;
    std::function<void()> &m_whileWaiting;
};

} // namespace

std::unique_ptr<adapter::SerialPort> AdapterWindow::Ports::createPort()
{
    ++made;
    if (whileWaiting)
        return std::make_unique<WatchedPort>(m_system.createPort(), whileWaiting);
    return m_system.createPort();
}

AdapterWindow::AdapterWindow() : form(ports, op) {}

bool AdapterWindow::start(const QStringList &options)
{
    if (!adapter.start(options))
        return false;
    ports.setPaths({adapter.path()});
    return true;
}

bool AdapterWindow::connect(const QStringList &options)
{
    if (!start(options))
        return false;
    connectTo({adapter.path()});
    return form.Edit1->text() == QLatin1String(" COM1");
}

void AdapterWindow::connectTo(const QStringList &paths)
{
    ports.setPaths(paths);
    form.Button1->click();
    settle(form);
}
