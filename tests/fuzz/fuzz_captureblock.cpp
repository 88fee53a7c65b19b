// Capture blocks: decodeBlock on its own against a model of the period state,
// and the whole capture poll of the window on scripted ports.
//
// Input: a first byte whose bit 0 picks the poll (1) or decodeBlock (0).
//
// decodeBlock: up to four blocks, each a flags byte (bit 0 29-bit, bit 1
// missing frames only, bit 2 a stop report before it, bits 3-4 how the size
// is given: 0 any 32-bit value, 1 two bytes, 2 -16..720, 3 a whole number of
// records), the size, the elapsed time (four bytes), a count byte n and
// 8*n bytes copied over the start of the buffer (the rest keeps the previous
// block's bytes, as the window's buffer does).
//
// Poll: up to four ticks, each a flags byte (bit 0 29-bit, bit 1 missing
// frames only), the elapsed time (four bytes), and two scripted replies (see
// consumeReply): the announcement and the block.

#include "fuzzsupport.h"
#include "runtoend.h"

#include "capture/captureblock.h"

#include <map>
#include <memory>

using namespace capture;
using fuzzing::check;

namespace {

// What the period columns and the missing-frames filter should show, per frame.
struct PeriodModel
{
    struct Frame
    {
        qint32 previous = 0;
        qint32 last = 0;
    };
    std::map<PeriodTracker::FrameKey, Frame> frames;
};

void decodeBlocks(fuzzing::Input &in)
{
    auto buffer = std::make_unique<CaptureBuffer>();
    PeriodTracker periods;
    PeriodModel model;
    const int blocks = 1 + in.byte() % 4;
    for (int b = 0; b < blocks; ++b) {
        const quint8 flags = in.byte();
        const IdMode mode = flags & 1 ? IdMode::Extended29 : IdMode::Standard11;
        const bool missingOnly = flags & 2;
        int announced = 0;
        switch ((flags >> 3) % 4) {
        case 0:
            announced = in.i32();
            break;
        case 1:
            announced = in.u16();
            break;
        case 2:
            announced = in.range(-16, 720);
            break;
        default:
            announced = recordSize(mode) * in.range(0, 60);
            break;
        }
        const qint32 elapsed = in.i32();
        const std::vector<quint8> bytes = in.bytes(size_t(in.byte()) * 8);
        std::copy_n(bytes.cbegin(), std::min<size_t>(bytes.size(), buffer->size()),
                    buffer->begin());

        const CaptureView view =
            decodeBlock(*buffer, announced, mode, periods, elapsed, missingOnly);

        const int size = recordSize(mode);
        const int count = recordCount(announced, mode);
        check(count >= 0 && 2 + count * size <= CaptureBufferSize, "records inside the buffer");
        check(count == (announced <= 0 ? 0 : std::min(announced, MaxRecordBytes) / size),
              "whole records of the announced size");
        for (const QStringList *column :
             {&view.numbers, &view.identifiers, &view.rtrs, &view.lengths, &view.periods})
            check(column->size() == count, "one line per record in each column");

        int lines = 0;
        for (int k = 1; k <= count; ++k) {
            const quint8 *r = buffer->data() + 2 + size * (k - 1);
            const int idBytes = identifierDigits(mode) / 2;
            const quint16 c = quint16(r[size - 2] << 8 | r[size - 1]);
            quint32 id = 0;
            for (int i = 0; i < idBytes; ++i)
                id = id << 8 | r[i];
            PeriodModel::Frame &frame =
                model.frames[PeriodTracker::key(mode == IdMode::Extended29, id, r[idBytes])];
            if (c > 0 && c <= PeriodTracker::OverflowCount)
                frame.last = elapsed / c;
            check(view.periods[k - 1] == QString::number(c == 0 ? 0 : frame.last),
                  "period of a record");
            check(view.numbers[k - 1] == QString::number(k), "record number");
            check(view.identifiers[k - 1].size() == identifierDigits(mode), "identifier width");
            if (r[idBytes + 1] <= 8 && (!missingOnly || frame.previous == c))
                ++lines;
            frame.previous = c;
        }
        check(view.data.size() == count, "a data line for each record");
        check(view.frameLines.size() == lines, "frame lines kept by the missing-frames filter");
    }
}

void poll(fuzzing::Input &in)
{
    fuzzing::FormHarness &h = fuzzing::FormHarness::instance();
    h.reset();
    TForm1 &form = *h.form;
    const int ticks = 1 + in.byte() % 4;
    for (int t = 0; t < ticks; ++t) {
        const quint8 flags = in.byte();
        form.CheckBox3->setChecked(flags & 1);
        form.CheckBox1->setChecked(flags & 2);
        form.session().setElapsedSearchMs(in.i32());
        const FakePorts::Reply announcement = fuzzing::consumeReply(in, 4, 16);
        int blockSize = 2;
        if (announcement.bytes.size() >= 4)
            blockSize += quint8(announcement.bytes[2]) * 256 + quint8(announcement.bytes[3]);
        h.script({announcement, fuzzing::consumeReply(in, blockSize, 70000)});

        h.run([&] { runToEnd(form.ReciveCount(form.Timer3)); });

        check(form.session().announcedSize() >= 0 && form.session().announcedSize() <= 0xFFFF,
              "announced size");
        for (const QPlainTextEdit *memo :
             {form.Memo1, form.Memo2, form.Memo3, form.Memo4, form.Memo5, form.Memo6, form.Memo7})
            check(fuzzing::FormHarness::lines(memo) <= 50, "at most 50 lines in a capture memo");
        const int records = fuzzing::FormHarness::lines(form.Memo2);
        for (const QPlainTextEdit *memo : {form.Memo3, form.Memo4, form.Memo5, form.Memo6})
            check(fuzzing::FormHarness::lines(memo) == records, "columns of equal length");
        check(fuzzing::FormHarness::lines(form.Memo1) <= records, "data column");
        check(fuzzing::FormHarness::lines(form.Memo7) <= records, "frame lines");
        h.ports.fake.replies.clear(); // what the tick did not take
    }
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
    if (in.byte() & 1)
        poll(in);
    else
        decodeBlocks(in);
    return 0;
}
