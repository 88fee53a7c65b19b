// Digits of a number, shared by the command line and the trace reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace va {

// 0-9, a-f, A-F as their value; -1 for anything else.
inline int digitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The whole of `text` as a number in `base` (10 or 16), at most `max`.
inline std::optional<std::uint64_t> digitsValue(std::string_view text, int base, std::uint64_t max)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = digitValue(c);
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > max) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace va
