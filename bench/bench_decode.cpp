// Decode and display of one full capture block, offscreen: the time TForm1::CANBegin takes to
// fill the seven memos, the same followed by the repaint it causes, and capture::decodeBlock
// alone without widgets.

#include "benchstats.h"
#include "link/systemports.h"
#include "recordingoperator.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {

constexpr int Runs = 500;
constexpr int DecodeRuns = 5000;

// A block of `records` records, each with an 8-byte payload and a distinct count, as the
// adapter sends it after the two status bytes.
capture::CaptureBuffer fullBlock(capture::IdMode mode, int records)
{
    capture::CaptureBuffer buffer{};
    buffer[0] = 0xFF;
    buffer[1] = 0x00;
    const int size = capture::recordSize(mode);
    for (int k = 0; k < records; ++k) {
        quint8 *r = buffer.data() + 2 + k * size;
        const quint32 id = mode == capture::IdMode::Extended29 ? 0x18DA0000u + quint32(k) * 0x111
                                                               : 0x100u + quint32(k) * 0x0B;
        int at = 0;
        if (mode == capture::IdMode::Extended29) {
            r[at++] = quint8(id >> 24);
            r[at++] = quint8(id >> 16);
        }
        r[at++] = quint8(id >> 8);
        r[at++] = quint8(id);
        r[at++] = quint8(k % 2);
        r[at++] = 8;
        for (int d = 0; d < 8; ++d)
            r[at++] = quint8(k * 8 + d);
        const quint16 count = quint16(100 + 37 * k);
        r[at++] = quint8(count >> 8);
        r[at++] = quint8(count);
    }
    return buffer;
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void benchWindow(TForm1 &form, capture::IdMode mode, int records, const QString &label)
{
    form.CheckBox3->setChecked(mode == capture::IdMode::Extended29);
    const capture::CaptureBuffer block = fullBlock(mode, records);
    const int size = records * capture::recordSize(mode);
    QApplication::processEvents();

    std::vector<double> fill, fillAndPaint;
    for (int i = 0; i < Runs; ++i) {
        // A new elapsed time every run changes the period column, so every memo is refilled
        // with text that differs from what it shows.
        form.session().setElapsedSearchMs(60000 + 1000 * (i % 600));
        QElapsedTimer t;
        t.start();
        // The session decodes the block once and the window shows it (CANBegin).
        form.session().takePoll(form.session().now(), block, size);
        fill.push_back(msSince(t));
        QApplication::processEvents();
        fillAndPaint.push_back(msSince(t));
    }
    const int lines =
        form.Memo2->document()->blockCount() * 6 + form.Memo7->document()->blockCount();
    bench::report(label + QStringLiteral(" CANBegin (7 memos filled)"), bench::summarize(fill),
                  QStringLiteral("ms"), QStringLiteral("  [%1 memo lines]").arg(lines));
    bench::report(label + QStringLiteral(" CANBegin + repaint (processEvents)"),
                  bench::summarize(fillAndPaint), QStringLiteral("ms"));
}

void benchDecode(capture::IdMode mode, int records, const QString &label)
{
    const capture::CaptureBuffer buffer = fullBlock(mode, records);
    const int size = records * capture::recordSize(mode);
    capture::PeriodTracker periods;
    std::vector<double> samples;
    qsizetype sink = 0;
    for (int i = 0; i < DecodeRuns; ++i) {
        QElapsedTimer t;
        t.start();
        const capture::CaptureView view =
            capture::decodeBlock(buffer, size, mode, periods, 60000 + i, false);
        samples.push_back(double(t.nsecsElapsed()) / 1e3);
        sink += view.frameLines.size();
    }
    bench::report(label + QStringLiteral(" capture::decodeBlock (no widgets)"),
                  bench::summarize(samples), QStringLiteral("us"),
                  QStringLiteral("  [%1 frame lines per block]").arg(sink / DecodeRuns));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    adapter::SystemPorts ports;
    RecordingOperator op;
    TForm1 form(ports, op);
    form.show();
    QApplication::processEvents();

    bench::line(QStringLiteral("# decode and display of a full capture block (platform %1)")
                    .arg(QApplication::platformName()));
    benchWindow(form, capture::IdMode::Standard11, 50, QStringLiteral("11-bit 50x14"));
    benchWindow(form, capture::IdMode::Extended29, 43, QStringLiteral("29-bit 43x16"));
    benchDecode(capture::IdMode::Standard11, 50, QStringLiteral("11-bit 50x14"));
    benchDecode(capture::IdMode::Extended29, 43, QStringLiteral("29-bit 43x16"));
    if (!op.events.isEmpty()) {
        bench::line(QStringLiteral("unexpected operator events: ") + op.events.join(u';'));
        return 1;
    }
    return 0;
}
