#pragma once

// What the fuzz targets share without a window: the input reader, scripted
// ports whose reads are checked against the buffers they fill, and scripted
// replies taken from the input.

#include "fakeports.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzing {

// Reads a fuzz input front to back, so that seeds can be written by hand:
// integers are big-endian, and an input that runs out reads as zeros.
class Input
{
public:
    Input(const quint8 *data, size_t size) : m_data(data), m_size(size) {}

    size_t remaining() const { return m_size - m_at; }
    quint8 byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    quint16 u16() { return quint16(byte() << 8 | byte()); }
    quint32 u32() { return quint32(u16()) << 16 | u16(); }
    qint32 i32() { return qint32(u32()); }
    // A value in [lo, hi], from two bytes.
    int range(int lo, int hi) { return lo + int(u16() % quint32(hi - lo + 1)); }
    // Up to n bytes, fewer when the input ends.
    std::vector<quint8> bytes(size_t n)
    {
        n = std::min(n, remaining());
        std::vector<quint8> b(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return b;
    }

private:
    const quint8 *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// FakePorts, with every read checked against the buffers of one object (the
// session): a read that lands inside it must stay inside the one buffer it
// starts in. AddressSanitizer cannot see such an overrun, since the bytes past
// a buffer still belong to the same object.
class CheckedPorts : public adapter::PortProvider
{
public:
    struct Region
    {
        const quint8 *begin;
        qsizetype size;
        const char *name;
    };

    FakePorts fake;
    const void *guarded = nullptr;
    qsizetype guardedSize = 0;
    std::vector<Region> regions;

    QString portListText() override { return fake.portListText(); }
    std::unique_ptr<adapter::SerialPort> createPort() override;
    void checkRead(const quint8 *buffer, int n) const;
};

// One scripted reply from the input: a kind byte, then what it needs.
// Kind % 8: 0 silence, 1 the device vanishes, else bytes. For bytes,
// (kind >> 3) % 4 gives the length: 0 and 1 `expected` (what the handler is
// about to read), 2 one more byte's value % 9, 3 three more bytes' value modulo
// maxLength + 1. The reply's bytes follow; those the input does not supply
// repeat the ones it did (or are zero).
FakePorts::Reply consumeReply(Input &in, int expected, int maxLength);

} // namespace fuzzing
