// One capture record in both layouts, and the text forms of a frame.
//
// Input: 16 record bytes (the 11-bit layout takes the first 14), then the
// identifier digits (one byte, as a signed value), the frame number and the
// period (four bytes each).

#include "fuzzsupport.h"

#include "capture/framerecord.h"
#include "text/readings.h"

#include <memory>

using namespace capture;
using fuzzing::check;

namespace {

void checkRecord(const std::vector<quint8> &record, IdMode mode)
{
    // A heap copy of exactly one record: reading past it is an ASan report.
    const int size = recordSize(mode);
    const auto bytes = std::make_unique<quint8[]>(size_t(size));
    std::copy_n(record.cbegin(), size, bytes.get());
    const FrameRecord r = decodeRecord(bytes.get(), mode);

    const int idBytes = mode == IdMode::Extended29 ? 4 : 2;
    quint32 identifier = 0;
    for (int i = 0; i < idBytes; ++i)
        identifier = identifier << 8 | record[size_t(i)];
    check(r.identifier == identifier, "identifier bytes");
    check(r.rtr == record[size_t(idBytes)] && r.length == record[size_t(idBytes) + 1],
          "RTR and length bytes");
    check(std::equal(r.data.cbegin(), r.data.cend(), record.cbegin() + idBytes + 2), "data bytes");
    check(r.count == (record[size_t(size) - 2] << 8 | record[size_t(size) - 1]), "count bytes");

    const QString id = identifierText(r.identifier, identifierDigits(mode));
    check(id.size() == identifierDigits(mode), "identifier width");
    check(readings::hexReading(id) == r.identifier, "identifier text reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    fuzzing::Input in(data, size);
    std::vector<quint8> record = in.bytes(16);
    record.resize(16);
    const int digits = qint8(in.byte());
    const qint32 number = in.i32();
    const qint32 period = in.i32();

    checkRecord(record, IdMode::Standard11);
    checkRecord(record, IdMode::Extended29);

    for (const quint8 b : record) {
        const QString pair = hexPair(b);
        check(pair.size() == 2 && readings::hexReading(pair) == b && pair == pair.toUpper(),
              "hexPair");
    }

    const FrameRecord r = decodeRecord(record.data(), IdMode::Extended29);
    // Any width: a positive one pads on the left, a negative one on the right.
    const QString id = identifierText(r.identifier, digits);
    const QString plain = identifierText(r.identifier, 0);
    check(id.size() == std::max<qsizetype>(plain.size(), std::abs(digits)), "identifier padding");
    if (digits >= 0)
        check(readings::hexReading(id) == r.identifier, "padded identifier reads back");

    for (const quint8 length : {r.length, quint8(r.length % 9)}) {
        const auto text = dataText(length, r.data);
        const auto line = frameLine(number, id, r.rtr, length, r.data, period);
        check(text.has_value() == (length <= 8) && line.has_value() == (length <= 8),
              "lengths above 8 give no text");
        if (!text)
            continue;
        check(text->size() == (length == 0 ? 2 : 4 * length - 2), "data text width");
        const QStringList words = text->split(QStringLiteral("  "), Qt::SkipEmptyParts);
        check(words.size() == length, "one pair per data byte");
        for (int i = 0; i < length; ++i)
            check(words[i] == hexPair(r.data[size_t(i)]), "data pair");
        const QString head = QStringLiteral("N %1    %2    %3    %4")
                                 .arg(number)
                                 .arg(id, hexPair(r.rtr), hexPair(length));
        check(line->startsWith(head), "frame line head");
        check(line->endsWith(QStringLiteral("        ") + QString::number(period)),
              "frame line period");
        if (length > 0)
            check(line->contains(*text), "frame line data");
    }
    return 0;
}
