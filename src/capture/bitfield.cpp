#include "bitfield.h"

#include <bit>

namespace capture {

namespace {

// Where the field's most significant bit lies when the eight data bytes are
// read as one big-endian number: 0 is bit 7 of byte 0.
int bigEndianPosition(int startBit)
{
    return (startBit / 8) * 8 + (7 - startBit % 8);
}

bool lengthFits(const BitField &field)
{
    switch (field.type) {
    case ValueType::Float32:
        return field.length == 32;
    case ValueType::Float64:
        return field.length == 64;
    case ValueType::Integer:
        break;
    }
    return field.length >= 1 && field.length <= 64;
}

quint64 lowBits(int length)
{
    return length >= 64 ? ~quint64(0) : (quint64(1) << length) - 1;
}

} // namespace

int bytesNeeded(const BitField &field)
{
    if (!lengthFits(field) || field.startBit < 0 || field.startBit > 63)
        return 0;
    const int end = field.order == ByteOrder::LittleEndian
                        ? field.startBit + field.length
                        : bigEndianPosition(field.startBit) + field.length;
    return end > 64 ? 0 : (end + 7) / 8;
}

std::optional<quint64> rawBits(const BitField &field, const std::array<quint8, 8> &data, int length)
{
    const int needed = bytesNeeded(field);
    if (needed == 0 || needed > length)
        return std::nullopt;
    quint64 word = 0;
    if (field.order == ByteOrder::LittleEndian) {
        for (int i = 7; i >= 0; --i)
            word = (word << 8) | data[size_t(i)];
        return (word >> field.startBit) & lowBits(field.length);
    }
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | data[size_t(i)];
    const int shift = 64 - bigEndianPosition(field.startBit) - field.length;
    return (word >> shift) & lowBits(field.length);
}

double rawValue(const BitField &field, quint64 bits)
{
    switch (field.type) {
    case ValueType::Float32:
        return double(std::bit_cast<float>(quint32(bits)));
    case ValueType::Float64:
        return std::bit_cast<double>(bits);
    case ValueType::Integer:
        break;
    }
    return field.isSigned ? double(rawInteger(field, bits)) : double(bits);
}

qint64 rawInteger(const BitField &field, quint64 bits)
{
    if (field.isSigned && field.length < 64 && (bits >> (field.length - 1)) & 1)
        bits |= ~lowBits(field.length);
    return qint64(bits);
}

double physicalValue(const BitField &field, quint64 bits)
{
    return rawValue(field, bits) * field.factor + field.offset;
}

} // namespace capture
