// Launch sets: any file read, and what opens written and read again; any read-back list as a set.
//
// Input: the text of a launch set (UTF-8). Its first 150 bytes are also taken
// as a list read back from the adapter, as long as the input.

#include "fuzzsupport.h"

#include "launch/launchset.h"

using namespace launch;
using fuzzing::check;

namespace {

QStringList texts(const std::array<RowTexts, Rows> &rows)
{
    QStringList out;
    for (const RowTexts &r : rows)
        out << r.number << r.identifier << r.rtr << r.length << r.data << r.period;
    return out;
}

// A set that opens launches every row as it stands, and writes back to itself.
void checkOpened(const LaunchSet &set)
{
    check(set.used >= 0 && set.used <= Rows, "rows used");
    for (int k = set.used; k < Rows; ++k) {
        const RowTexts &r = set.rows[size_t(k)];
        check(r.number == QLatin1String("0") && r.identifier.isEmpty() &&
                  r.period == QLatin1String("10"),
              "rows past the set are reset");
    }
    const Build build = buildLaunchList(set.rows);
    check(!build.error, "a set that opens builds");
    check(set.used == 0 || build.notices.isEmpty(), "a set that opens has no notices");
    check(build.listLength == set.used * EntrySize, "every row of the set is launched");

    QString error;
    const auto written = writeLaunchSet(set.rows, &error);
    check(written.has_value(), "a set that opens can be written");
    const auto again = readLaunchSet(*written, &error);
    check(again.has_value(), "a written set opens");
    check(again->used == set.used && texts(again->rows) == texts(set.rows),
          "a written set opens as it was");
    check(writeLaunchSet(again->rows, &error) == written, "writing is stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto set = readLaunchSet(text, &error);
    if (set) {
        check(error.isEmpty(), "no error for a set that opens");
        checkOpened(*set);
    } else {
        check(error.startsWith(QLatin1String("line ")), "an error names its line");
        const int line = error.mid(5, error.indexOf(u':') - 5).toInt();
        check(line >= 1 && line <= text.count(u'\n') + 1, "the line named is in the text");
    }

    LaunchBuffer buffer{};
    const int listSize = int(std::min<size_t>(size, LaunchBufferSize));
    std::copy_n(data, listSize, buffer.begin());
    QStringList leftOut;
    const auto fromAdapter = readLaunchSet(launchSetOfReadBack(buffer, listSize, &leftOut), &error);
    check(fromAdapter.has_value(), "a read-back list always opens");
    check(fromAdapter->used + leftOut.size() == listSize / EntrySize,
          "each whole entry is a row or left out");
    checkOpened(*fromAdapter);
    // The rows launch the entries that were kept, field for field.
    const Build build = buildLaunchList(fromAdapter->rows);
    int row = 0;
    for (int i = 0; i < listSize / EntrySize; ++i) {
        const quint8 *e = buffer.data() + i * EntrySize;
        const bool kept =
            (e[0] | e[1] | e[2] | e[3]) != 0 && e[5] <= 8 && e[14] >= 1 && e[14] <= 100;
        if (!kept)
            continue;
        const quint8 *b = build.buffer.data() + row++ * EntrySize;
        check(std::equal(e, e + 6 + e[5], b) && b[14] == e[14], "a kept entry launches again");
    }
    check(row == fromAdapter->used, "the entries kept are the rows");
    return 0;
}
