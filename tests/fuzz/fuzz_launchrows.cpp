// The launch rows: every text a row's boxes can hold, read and packed.
//
// Input: text split at '\n' into fields (UTF-8). The first sixty fill the ten
// rows in the order number, identifier, RTR, length, data, period; missing
// ones are empty. Every field also goes through the single readings.

#include "fuzzsupport.h"

#include "launch/launchlist.h"
#include "launch/readback.h"
#include "text/readings.h"

using namespace launch;
using fuzzing::check;

namespace {

const QString HexChars = QStringLiteral("0123456789ABCDEF");

void checkReadings(const QString &text)
{
    const auto hex = readings::hexReading(text);
    if (hex) {
        check(readings::hexReading(readings::hexText(*hex, 8)) == hex, "hex reading round trip");
        check(readings::hexReading(QLatin1Char('$') + readings::hexText(*hex, 1)) == hex,
              "hex reading with $");
    }
    const auto dec = readings::decimalReading(text);
    if (dec)
        check(readings::decimalReading(QString::number(*dec)) == dec, "decimal reading round trip");

    // The throwing forms agree with the readings.
    try {
        const quint32 value = readings::hexValue(text);
        check(hex == value, "hexValue");
        check(byteValue(text) == quint8(value & 0xFF), "byteValue");
    } catch (const readings::ConversionError &) {
        check(!hex, "hexValue throws only for what hexReading refuses");
    }
    try {
        check(dec == readings::decimalValue(text), "decimalValue");
    } catch (const readings::ConversionError &) {
        check(!dec, "decimalValue throws only for what decimalReading refuses");
    }

    const QStringList words = wordList(text);
    for (const QString &w : words) {
        check(!w.isEmpty() && !w.contains(u' '), "a word holds no space");
        check(std::any_of(w.cbegin(), w.cend(), [](QChar c) { return HexChars.contains(c); }),
              "a word holds a hex digit");
    }
    try {
        const quint32 id = identifierValue(text);
        check(!words.isEmpty() && readings::hexReading(words.first()) == id, "identifierValue");
    } catch (const readings::ConversionError &) {
        check(words.isEmpty() || !readings::hexReading(words.first()), "identifierValue throws");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    const QStringList fields =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(u'\n');
    for (const QString &field : fields)
        checkReadings(field);

    std::array<RowTexts, Rows> rows;
    for (int k = 0; k < Rows; ++k) {
        const auto field = [&](int i) { return fields.value(k * 6 + i); };
        rows[size_t(k)] = {field(0), field(1), field(2), field(3), field(4), field(5)};
    }
    Build build;
    try {
        build = buildLaunchList(rows);
    } catch (...) {
        fuzzing::fail("buildLaunchList let an exception out: errors belong in Build::error");
    }

    check(build.listLength >= 0 && build.listLength <= LaunchBufferSize &&
              build.listLength % EntrySize == 0,
          "list length: whole entries inside the buffer");
    if (build.error)
        check(build.listLength == 0, "no list after an error");
    if (build.listLength > 0) {
        check(std::all_of(build.buffer.cbegin() + build.listLength, build.buffer.cend(),
                          [](quint8 b) { return b == 0; }),
              "nothing past the list");
        for (int at = 0; at < build.listLength; at += EntrySize) {
            const quint8 *e = build.buffer.data() + at;
            check((e[0] | e[1] | e[2] | e[3]) != 0, "no entry for identifier 0");
            check(e[5] <= 8 && std::all_of(e + 6 + e[5], e + 14, [](quint8 b) { return b == 0; }),
                  "data bytes of an entry");
        }
        check(readBackLines(build.buffer, build.listLength).size() == build.listLength / EntrySize,
              "each entry reads back as a line");
    }
    return 0;
}
