#pragma once

#include <QtGlobal>
#include <array>
#include <optional>

// A field of bits in a frame's data bytes, numbered as DBC files number them:
// bit i is bit i % 8 of data byte i / 8, bit 0 the least significant bit of
// byte 0. A little-endian field ("Intel", @1) starts at its least significant
// bit and runs upwards; a big-endian field ("Motorola", @0) starts at its most
// significant bit and runs down through each byte, then on at bit 7 of the
// next byte (the sawtooth numbering).
namespace capture {

enum class ByteOrder { LittleEndian, BigEndian };
enum class ValueType { Integer, Float32, Float64 };

struct BitField
{
    int startBit = 0;
    int length = 8;
    ByteOrder order = ByteOrder::LittleEndian;
    bool isSigned = false;
    ValueType type = ValueType::Integer;
    double factor = 1.0;
    double offset = 0.0;
};

// The data bytes the field reaches into (at least 1), or 0 when it does not lie
// within 8 bytes or its length is not 1 to 64 (32 and 64 for the float types).
int bytesNeeded(const BitField &field);

// The field's bits as an unsigned number, or nothing when the frame's `length`
// data bytes do not hold the whole field.
std::optional<quint64> rawBits(const BitField &field, const std::array<quint8, 8> &data,
                               int length);

// The bits of an integer field as a number: sign-extended from the field's
// length when it is signed, else as they are (above the signed range it wraps;
// the bits hold the value).
qint64 rawInteger(const BitField &field, quint64 bits);

// The raw value the bits stand for: unsigned, two's complement (sign-extended
// from the field's length), or the IEEE 754 number they hold.
double rawValue(const BitField &field, quint64 bits);
// factor * raw + offset.
double physicalValue(const BitField &field, quint64 bits);

} // namespace capture
