// The session that both faces share, without a window: polls from the scripted
// fake port decoded once, the mark across searches, the DBC's names on series,
// the history a late series starts with, a recording begun mid-search, and the
// queue once the program has started ending.

#include "fakeports.h"
#include "ptypeers.h"
#include "runtoend.h"

#include "link/protocol.h"
#include "link/systemports.h"
#include "link/wait.h"
#include "record/recorder.h"
#include "session/session.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using R = FakePorts;

namespace {

struct Frame
{
    quint32 id;
    QByteArray data;
    quint16 count;
};

// A standard-layout block of `frames`, as the adapter sends it after its status bytes.
capture::CaptureBuffer block(const QList<Frame> &frames, int *size)
{
    capture::CaptureBuffer b{};
    b[0] = 0xFF;
    for (int k = 0; k < frames.size(); ++k) {
        quint8 *r = b.data() + 2 + 14 * k;
        r[0] = quint8(frames[k].id >> 8);
        r[1] = quint8(frames[k].id);
        r[3] = quint8(frames[k].data.size());
        std::copy(frames[k].data.cbegin(), frames[k].data.cend(), r + 4);
        r[12] = quint8(frames[k].count >> 8);
        r[13] = quint8(frames[k].count);
    }
    *size = 14 * int(frames.size());
    return b;
}

capture::PeriodTracker::FrameKey key(quint32 id)
{
    return capture::PeriodTracker::key(false, id, 0);
}

constexpr qint64 T0 = 1'765'000'000'000'000;

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

    FakePorts ports;
    std::unique_ptr<session::Session> s;
    QTemporaryDir dir;

    void take(const QList<Frame> &frames, qint64 atMs)
    {
        int size = 0;
        const capture::CaptureBuffer b = block(frames, &size);
        s->takePoll(T0 + atMs * 1000, b, size);
    }

    QString writeDbc()
    {
        const QString path = dir.filePath(QStringLiteral("ac.dbc"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("VERSION \"\"\n\nBU_: Body\n\n"
                "BO_ 856 AC_Status: 8 Body\n"
                " SG_ AC_Switch : 14|1@1+ (1,0) [0|1] \"\" Body\n\n");
        return path;
    }

private slots:
    void init()
    {
        ports = FakePorts();
        ports.listed = {QStringLiteral("COM1")};
        adapter::Wait::allow();
        s = std::make_unique<session::Session>(ports);
        s->setPortList(QStringLiteral("COM1"));
        s->selectPort(1);
        s->setFilter(1, 0x7FF);
    }

    // The adapter's block is decoded once, in the session, and told to the faces.
    void pollFromTheFakePortIsDecodedOnce()
    {
        int size = 0;
        const capture::CaptureBuffer b =
            block({{0x358, QByteArray::fromHex("0000400000000000"), 7}}, &size);
        ports.script(QStringLiteral("COM1"),
                     {R::hex("00FF000E"),
                      R::bytes(QByteArray(reinterpret_cast<const char *>(b.data()), 2 + size))});
        int told = 0;
        connect(s.get(), &session::Session::polled, this, [&] { ++told; });
        adapter::PollResult result;
        runToEnd([](session::Session &s, adapter::PollResult &out) -> adapter::Task<> {
            out = co_await s.poll();
        }(*s, result));
        QCOMPARE(int(result.kind), int(adapter::PollResult::Kind::Data));
        QCOMPARE(told, 1);
        QCOMPARE(s->lastPoll().recordCount(), 1);
        QCOMPARE(s->lastPoll().view.records[0].identifier, 0x358u);
        QCOMPARE(s->lastPoll().view.identifiers, QStringList{QStringLiteral("0358")});
        QCOMPARE(s->stats().frames(), QList<session::Session::FrameKey>{key(0x358)});
    }

    // Polls taken with the session's signals held (a recording played fastest) get their
    // lines when they are asked for: the same lines, periods and missing-frames filter as a
    // block decoded and shown at once.
    void linesWrittenWhenAskedFor()
    {
        const QList<QList<Frame>> polls = {
            {{0x100, QByteArray::fromHex("01"), 1}, {0x200, QByteArray::fromHex("AA"), 1}},
            {{0x100, QByteArray::fromHex("02"), 2}, {0x200, QByteArray::fromHex("AA"), 1}},
            {{0x100, QByteArray::fromHex("0304"), 3}, {0x200, QByteArray(), 4}},
        };
        s->setMissingOnly(true);
        capture::PeriodTracker periods;
        QList<qsizetype> missing;
        for (int k = 0; k < polls.size(); ++k) {
            int size = 0;
            const capture::CaptureBuffer b = block(polls.at(k), &size);
            s->setElapsedSearchMs(1000 * (k + 1));
            {
                const QSignalBlocker quiet(s.get());
                s->takePoll(T0 + k * 50000, b, size);
            }
            const capture::CaptureView shown = capture::decodeBlock(
                b, size, capture::IdMode::Standard11, periods, 1000 * (k + 1), true);
            QVERIFY(!s->lastPoll(session::Session::Lines::NotNeeded).view.hasLines);
            const capture::CaptureView &view = s->lastPoll().view;
            QCOMPARE(view.identifiers, shown.identifiers);
            QCOMPARE(view.data, shown.data);
            QCOMPARE(view.periods, shown.periods);
            QCOMPARE(view.frameLines, shown.frameLines);
            missing << view.frameLines.size();
        }
        // Only 0x200 at the second poll kept its count.
        QCOMPARE(missing, (QList<qsizetype>{0, 1, 0}));
    }

    // A new search keeps the mark and compares with the data it held; a switch of the
    // identifier mode clears it.
    void markKeptByNewSearchClearedByModeSwitch()
    {
        s->beginSearch();
        take({{0x358, QByteArray::fromHex("00"), 1}, {0x100, QByteArray::fromHex("11"), 1}}, 0);
        s->takeMark();
        QVERIFY(s->hasMark());
        s->beginSearch();
        QVERIFY(s->hasMark());
        take({{0x358, QByteArray::fromHex("40"), 1}, {0x100, QByteArray::fromHex("11"), 1}}, 50);
        const capture::ByteStats::Frame *sw = s->stats().frame(key(0x358));
        const capture::ByteStats::Frame *same = s->stats().frame(key(0x100));
        QVERIFY(sw && same);
        QCOMPARE(sw->bytes[0].bitsSinceMark, quint8(0x40));
        QCOMPARE(same->bytes[0].changesSinceMark, 0);
        QCOMPARE(s->stats().notchBits(key(0x358), 0, 10'000'000), quint8(0x40));

        int told = 0;
        connect(s.get(), &session::Session::markChanged, this, [&] { ++told; });
        s->setExtended(true);
        QVERIFY(!s->hasMark());
        QCOMPARE(told, 1);
    }

    // With a DBC, a signal's series is "Message.Signal", a byte "Message byte N", in the
    // names and the CSV header; the same series asked for twice is there once.
    void seriesNamedFromTheDbcAndAddedOnce()
    {
        QString error;
        QVERIFY2(s->openDbc(writeDbc(), &error), qPrintable(error));
        capture::BitField sw;
        sw.startBit = 14;
        sw.length = 1;
        sw.order = capture::ByteOrder::LittleEndian;
        const int a = s->plot({key(0x358), 0, sw});
        const int b = s->plot({key(0x358), 1, {}});
        QCOMPARE(s->plot({key(0x358), 0, sw}), a);
        QCOMPARE(s->plot({key(0x358), 1, {}}), b);
        QCOMPARE(s->series().count(), 2);
        QCOMPARE(s->series().name(a), QStringLiteral("AC_Status.AC_Switch"));
        QCOMPARE(s->series().name(b), QStringLiteral("AC_Status byte 1"));
        QVERIFY(s->series().csv().startsWith(
            QStringLiteral("poll_time_s,AC_Status.AC_Switch,AC_Status byte 1\r\n")));
        QCOMPARE(s->frameLabel(key(0x358)), QStringLiteral("AC_Status"));
        QCOMPARE(s->frameLabel(key(0x100)), QStringLiteral("0100"));
    }

    // A series plotted after the event shows it: its samples start at the search's start.
    void seriesAddedLateShowsTheHistory()
    {
        s->beginSearch();
        take({{0x358, QByteArray::fromHex("0000"), 1}}, 0);
        take({{0x358, QByteArray::fromHex("0000"), 2}}, 50);
        take({{0x358, QByteArray::fromHex("0040"), 3}}, 100); // the switch
        take({{0x358, QByteArray::fromHex("0040"), 4}}, 150);
        capture::BitField sw;
        sw.startBit = 14;
        sw.length = 1;
        const int series = s->plot({key(0x358), 0, sw});
        const auto times = s->series().times(series);
        const auto values = s->series().values(series);
        QCOMPARE(int(values.size()), 2);
        QCOMPARE(times[0], T0);
        QCOMPARE(values[0], 0.0);
        QCOMPARE(times[1], T0 + 100'000);
        QCOMPARE(values[1], 1.0);
        take({{0x358, QByteArray::fromHex("0000"), 5}}, 200);
        QCOMPARE(s->series().values(series).back(), 0.0);
    }

    // Begun mid-search, the first poll holds only the frames whose count rose since the
    // poll before, with the rise as receptions.
    void recordingBegunMidSearch()
    {
        s->beginSearch();
        take({{0x1A3, QByteArray::fromHex("1122"), 12}, {0x358, QByteArray::fromHex("00"), 3185}},
             0);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        auto recorder = std::make_unique<record::Recorder>();
        QVERIFY(recorder->begin(record::Format::Csv, &out, T0, QStringLiteral("buffer")));
        s->beginRecording(std::move(recorder));
        take({{0x1A3, QByteArray::fromHex("1122"), 12}, {0x358, QByteArray::fromHex("00"), 3188}},
             50);
        QVERIFY(s->endRecording());
        const QStringList lines = QString::fromUtf8(out.data()).split(u'\n', Qt::SkipEmptyParts);
        QStringList frameLines;
        for (const QString &line : lines) {
            if (!line.startsWith(u'#') && !line.startsWith(QLatin1String("time")))
                frameLines << line;
        }
        QCOMPARE(frameLines.size(), 1);
        QVERIFY2(frameLines[0].contains(QLatin1String("358")), qPrintable(frameLines[0]));
        QVERIFY2(frameLines[0].section(u',', -1) == QLatin1String("3"), qPrintable(frameLines[0]));
    }

    // The port's own line settings are back once an exchange has closed it, whatever the
    // exchange set meanwhile (here: a settings command the silent line never answers).
    void lineSettingsPutBackAtClose()
    {
        SilentPty line;
        const int fd = ::open(qPrintable(line.path()), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios before{};
        QCOMPARE(tcgetattr(fd, &before), 0);
        before.c_lflag |= ICANON | ECHO;
        before.c_iflag |= ICRNL;
        cfsetspeed(&before, B9600);
        QCOMPARE(tcsetattr(fd, TCSANOW, &before), 0);
        QCOMPARE(tcgetattr(fd, &before), 0);

        adapter::SystemPorts system(QStringList{line.path()});
        session::Session onLine(system);
        onLine.setPortList(system.portListText());
        onLine.selectPort(1);
        adapter::SettingsReply reply = adapter::SettingsReply::Other;
        runToEnd([](session::Session &s, adapter::SettingsReply &out) -> adapter::Task<> {
            out = co_await s.sendSettings(adapter::code::ListenOn);
        }(onLine, reply));
        QCOMPARE(int(reply), int(adapter::SettingsReply::NoReply));
        QByteArray sent(64, '\0');
        QCOMPARE(::fcntl(line.master(), F_SETFL, O_NONBLOCK), 0);
        QVERIFY(::read(line.master(), sent.data(), size_t(sent.size())) > 0); // it did write

        termios after{};
        QCOMPARE(tcgetattr(fd, &after), 0);
        ::close(fd);
        QCOMPARE(after.c_iflag, before.c_iflag);
        QCOMPARE(after.c_oflag, before.c_oflag);
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
    }

    // Once the program has started ending, an action is refused, never run.
    void noActionAfterTheEnd()
    {
        s->end();
        bool ran = false;
        const auto action = [&ran]() -> adapter::Task<> {
            ran = true;
            co_return;
        };
        s->actions().request(this, action);
        bool cancelled = false;
        try {
            runToEnd(s->inTurn(this, action));
        } catch (const adapter::WaitCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QVERIFY(!ran);
        QVERIFY(ports.sessions.isEmpty());
    }
};

QTEST_MAIN(TestSession)
#include "tst_session.moc"
