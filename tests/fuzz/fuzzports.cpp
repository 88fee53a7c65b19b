#include "fuzzports.h"

namespace fuzzing {

namespace {

class CheckedPort final : public adapter::SerialPort
{
public:
    CheckedPort(const CheckedPorts &owner, std::unique_ptr<adapter::SerialPort> port)
        : m_owner(owner), m_port(std::move(port))
    {
    }

    void open(const QString &name) override { m_port->open(name); }
    void configure() override { m_port->configure(); }
    adapter::Task<> writeByte(quint8 byte) override { return m_port->writeByte(byte); }
    adapter::Task<bool> waitForInput(int ms) override { return m_port->waitForInput(ms); }
    adapter::Task<> read(quint8 *buffer, int n) override
    {
        m_owner.checkRead(buffer, n);
        return m_port->read(buffer, n);
    }
    void close() noexcept override { m_port->close(); }

private:
    const CheckedPorts &m_owner;
    std::unique_ptr<adapter::SerialPort> m_port;
};

} // namespace

std::unique_ptr<adapter::SerialPort> CheckedPorts::createPort()
{
    return std::make_unique<CheckedPort>(*this, fake.createPort());
}

void CheckedPorts::checkRead(const quint8 *buffer, int n) const
{
    check(n >= 0, "read of a negative byte count");
    const auto *first = static_cast<const quint8 *>(guarded);
    if (buffer < first || buffer >= first + guardedSize)
        return; // elsewhere: AddressSanitizer watches it
    for (const Region &r : regions) {
        if (buffer >= r.begin && buffer < r.begin + r.size) {
            if (buffer + n > r.begin + r.size) {
                std::fprintf(stderr,
                             "==fuzz== read of %d bytes at offset %lld of %s (%lld bytes)\n", n,
                             static_cast<long long>(buffer - r.begin), r.name,
                             static_cast<long long>(r.size));
                fail("read past the end of a buffer of the guarded object");
            }
            return;
        }
    }
    fail("read into the guarded object outside its buffers");
}

FakePorts::Reply consumeReply(Input &in, int expected, int maxLength)
{
    const quint8 kind = in.byte();
    switch (kind % 8) {
    case 0:
        return FakePorts::silence();
    case 1:
        return FakePorts::vanish();
    default:
        break;
    }
    int length = 0;
    switch ((kind >> 3) % 4) {
    case 0:
    case 1:
        length = std::max(expected, 0);
        break;
    case 2:
        length = in.byte() % 9;
        break;
    default:
        length = int((quint32(in.u16()) << 8 | in.byte()) % quint32(maxLength + 1));
        break;
    }
    const std::vector<quint8> given = in.bytes(size_t(length));
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length && !given.empty(); ++i)
        bytes[i] = char(given[size_t(i) % given.size()]);
    return FakePorts::bytes(bytes);
}

} // namespace fuzzing
