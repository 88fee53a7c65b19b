#include "qtserialport.h"

#include "portnames.h"
#include "wait.h"

#include <algorithm>

namespace adapter {

void QtSerialPort::fail(QSerialPort::SerialPortError code, const QString &description)
{
    const QString name = m_name;
    close();
    throw PortError(name, int(code), description);
}

void QtSerialPort::fail()
{
    fail(m_port.error(), m_port.errorString());
}

void QtSerialPort::open(const QString &name)
{
    m_name = name;
    const QString device = PortNames::device(name);
    if (device.isEmpty())
        fail(QSerialPort::DeviceNotFoundError, QStringLiteral("No such serial port"));
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite))
        fail();
    m_port.clear();
    // A pseudo-terminal or a USB bridge without modem lines refuses these.
    const auto modemLineOn = [this](bool ok) {
        if (!ok && m_port.error() != QSerialPort::UnsupportedOperationError)
            fail();
        m_port.clearError();
    };
    modemLineOn(m_port.setDataTerminalReady(true));
    modemLineOn(m_port.setRequestToSend(true));
}

void QtSerialPort::configure()
{
    if (!m_port.setBaudRate(QSerialPort::Baud38400) || !m_port.setDataBits(QSerialPort::Data8) ||
        !m_port.setParity(QSerialPort::NoParity) || !m_port.setStopBits(QSerialPort::OneStop) ||
        !m_port.setFlowControl(QSerialPort::NoFlowControl))
        fail();
}

Task<bool> QtSerialPort::waitUntil(int ms, std::function<bool()> ready)
{
    if (ready())
        co_return true;
    // The window goes on meanwhile: this exchange is suspended, not the event loop.
    Wait wait(ms);
    QObject context; // the connections below end with it
    const auto check = [&] {
        if (ready())
            wait.finish(Wait::End::Ready);
    };
    QObject::connect(&m_port, &QSerialPort::readyRead, &context, check);
    QObject::connect(&m_port, &QSerialPort::bytesWritten, &context, check);
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &context,
                     [&](QSerialPort::SerialPortError error) {
                         if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
                             wait.finish(Wait::End::LineError);
                     });
    switch (co_await wait) {
    case Wait::End::Ready:
        co_return true;
    case Wait::End::TimedOut:
        co_return ready();
    case Wait::End::LineError:
        break;
    }
    fail();
}

Task<> QtSerialPort::writeByte(quint8 byte)
{
    const char c = char(byte);
    if (m_port.write(&c, 1) != 1)
        fail();
    // A port that takes the byte at once needs no wait.
    m_port.flush();
    if (m_port.error() != QSerialPort::NoError)
        fail();
    if (!co_await waitUntil(ReadTimeoutMs, [this] { return m_port.bytesToWrite() == 0; }))
        fail(QSerialPort::TimeoutError,
             QStringLiteral("Write timed out after %1 ms").arg(ReadTimeoutMs));
}

Task<bool> QtSerialPort::waitForInput(int ms)
{
    co_return co_await waitUntil(ms, [this] { return m_port.bytesAvailable() > 0; });
}

Task<> QtSerialPort::read(quint8 *buffer, int n)
{
    // Whatever arrives goes into the buffer at once, so that it is there on every way out.
    int got = 0;
    const auto take = [this, buffer, n, &got] {
        const qint64 r = m_port.read(reinterpret_cast<char *>(buffer) + got, n - got);
        got += int(std::max<qint64>(r, 0));
        return got >= n;
    };
    if (!co_await waitUntil(ReadTimeoutMs, take))
        fail(QSerialPort::TimeoutError,
             QStringLiteral("Read timed out: %1 of %2 bytes arrived in %3 ms")
                 .arg(got)
                 .arg(n)
                 .arg(ReadTimeoutMs));
}

void QtSerialPort::close() noexcept
{
    if (m_port.isOpen()) {
        m_port.clear();
        m_port.setDataTerminalReady(false);
        m_port.setRequestToSend(false);
        m_port.close();
    }
    m_port.clearError();
}

} // namespace adapter
