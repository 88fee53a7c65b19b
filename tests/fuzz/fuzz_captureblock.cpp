// Capture blocks: decodeBlock on its own against a model of the period state,
// and the session's whole poll (the exchange, then the decoding that every view
// reads) on scripted ports.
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

#include "fuzzports.h"
#include "fuzzsession.h"
#include "runtoend.h"

#include "capture/captureblock.h"
#include "link/exchange.h"
#include "session/session.h"

#include <QCoreApplication>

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
    fuzzing::CheckedPorts ports;
    ports.fake.listed = {QStringLiteral("COM1")};
    session::Session s(ports);
    s.setPortList(QStringLiteral("COM1"));
    s.selectPort(1);
    // Reads into the session must stay inside the buffer they fill.
    ports.guarded = &s;
    ports.guardedSize = qsizetype(sizeof s);
    const capture::CaptureBuffer &buffer = s.pollBuffer();
    ports.regions = {{buffer.data(), qsizetype(buffer.size()), "the capture buffer"}};
    s.beginSearch();

    const int ticks = 1 + in.byte() % 4;
    for (int t = 0; t < ticks; ++t) {
        const quint8 flags = in.byte();
        s.setExtended(flags & 1);
        s.setMissingOnly(flags & 2);
        s.setElapsedSearchMs(in.i32());
        const FakePorts::Reply announcement = fuzzing::consumeReply(in, 4, 16);
        int blockSize = 2;
        if (announcement.bytes.size() >= 4)
            blockSize += quint8(announcement.bytes[2]) * 256 + quint8(announcement.bytes[3]);
        ports.fake.script(QStringLiteral("COM1"),
                          {announcement, fuzzing::consumeReply(in, blockSize, 70000)});

        try {
            runToEnd(fuzzing::pollOnce(s));
        } catch (const adapter::PortError &) {
            // The expected end of a broken exchange.
        }
        check(!adapter::Exchange::active(), "an exchange still holds a port");
        check(ports.fake.allClosed(), "a port was left open");

        check(s.announcedSize() >= 0 && s.announcedSize() <= 0xFFFF, "announced size");
        const session::Poll &p = s.lastPoll();
        const int records = p.recordCount();
        check(2 + records * recordSize(p.mode) <= CaptureBufferSize, "records inside the buffer");
        for (const QStringList *column : {&p.view.numbers, &p.view.identifiers, &p.view.rtrs,
                                          &p.view.lengths, &p.view.periods, &p.view.data})
            check(column->size() == records, "one line per record in each column");
        check(p.view.frameLines.size() <= records, "frame lines");
        ports.fake.replies.clear(); // what the tick did not take
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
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
