// Soak: a long capture against the virtual adapter; memory flat, every block shown as sent.
//
// Soak: 10,000 capture polls against the virtual adapter's changing bus over a real
// pseudo-terminal (CANBREVIX_SOAK_POLLS=N runs N instead, at least 1,000). Resident memory and open
// descriptors must stay flat, and every block shown must agree, column by column, with the block
// the adapter logged as sent.

#include "adapterwindow.h"
#include "runtoend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <tuple>

#include <array>
#include <filesystem>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#endif
#ifdef SOAK_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

constexpr int FullLength = 10000;
constexpr int WarmUp = 200;

// The number of polls: the full length unless the environment asks for a shorter run.
int soakPolls()
{
    bool ok = false;
    const int polls = qEnvironmentVariableIntValue("CANBREVIX_SOAK_POLLS", &ok);
    return ok ? qMax(polls, 1000) : FullLength;
}
#ifdef SOAK_ASAN
constexpr qint64 HeapGrowthLimitBytes = 4 * 1024 * 1024;
#else
constexpr qint64 RssGrowthLimitKb = 4 * 1024;
#endif

// /proc/self/status field in kB.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int openDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A bus of 70 frames: 55 with 11-bit identifiers (so an 11-bit block is cut at 50 records)
// and 15 beyond 7FF; lengths 0..8 plus two above 8, some remote frames, periods 10..1000 ms.
QStringList busOptions()
{
    static constexpr int periods[] = {10, 20, 50, 100, 250, 500, 1000};
    QStringList args;
    for (int k = 0; k < 70; ++k) {
        const quint32 id = k < 55 ? quint32(1 + k * 37) : 0x800u + quint32(k - 55) * 0x01234567u;
        const int length = k == 7 ? 9 : k == 60 ? 12 : k % 9;
        QString data;
        for (int d = 0; d < std::min(length, 8); ++d)
            data += QStringLiteral("%1").arg((k * 31 + d * 7) & 0xFF, 2, 16, QLatin1Char('0'));
        args << QStringLiteral("--frame")
             << QStringLiteral("%1:%2:%3:%4:%5")
                    .arg(id & 0x1FFFFFFF, 0, 16)
                    .arg(k % 5 == 0 ? 1 : 0)
                    .arg(length)
                    .arg(data)
                    .arg(periods[k % 7]);
    }
    return args;
}

QString pair(quint8 b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// What the memos must show for a block, worked out from its bytes: the operator's view of a
// record, the period as elapsed time over count (0 for a count of 0, the frame's last one
// once its count has saturated), and, with missing-only, frame lines only for frames whose
// count is the same as in the last block that held them.
struct Expectation
{
    struct Frame
    {
        int previous = 0;
        qint32 lastPeriod = 0;
    };
    std::map<std::tuple<bool, quint32, quint8>, Frame> frames;

    struct View
    {
        QStringList numbers, identifiers, rtrs, lengths, data, periods, frameLines;
    };

    View viewOf(const std::vector<quint8> &records, bool extended, qint32 elapsedMs,
                bool missingOnly)
    {
        View v;
        const int size = extended ? 16 : 14;
        const int count = int(std::min<size_t>(records.size(), 702)) / size;
        for (int k = 1; k <= count; ++k) {
            const quint8 *r = records.data() + (k - 1) * size;
            const int idBytes = extended ? 4 : 2;
            quint32 id = 0;
            for (int i = 0; i < idBytes; ++i)
                id = id << 8 | r[i];
            const quint8 rtr = r[idBytes];
            const quint8 length = r[idBytes + 1];
            const quint8 *data = r + idBytes + 2;
            const int c = r[idBytes + 10] << 8 | r[idBytes + 11];

            const QString idText =
                QStringLiteral("%1").arg(id, extended ? 8 : 4, 16, QLatin1Char('0')).toUpper();
            v.numbers << QString::number(k);
            v.identifiers << idText;
            v.rtrs << pair(rtr);
            v.lengths << pair(length);
            QStringList bytes;
            for (int i = 0; i < std::min<int>(length, 8); ++i)
                bytes << pair(data[i]);
            const QString dataText =
                length == 0 ? QStringLiteral("  ") : bytes.join(QStringLiteral("  "));
            v.data << (length <= 8 ? dataText : QString());

            Frame &frame = frames[{extended, id, rtr}];
            if (c > 0 && c <= 65000)
                frame.lastPeriod = elapsedMs / c;
            const qint32 period = c == 0 ? 0 : frame.lastPeriod;
            v.periods << QString::number(period);
            if (length <= 8 && (!missingOnly || c == frame.previous)) {
                QString line = QStringLiteral("N %1    %2    %3    %4")
                                   .arg(k)
                                   .arg(idText, pair(rtr), pair(length));
                if (length > 0)
                    line += QStringLiteral("    ") + dataText;
                v.frameLines << line + QStringLiteral("        ") + QString::number(period);
            }
            frame.previous = c;
        }
        return v;
    }
};

// The "block" lines the adapter appends to its log: "<ms> block FF 00 <record bytes>".
class BlockLog
{
public:
    bool open(const QString &path)
    {
        m_file.setFileName(path);
        return m_file.open(QIODevice::ReadOnly);
    }

    // Blocks logged since the last call, status bytes included.
    QList<std::vector<quint8>> newBlocks()
    {
        QList<std::vector<quint8>> blocks;
        m_pending += m_file.readAll();
        qsizetype start = 0;
        for (qsizetype end; (end = m_pending.indexOf('\n', start)) >= 0; start = end + 1) {
            const QByteArray line = m_pending.mid(start, end - start);
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2 || fields[1] != "block")
                continue;
            std::vector<quint8> bytes;
            for (qsizetype i = 2; i < fields.size(); ++i)
                bytes.push_back(quint8(fields[i].toUInt(nullptr, 16)));
            blocks << bytes;
        }
        m_pending.remove(0, start);
        return blocks;
    }

private:
    QFile m_file;
    QByteArray m_pending;
};

QString differences(const TForm1 &form, const Expectation::View &v)
{
    const struct
    {
        const char *name;
        const QPlainTextEdit *memo;
        const QStringList &expected;
    } columns[] = {
        {"Memo1 (data)", form.Memo1, v.data},
        {"Memo2 (numbers)", form.Memo2, v.numbers},
        {"Memo3 (identifiers)", form.Memo3, v.identifiers},
        {"Memo4 (RTR)", form.Memo4, v.rtrs},
        {"Memo5 (lengths)", form.Memo5, v.lengths},
        {"Memo6 (periods)", form.Memo6, v.periods},
        {"Memo7 (frame lines)", form.Memo7, v.frameLines},
    };
    for (const auto &c : columns) {
        const QStringList shown = lines(c.memo);
        if (shown != c.expected)
            return QStringLiteral("%1 shows\n  %2\nbut the block sent gives\n  %3")
                .arg(QLatin1String(c.name), shown.join(QStringLiteral(" | ")),
                     c.expected.join(QStringLiteral(" | ")));
    }
    return {};
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void tenThousandPollsOnAChangingBus();
};

void SoakTest::tenThousandPollsOnAChangingBus()
{
    const int Polls = soakPolls();
    // The first half runs in 11-bit mode showing every frame line, the rest in 29-bit mode
    // with "Finding missing frames" on.
    const int SwitchAt = Polls / 2;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("adapter.log"));
    AdapterWindow w;
    // After the host opens the port (and flushes) the adapter announces 3 ms later, so the
    // interval does not slow a poll down.
    QVERIFY(w.start(QStringList{QStringLiteral("--changing"), QStringLiteral("--log"), logPath,
                                QStringLiteral("--announce-interval"), QStringLiteral("100")} +
                    busOptions()));
    QVERIFY(w.adapter.path().startsWith(QLatin1String("/dev/pts/")));

    BlockLog log;
    QVERIFY(log.open(logPath));

    TForm1 &form = w.form;
    RecordingOperator &op = w.op;
    QElapsedTimer searchClock;
    const auto startSearch = [&] {
        runToEnd(form.Button2Click(&form));
        // The loop stands in for Timer3; the search clock is kept below instead of by Timer1.
        form.Timer3->stop();
        form.Timer1->stop();
        searchClock.start();
    };
    runToEnd(form.Button1Click(&form));
    QCOMPARE(form.Edit1->text(), QStringLiteral(" COM1"));
    startSearch();
    const QString success = QStringLiteral("cue:") + app::cueName(app::Cue::Success);
    QCOMPARE(op.take(), QStringList({success, success}));
    log.newBlocks();

    Expectation expect;
    qint64 rssBefore = 0, heapBefore = 0;
    int fdsBefore = 0;
    int shownBlocks = 0;
    qint64 records = 0;
    for (int poll = 1; poll <= Polls; ++poll) {
        if (poll == WarmUp + 1) {
            rssBefore = statusKb("VmRSS");
            fdsBefore = openDescriptors();
#ifdef SOAK_ASAN
            heapBefore = qint64(__sanitizer_get_current_allocated_bytes());
#endif
        }
        if (poll == SwitchAt + 1) {
            runToEnd(form.Button3Click(&form));
            form.CheckBox3->setChecked(true);
            form.CheckBox1->setChecked(true);
            startSearch();
            QCOMPARE(op.take(),
                     QStringList({success, QStringLiteral("msg:Stop CAN Search!"), success}));
            QVERIFY(log.newBlocks().isEmpty());
        }
        const bool extended = poll > SwitchAt;

        // The search clock as Timer1 would show it: whole seconds.
        form.session().setElapsedSearchMs(qint32(searchClock.elapsed() / 1000 * 1000));
        const qint32 elapsed = form.session().elapsedSearchMs();
        // The polls the session takes: one a tick.
        int taken = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&form.session(), &session::Session::polled, [&taken] { ++taken; });
        try {
            runToEnd(form.ReciveCount(form.Timer3));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(
                QStringLiteral("poll %1: %2").arg(poll).arg(QString::fromUtf8(e.what()))));
        }
        // Back to the event loop, as between two ticks of Timer3: what the port layer
        // hands to deleteLater() is released there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (!op.events.isEmpty())
            QFAIL(qPrintable(QStringLiteral("poll %1: %2").arg(poll).arg(op.events.join(u';'))));

        const QList<std::vector<quint8>> sent = log.newBlocks();
        QObject::disconnect(counting);
        const capture::CaptureBuffer &status = form.session().pollBuffer();
        const bool shown = taken == 1 && status[0] == 0xFF && status[1] == 0x00;
        // Every poll gets its block, and nothing is sent that is not shown.
        if (!shown || sent.size() != 1)
            QFAIL(qPrintable(QStringLiteral("poll %1: status %2 %3, %4 blocks logged")
                                 .arg(poll)
                                 .arg(pair(status[0]), pair(status[1]))
                                 .arg(sent.size())));
        ++shownBlocks;
        const std::vector<quint8> &block = sent.first();
        QCOMPARE(int(block.size()), form.session().announcedSize() + 2);
        const std::vector<quint8> recordBytes(block.begin() + 2, block.end());
        records += qint64(recordBytes.size()) / (extended ? 16 : 14);
        const QString diff =
            differences(form, expect.viewOf(recordBytes, extended, elapsed, extended));
        if (!diff.isEmpty())
            QFAIL(qPrintable(QStringLiteral("poll %1 (%2-bit, elapsed %3 ms): %4")
                                 .arg(poll)
                                 .arg(extended ? 29 : 11)
                                 .arg(elapsed)
                                 .arg(diff)));
    }

    const qint64 rssAfter = statusKb("VmRSS");
    const int fdsAfter = openDescriptors();
    qInfo("%d polls, %d blocks shown and checked (%lld records); search clock reached %lld s",
          Polls, shownBlocks, records, searchClock.elapsed() / 1000);
    qInfo("VmRSS after %d polls: %lld kB, after %d: %lld kB (growth %lld kB); peak VmHWM %lld kB",
          WarmUp, rssBefore, Polls, rssAfter, rssAfter - rssBefore, statusKb("VmHWM"));
    qInfo("open descriptors after %d polls: %d, after %d: %d", WarmUp, fdsBefore, Polls, fdsAfter);
    QCOMPARE(fdsAfter, fdsBefore);
#ifdef SOAK_ASAN
    // Under AddressSanitizer freed memory sits in its quarantine and resident memory grows until
    // that is full; the allocator's count of live bytes is what must stay flat.
    const qint64 heapAfter = qint64(__sanitizer_get_current_allocated_bytes());
    qInfo("live heap (sanitizer allocator) after %d polls: %lld bytes, after %d: %lld bytes",
          WarmUp, heapBefore, Polls, heapAfter);
    QVERIFY2(heapAfter - heapBefore < HeapGrowthLimitBytes, "live heap grew");
#else
    Q_UNUSED(heapBefore);
    QVERIFY2(rssAfter - rssBefore < RssGrowthLimitKb, "resident memory grew");
#endif

    w.adapter.process().terminate();
    QVERIFY(w.adapter.process().waitForFinished(10000));
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
