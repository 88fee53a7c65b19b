// The read-back of the launch list: readBackLines on its own, and the
// exchange of the "Return Data" button on scripted ports.
//
// Input: the size for readBackLines (a selector byte: 0 any 32-bit value,
// 1 one byte, 2 -20..300; then the value), the reply to the request (see
// consumeReply; three bytes expected), the body (its length expected from the
// third byte of that reply, up to 300) and, last, the bytes of the list
// readBackLines is given (up to 150; the rest zero).

#include "fuzzsupport.h"
#include "runtoend.h"

#include "launch/readback.h"

#include <memory>

using namespace launch;
using fuzzing::check;

namespace {

void checkLines(const LaunchBuffer &buffer, int size)
{
    const QStringList lines = readBackLines(buffer, size);
    const int entries = std::clamp(size, 0, LaunchBufferSize) / EntrySize;
    int expected = 0;
    for (int i = 0; i < entries; ++i) {
        if (buffer[size_t(i * EntrySize + 5)] <= 8)
            ++expected;
    }
    check(lines.size() == expected, "one line per whole entry of length up to 8");
    for (const QString &line : lines)
        check(line.startsWith(QStringLiteral("N ")), "frame line");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzing::FormHarness::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    fuzzing::Input in(data, size);
    int listSize = 0;
    switch (in.byte() % 3) {
    case 0:
        listSize = in.i32();
        break;
    case 1:
        listSize = in.byte();
        break;
    default:
        listSize = in.range(-20, 300);
        break;
    }
    const FakePorts::Reply head = fuzzing::consumeReply(in, 3, 8);
    const int bodySize = head.bytes.size() >= 3 ? quint8(head.bytes[2]) : 0;
    const FakePorts::Reply body = fuzzing::consumeReply(in, bodySize, 300);

    // readBackLines on a list of exactly the buffer's size on the heap.
    const auto buffer = std::make_unique<LaunchBuffer>();
    const std::vector<quint8> list = in.bytes(LaunchBufferSize);
    std::copy(list.cbegin(), list.cend(), buffer->begin());
    checkLines(*buffer, listSize);
    checkLines(*buffer, quint8(listSize));

    // The same through the window: the adapter announces S bytes (0..255).
    fuzzing::FormHarness &h = fuzzing::FormHarness::instance();
    h.reset();
    TForm1 &form = *h.form;
    h.script({head, body});
    const bool portError = h.run([&] { runToEnd(form.Button9Click(form.Button9)); });
    const int shown = fuzzing::FormHarness::lines(form.Memo7);
    check(shown <= Rows, "at most one line per launch row");
    if (!portError && shown > 0) {
        const adapter::ReadBackResult &read = form.session().readBackList();
        const int kept = std::min<int>(read.size, LaunchBufferSize);
        check(app::memoLines(form.Memo7) == readBackLines(read.list, kept),
              "the memo shows the list read back");
    }
    return 0;
}
