// Unit tests of the virtual adapter's protocol engine: bytes in, bytes out, simulated time.
#include "engine.h"
#include "options.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QTest>

#include <map>

using va::Config;
using va::Engine;
using va::Fault;
using va::FrameSpec;
using va::Millis;
using va::Step;

// Each test builds a configuration, wraps the engine in a Rig, sends it request bytes and compares
// the drained reply as spaced upper-case hex. The time is a number kept in the Rig: tickAt moves
// it and send uses it, so timing limits can be checked to the millisecond. A capture needs a fixed
// order: start a search, tick until the announcement comes, then request the block. The data
// functions fill the tables for the slots that share their names. The last tests check the option
// parsing without an engine.
Q_DECLARE_METATYPE(va::Step)
Q_DECLARE_METATYPE(va::Fault)

namespace {

// "E1 C1 F1" style hex (spaces ignored) to bytes and back.
QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so a mistyped digit gives other bytes and
    // not an error.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString spaced(const QByteArray &bytes)
{
    // The separator goes between bytes only, so no bytes give an empty string and expected texts
    // must have single spaces, capitals and no space at the end.
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The frame is built through the option parser, since a fixed count is written there as count=N.
// For example, fixedFrame(0x100, "AA", 1) parses "100:0:1:AA:count=1". The length is half the
// number of hex digits, so empty data gives length 0.
FrameSpec fixedFrame(std::uint32_t id, const char *data, std::uint16_t count)
{
    std::string error;
    const QByteArray d = QByteArray(data).replace(' ', "");
    auto f = va::parseFrame(QStringLiteral("%1:0:%2:%3:count=%4")
                                .arg(id, 0, 16)
                                .arg(d.size() / 2)
                                .arg(QString::fromLatin1(d))
                                .arg(count)
                                .toStdString(),
                            error);
    Q_ASSERT(f);
    return *f;
}

FrameSpec periodicFrame(std::uint32_t id, std::uint8_t len, std::uint32_t periodMs)
{
    FrameSpec f;
    f.id = id;
    f.len = len;
    // All eight bytes are filled whatever the length is. With length 2 the frame still holds A0 to
    // A7, which lets blockLayout check that a record carries A0 A1 and then zeros.
    for (std::uint8_t i = 0; i < 8; ++i) {
        f.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    f.periodMs = periodMs;
    return f;
}

// Settings command: code, filter, optional bit rate, mode.
QByteArray settings(std::uint8_t code, std::uint32_t min, std::uint32_t max, bool extended,
                    int bitrate = -1)
{
    // For example, settings(0x0E, 1, 0x7FF, false, 3) gives E1 C1 0E, 00 00 00 01, 00 00 07 FF,
    // 03, 00: thirteen bytes. Without a bit rate the message has twelve, and an engine that has
    // received fewer keeps waiting for the rest.
    QByteArray m = hex("E1 C1");
    m.append(char(code));
    for (const std::uint32_t v : {min, max}) {
        // The bounds go out with the highest byte first, so 0x7FF becomes 00 00 07 FF.
        for (int shift = 24; shift >= 0; shift -= 8) {
            m.append(char((v >> shift) & 0xFF));
        }
    }
    // The default of -1 leaves the byte out, while 0 would still be sent as a rate. In these tests
    // the 0x0E command is the one that passes a rate.
    if (bitrate >= 0) {
        m.append(char(bitrate));
    }
    m.append(char(extended ? 1 : 0));
    return m;
}

// Drives an engine with explicit time.
struct Rig
{
    explicit Rig(Config config) : engine(std::move(config), 0) {}

    // The bytes arrive at the current simulated time. Output is drained straight after, so the
    // result holds what the engine has put out since the previous drain and replies of earlier
    // calls cannot mix in.
    QByteArray send(const QByteArray &bytes)
    {
        engine.receive(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())),
                       now);
        return take();
    }
    QByteArray send(const char *hexText) { return send(hex(hexText)); }
    // The new time stays in force for later send calls. A test that must move the clock without
    // letting the engine act on it sets now directly instead.
    QByteArray tickAt(Millis t)
    {
        now = t;
        engine.tick(now);
        return take();
    }
    QByteArray take()
    {
        // The engine's output is held in a local until QByteArray has copied it, because the
        // pointer is valid only while that container lives. No output gives an empty array, which
        // compares equal to QByteArray().
        const auto out = engine.takeOutput();
        return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
    }
    // Starts a search at the current time and discards the acknowledgement.
    void startSearch(std::uint32_t min, std::uint32_t max, bool extended)
    {
        QCOMPARE(spaced(send(settings(0xEE, min, max, extended))), QStringLiteral("ED DD"));
    }
    // One capture poll at time t: the announcement and the block that answers the request.
    std::pair<QByteArray, QByteArray> poll(Millis t)
    {
        const QByteArray announcement = tickAt(t);
        // An announcement has four bytes: 00 FF and a two-byte size. With anything else no request
        // is sent and the block stays empty, which blockStatusFaults relies on for the poll after
        // the search has ended.
        if (announcement.size() != 4) {
            return {announcement, {}};
        }
        return {announcement, send("E1 C1 0F")};
    }

    Engine engine;
    Millis now = 0;
};

// All other settings keep their defaults, so a test shows just the ones it changes.
Config withFrames(std::vector<FrameSpec> frames)
{
    Config c;
    c.frames = std::move(frames);
    return c;
}

} // namespace

class EngineTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // for each row, so the two names must stay in step.
    void requestReply_data();
    void requestReply();
    void probeReflectsState();
    void launchListRoundTrip();
    void readbackSizeOverride_data();
    void readbackSizeOverride();
    void staleOrFlushedInputIsDropped();

    void blockLayout_data();
    void blockLayout();
    void blockHoldsAtMostTheHostBuffer_data();
    void blockHoldsAtMostTheHostBuffer();
    void announcementsOnlyWhileAHostHasThePort();
    void anAnnouncementRacingAFlushStillGetsItsBlock();
    void announcementsWaitForTheirRequest();
    void blockStatusFaults();
    void announceSizeAndExtra();
    void changingBus();

    void replyFaults_data();
    void replyFaults();
    void faultedExchangeStaysQuietUntilFlush();
    void silentAdapterSendsNothing();
    void logLinesMatchWhatWasSent();

    void frameOption_data();
    void frameOption();
    void options();
};

// Every row meets a fresh engine with the default configuration. The probe reply is F0 0F followed
// by the bit rate, the launch flag and the listen flag, so the defaults read 02 00 01.
void EngineTest::requestReply_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("probe") << hex("E1 C1 F1") << "F0 0F 02 00 01";
    QTest::newRow("start search") << settings(0xEE, 1, 0x7FF, false) << "ED DD";
    QTest::newRow("start search 29-bit") << settings(0xEE, 1, 0x1FFFFFFF, true) << "ED DD";
    QTest::newRow("stop search") << settings(0xFE, 1, 0x7FF, false) << "F1 1F";
    QTest::newRow("set bit rate") << settings(0x0E, 1, 0x7FF, false, 3) << "CA FA";
    QTest::newRow("listening on") << settings(0x03, 0, 0x7FF, false) << "03 05";
    QTest::newRow("listening off") << settings(0x05, 0, 0x7FF, false) << "05 03";
    // The byte after 0D is the size of the list to come, here 0F for 15 bytes. The engine grants
    // the request with 0D 0D and then waits for the transfer.
    QTest::newRow("launch request") << hex("E1 C1 0D 0F") << "0D 0D";
    // With a size of 0 the transfer is complete as soon as its code arrives, so 0D 0D is followed
    // by 0D 0A without any list bytes.
    QTest::newRow("empty launch list") << hex("E1 C1 0D 00 E1 C1 0C") << "0D 0D 0D 0A";
    // Exactly 15 bytes follow the 0A, as announced. The E1 C1 F1 among them must be stored as list
    // data; if it were read as a probe, F0 0F would turn up in the reply.
    QTest::newRow("launch list with preamble bytes inside")
        << hex("E1 C1 0D 0F E1 C1 0A E1 C1 F1 E1 C1 0F 00 00 00 00 00 00 00 00 00")
        << "0D 0D 0D 0A";
    QTest::newRow("stop launch") << hex("E1 C1 09") << "09 09";
    // E1 C1 0B asks for the size and E1 C1 11 0B for the bytes. With no list stored the size is 00
    // and the second request adds nothing, which leaves three bytes in all.
    QTest::newRow("read-back of nothing") << hex("E1 C1 0B E1 C1 11 0B") << "0D 0B 00";
    QTest::newRow("list transfer without launch request") << hex("E1 C1 0A") << "";
    QTest::newRow("capture request outside a search") << hex("E1 C1 0F") << "";
    QTest::newRow("unknown code") << hex("E1 C1 77") << "";
    // The first E1 is dropped at 55, and the lone C1 starts nothing. Of the next two E1 bytes the
    // second must still count as a start, or the probe that follows it would be lost.
    QTest::newRow("resync after garbage") << hex("00 E1 55 C1 E1 E1 C1 F1") << "F0 0F 02 00 01";
    QTest::newRow("two requests back to back")
        << hex("E1 C1 F1 E1 C1 09") << "F0 0F 02 00 01 09 09";
}

void EngineTest::requestReply()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, reply);

    // Whole, and split into single bytes as a host writes them.
    Rig whole{Config{}};
    QCOMPARE(spaced(whole.send(request)), reply);

    Rig bytewise{Config{}};
    QByteArray out;
    // All the bytes arrive at time 0, so the timeout for half-received messages cannot expire
    // between them. The collected replies must equal those of the whole message.
    for (const char c : request) {
        out += bytewise.send(QByteArray(1, c));
    }
    QCOMPARE(spaced(out), reply);
}

void EngineTest::probeReflectsState()
{
    Config c;
    c.bitrate = 1;
    c.launchFlag = 1;
    c.listenFlag = 0;
    Rig rig{c};
    QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 01 01 00"));

    // Each of these commands changes one byte of the probe reply: 09 clears the launch flag, 0E
    // sets the rate to 3 and 03 sets the listen flag. Together they turn 01 01 00 into 03 00 01.
    rig.send("E1 C1 09");
    rig.send(settings(0x0E, 0, 0x7FF, false, 3));
    rig.send(settings(0x03, 0, 0x7FF, false));
    QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 03 00 01"));

    // Even an empty list, once transferred, sets the launch flag.
    rig.send("E1 C1 0D 00");
    rig.send("E1 C1 0C");
    rig.send(settings(0x05, 0, 0x7FF, false));
    QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 03 01 00"));

    // Every settings command carries the filter and the mode; the last one counts.
    rig.send(settings(0x05, 0x100, 0x1FFFFFFF, true));
    QCOMPARE(rig.engine.filterMin(), 0x100u);
    QCOMPARE(rig.engine.filterMax(), 0x1FFFFFFFu);
    QVERIFY(rig.engine.extendedMode());
    // Settings commands share one layout, but only the code EE starts a search, and it has not
    // been sent here.
    QVERIFY(!rig.engine.searching());
}

void EngineTest::launchListRoundTrip()
{
    // Two entries whose bytes include the XON/XOFF and CR/LF codes.
    const QByteArray list = hex("00 00 01 A3 00 02 11 22 00 00 00 00 00 00 0A"
                                "18 DA F1 10 01 08 11 13 0D 0A 00 FF E1 C1 64");
    // Both transfer codes must store the list and set the launch flag. Each gets its own engine,
    // so the second cannot pass on a list left by the first.
    for (const char modeCode : {'\x0A', '\x0C'}) {
        Rig rig{Config{}};
        QCOMPARE(spaced(rig.send("E1 C1 0D 1E")), QStringLiteral("0D 0D"));
        QCOMPARE(spaced(rig.send(hex("E1 C1") + QByteArray(1, modeCode) + list)),
                 QStringLiteral("0D 0A"));
        QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 02 01 01"));

        // Stopping keeps the list for read-back.
        QCOMPARE(spaced(rig.send("E1 C1 09")), QStringLiteral("09 09"));
        QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 02 00 01"));
        // The size is 1E, which is 30 bytes or two entries of 15, and it is still reported
        // although the launch flag is already back to 0.
        QCOMPARE(spaced(rig.send("E1 C1 0B")), QStringLiteral("0D 0B 1E"));
        QCOMPARE(spaced(rig.send("E1 C1 11 0B")), spaced(list));
    }

    // A refused list is not stored and does not start a launch.
    Config refusing;
    refusing.refuseList = true;
    Rig rig{refusing};
    rig.send("E1 C1 0D 0F");
    // One entry of 15 bytes matches the announced 0F, so the refusal 0D 0E comes from the setting
    // and not from a wrong size.
    QCOMPARE(spaced(rig.send(hex("E1 C1 0A") + list.left(15))), QStringLiteral("0D 0E"));
    QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 02 00 01"));
    QCOMPARE(spaced(rig.send("E1 C1 0B")), QStringLiteral("0D 0B 00"));
}

// The column named request holds the reply to the size request, and transfer holds the bytes sent
// afterwards.
void EngineTest::readbackSizeOverride_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("transfer");

    // The stored list has 15 bytes. A size of 20 is announced as 14 hex and filled up with five
    // zeros, while a size of 4 keeps the first four bytes.
    QTest::newRow("padded") << 20 << "0D 0B 14"
                            << "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00 00 00 00";
    QTest::newRow("truncated") << 4 << "0D 0B 04"
                               << "01 02 03 04";
    QTest::newRow("zero sends nothing") << 0 << "0D 0B 00"
                                        << "";
}

void EngineTest::readbackSizeOverride()
{
    QFETCH(int, size);
    QFETCH(QString, request);
    QFETCH(QString, transfer);

    Config c;
    c.readbackSize = size;
    Rig rig{c};
    rig.send("E1 C1 0D 0F");
    rig.send("E1 C1 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    QCOMPARE(spaced(rig.send("E1 C1 0B")), request);
    QCOMPARE(spaced(rig.send("E1 C1 11 0B")), transfer);
}

void EngineTest::staleOrFlushedInputIsDropped()
{
    // The start of a message whose sender gave up must not swallow the next request.
    Rig rig{Config{}};
    QCOMPARE(rig.send("E1 C1 EE 00 00"), QByteArray());
    // The started search command has 5 of its 12 bytes. Were it still pending, the three bytes of
    // the probe would be taken as part of its filter and no reply would come.
    rig.tickAt(Engine::kPartialTimeoutMs + 1);
    QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 02 00 01"));

    // A flush (the host opening the port) ends whatever was half received, a pending list
    // transfer included.
    rig.send("E1 C1");
    rig.engine.hostFlushed(rig.now);
    QCOMPARE(rig.send("F1"), QByteArray());
    rig.send("E1 C1 0D 02");
    rig.engine.hostFlushed(rig.now);
    // The flush has cancelled the announced size of 2, so the transfer code gets no reply. The two
    // zeros after it are skipped as garbage, and the probe below shows that no launch has started.
    QCOMPARE(rig.send("E1 C1 0A 00 00"), QByteArray());
    QCOMPARE(spaced(rig.send("E1 C1 F1")), QStringLiteral("F0 0F 02 00 01"));
}

// An 11-bit record has 14 bytes: a two-byte identifier, a flag byte, the length, eight data bytes
// and a two-byte count. A 29-bit record has a four-byte identifier and so 16 bytes. Records are
// ordered by identifier.
void EngineTest::blockLayout_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<quint32>("min");
    QTest::addColumn<quint32>("max");
    QTest::addColumn<quint64>("at");
    QTest::addColumn<QString>("records");

    // Bus: 0x123 every 10 ms (len 2), 0x7E8 fixed count 5 (len 0), 0x18DAF110 fixed count 300
    // (len 8, data given past len is cleared), 0x0A0 every 1000 ms (len 1), 0x7FF count 0.
    QTest::newRow("11-bit, whole range") << false << 0u << 0x7FFu << quint64(1000)
                                         << "00 A0 00 01 A0 00 00 00 00 00 00 00 00 01 "
                                            "01 23 00 02 A0 A1 00 00 00 00 00 00 00 64 "
                                            "07 E8 00 00 00 00 00 00 00 00 00 00 00 05 "
                                            "07 FF 00 00 00 00 00 00 00 00 00 00 00 00";
    // At 999 ms the frame with a period of 1000 ms has not come yet and is left out, while 0x7FF
    // with its fixed count of 0 is listed. 0x123 has come 999 / 10 = 99 times, which is 63 hex,
    // and the count 300 is 01 2C.
    QTest::newRow("29-bit, whole range") << true << 0u << 0x1FFFFFFFu << quint64(999)
                                         << "00 00 01 23 00 02 A0 A1 00 00 00 00 00 00 00 63 "
                                            "00 00 07 E8 00 00 00 00 00 00 00 00 00 00 00 05 "
                                            "00 00 07 FF 00 00 00 00 00 00 00 00 00 00 00 00 "
                                            "18 DA F1 10 00 08 01 02 03 04 05 06 07 08 01 2C";
    QTest::newRow("filter bounds inclusive") << false << 0x123u << 0x7E8u << quint64(20)
                                             << "01 23 00 02 A0 A1 00 00 00 00 00 00 00 02 "
                                                "07 E8 00 00 00 00 00 00 00 00 00 00 00 05";
    QTest::newRow("29-bit filter on the high range")
        << true << 0x800u << 0x1FFFFFFFu << quint64(50)
        << "18 DA F1 10 00 08 01 02 03 04 05 06 07 08 01 2C";
    // The bounds miss 0x123 and 0x7E8 by one each. An empty result is still announced, with size
    // 00 00, and its block is just FF 00.
    QTest::newRow("nothing in the filter") << false << 0x124u << 0x7E7u << quint64(5000) << "";
    // 700000 ms / 10 ms would be 70000 receptions, more than two bytes can hold. The count must
    // stay at 65535 and not wrap round to a small number.
    QTest::newRow("count stops at FFFF") << false << 0x123u << 0x123u << quint64(700000)
                                         << "01 23 00 02 A0 A1 00 00 00 00 00 00 FF FF";
}

void EngineTest::blockLayout()
{
    QFETCH(bool, extended);
    QFETCH(quint32, min);
    QFETCH(quint32, max);
    QFETCH(quint64, at);
    QFETCH(QString, records);

    FrameSpec f123 = periodicFrame(0x123, 2, 10);
    FrameSpec fA0 = periodicFrame(0x0A0, 1, 1000);
    // The frames are given out of order on purpose, so the ascending order of the records has to
    // come from the engine.
    Rig rig{withFrames({fixedFrame(0x18DAF110, "01 02 03 04 05 06 07 08", 300), f123,
                        fixedFrame(0x7E8, "", 5), fA0, fixedFrame(0x7FF, "", 0)})};
    // The search starts at time 0, so a periodic frame's count is the poll time divided by its
    // period.
    rig.startSearch(min, max, extended);

    const auto [announcement, block] = rig.poll(at);
    const QByteArray expected = hex(records.toLatin1().constData());
    // The size covers the records but not the two status bytes of the block. Four 11-bit records
    // are 56 bytes, announced as 00 38.
    const QByteArray size = QByteArray(1, char(expected.size() >> 8)) + char(expected.size());
    QCOMPARE(spaced(announcement), spaced(hex("00 FF") + size));
    QCOMPARE(spaced(block), spaced(hex("FF 00") + expected));
}

void EngineTest::blockHoldsAtMostTheHostBuffer_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("recordSize");
    // 50 records of 14 bytes make 700, and 43 of 16 bytes make 688; a 44th would make 704. The
    // block holds whole records, so the two modes stop at different totals.
    QTest::newRow("11-bit") << false << 50 << 14;
    QTest::newRow("29-bit") << true << 43 << 16;
}

void EngineTest::blockHoldsAtMostTheHostBuffer()
{
    QFETCH(bool, extended);
    QFETCH(int, records);
    QFETCH(int, recordSize);

    // 60 frames given in descending order; the block lists the lowest identifiers, ascending.
    std::vector<FrameSpec> frames;
    // The identifier is unsigned, so the loop must end at 1: a condition of >= 0 would hold for
    // ever.
    for (std::uint32_t id = 60; id >= 1; --id) {
        frames.push_back(fixedFrame(id, "", 1));
    }
    Rig rig{withFrames(frames)};
    rig.startSearch(0, 0x1FFFFFFF, extended);
    const auto [announcement, block] = rig.poll(100);
    const int bytes = records * recordSize;
    QCOMPARE(spaced(announcement.left(2)), QStringLiteral("00 FF"));
    // The size is read with the high byte first: 700 arrives as 02 BC, which is 2 * 256 + 188.
    QCOMPARE((uchar(announcement[2]) << 8) | uchar(announcement[3]), bytes);
    QVERIFY(bytes <= int(va::kMaxRecordBytes));
    QCOMPARE(block.size(), 2 + bytes);
    // This is where the low byte of the identifier lies, the last of two or of four bytes.
    // Identifiers up to 60 fit in it, so record r must show r + 1.
    const int idOffset = extended ? 3 : 1;
    for (int r = 0; r < records; ++r) {
        QCOMPARE(uchar(block[2 + r * recordSize + idOffset]), uchar(r + 1));
    }
}

void EngineTest::announcementsOnlyWhileAHostHasThePort()
{
    Rig rig{withFrames({fixedFrame(0x100, "AA", 1)})};
    // From here on the engine depends on being told when a host opens and closes the port. The
    // other tests do not call this, and they get announcements without reporting an open.
    rig.engine.trackOpens();
    rig.engine.hostOpened(0);
    rig.engine.hostFlushed(0);
    rig.startSearch(0, 0x7FF, false);
    QCOMPARE(rig.tickAt(20).size(), 4);
    QCOMPARE(rig.send("E1 C1 0F").size(), 2 + 14);
    // The host flushes as it closes: nothing goes into the closed port.
    rig.engine.hostFlushed(30);
    rig.engine.hostClosed();
    QCOMPARE(rig.tickAt(1000), QByteArray());
    // It opens again: nothing until it has flushed, however slow it is to do so...
    rig.engine.hostOpened(1000);
    QCOMPARE(rig.tickAt(1000 + Engine::kNoFlushWaitMs - 1), QByteArray());
    rig.engine.hostFlushed(rig.now);
    // ... and the announcement follows the flush.
    QCOMPARE(rig.tickAt(rig.now + Engine::kSettleAfterFlushMs - 1), QByteArray());
    // The clock already stands one millisecond short of kSettleAfterFlushMs after the flush, so
    // one more reaches the limit exactly.
    QCOMPARE(rig.tickAt(rig.now + 1).size(), 4);
    // A flush while the host has the port (it is closing) brings no second announcement.
    rig.engine.hostFlushed(rig.now);
    // 400 ms is less than the default wait of 500 ms for a request, so the earlier announcement is
    // still open and the request below gets its block.
    QCOMPARE(rig.tickAt(rig.now + 400), QByteArray());
    QCOMPARE(rig.send("E1 C1 0F").size(), 2 + 14);
    // A host that never flushes still gets its announcement.
    rig.engine.hostClosed();
    rig.engine.hostOpened(2000);
    QCOMPARE(rig.tickAt(2000 + Engine::kNoFlushWaitMs).size(), 4);
}

void EngineTest::anAnnouncementRacingAFlushStillGetsItsBlock()
{
    Config c = withFrames({fixedFrame(0x100, "AA", 1)});
    Rig rig{c};
    rig.startSearch(0, 0x7FF, false);
    // The host closes: we announce shortly after its flush...
    rig.engine.hostFlushed(100);
    QCOMPARE(rig.tickAt(100 + Engine::kSettleAfterFlushMs).size(), 4);
    // ... and it opens again at that moment: the announcement may have come after its flush.
    rig.tickAt(104);
    rig.engine.hostFlushed(104);
    QCOMPARE(rig.tickAt(104 + Engine::kAfterRaceWaitMs - 1), QByteArray());
    // The second flush has not discarded the announced block, so a host that did see the
    // announcement gets its answer.
    QCOMPARE(rig.send("E1 C1 0F").size(), 2 + 14);

    // Had the host not seen it, the next announcement still comes.
    rig.engine.hostFlushed(rig.now);
    // The time is kept in a variable because tickAt changes rig.now, and the flush below must come
    // exactly one millisecond after this announcement.
    const Millis at = rig.now + Engine::kSettleAfterFlushMs;
    QCOMPARE(rig.tickAt(at).size(), 4);
    rig.engine.hostFlushed(at + 1);
    // No request has come this time. The engine waits kAfterRaceWaitMs from the flush and then
    // announces again, so a host that missed the first announcement is not left waiting.
    QCOMPARE(rig.tickAt(at + 1 + Engine::kAfterRaceWaitMs).size(), 4);
}

void EngineTest::announcementsWaitForTheirRequest()
{
    QCOMPARE(Config().requestWaitMs, Millis(500));
    Config c = withFrames({fixedFrame(0x100, "AA", 1)});
    // Both times are 20 ms, so the steps below are easy to follow. The search starts at 100, the
    // first announcement is due at 120, and without a request it is repeated at 140.
    c.announceIntervalMs = 20;
    c.requestWaitMs = 20;
    Rig rig{c};
    QCOMPARE(rig.tickAt(100), QByteArray()); // no search, no announcements
    rig.startSearch(0, 0x7FF, false);
    QCOMPARE(rig.tickAt(119), QByteArray());
    QCOMPARE(spaced(rig.tickAt(120)), QStringLiteral("00 FF 00 0E"));

    // Nothing new while the host may still be about to ask for the announced block.
    QCOMPARE(rig.tickAt(139), QByteArray());
    QCOMPARE(spaced(rig.tickAt(140)), QStringLiteral("00 FF 00 0E"));

    // The request gets the block, the next announcement comes an interval later.
    QCOMPARE(rig.send("E1 C1 0F").size(), 2 + 14);
    // The block was requested at 140, so the next announcement is due at 140 + 20 = 160.
    QCOMPARE(rig.tickAt(159), QByteArray());
    QCOMPARE(rig.tickAt(160).size(), 4);

    // Not while a request is coming in.
    rig.send("E1 C1");
    QCOMPARE(rig.tickAt(200), QByteArray());
    // This completes the probe, and send drains its reply. The four bytes at 201 are therefore the
    // announcement alone, which had been held back since 180.
    rig.send("F1");
    QCOMPARE(rig.tickAt(201).size(), 4);

    // A flush means a host has just opened the port: announce soon after it.
    rig.tickAt(210);
    rig.engine.hostFlushed(210);
    QCOMPARE(rig.tickAt(210 + Engine::kSettleAfterFlushMs - 1), QByteArray());
    QCOMPARE(rig.tickAt(210 + Engine::kSettleAfterFlushMs).size(), 4);
    // ... and a capture request after a later flush still gets the block last announced
    // (a host that asks has seen that announcement), but only once.
    rig.engine.hostFlushed(rig.now + Engine::kFlushRaceMs + 1);
    QCOMPARE(rig.send("E1 C1 0F").size(), 2 + 14);
    QCOMPARE(rig.send("E1 C1 0F"), QByteArray());

    // With paced output the wait counts from when the block has gone out on the line.
    QCOMPARE(rig.tickAt(300).size(), 4);
    QCOMPARE(rig.send("E1 C1 0F").size(), 16);
    // The block was requested at 300 but is reported as sent at 330, so the next announcement
    // moves from 320 to 330 + 20 = 350.
    rig.engine.outputSent(330);
    QCOMPARE(rig.tickAt(349), QByteArray());
    QCOMPARE(rig.tickAt(350).size(), 4);

    // The block is the one announced, even if the bus moved on since.
    Rig moving{withFrames({periodicFrame(0x100, 0, 10)})};
    moving.startSearch(0, 0x7FF, false);
    QCOMPARE(spaced(moving.tickAt(50)), QStringLiteral("00 FF 00 0E"));
    // The clock jumps without a tick, so no newer announcement is made. The block must show the
    // count at 50 ms, 50 / 10 = 5, and not the 500 receptions that 5000 ms would give.
    moving.now = 5000;
    QCOMPARE(spaced(moving.send("E1 C1 0F").right(2)), QStringLiteral("00 05"));

    // A new search starts the counts again; stopping it stops the announcements.
    moving.startSearch(0, 0x7FF, false);
    // The new search began at 5000, so at 5030 the count is 30 / 10 = 3.
    QCOMPARE(spaced(moving.poll(5030).second.right(2)), QStringLiteral("00 03"));
    moving.send(settings(0xFE, 0, 0x7FF, false));
    QCOMPARE(moving.tickAt(6000), QByteArray());
}

void EngineTest::blockStatusFaults()
{
    Config c = withFrames({fixedFrame(0x100, "AA", 1)});
    // Blocks are numbered from 1. The second carries the overload status F2 2F, and the third
    // carries F1 1F and ends the search.
    c.overloadOnBlock = 2;
    c.stopOnBlock = 3;
    Rig rig{c};
    rig.startSearch(0, 0x7FF, false);
    QStringList statuses;
    // The fourth poll, at 400, falls after the search has ended. No announcement comes, so poll
    // returns an empty block and its status is an empty string.
    for (Millis t = 100; t <= 400; t += 100) {
        const auto [announcement, block] = rig.poll(t);
        statuses << spaced(block.left(2));
        if (!block.isEmpty()) {
            QCOMPARE(block.size(), 2 + 14); // the records come with every status
        }
    }
    QCOMPARE(statuses, QStringList({"FF 00", "F2 2F", "F1 1F", ""}));
    QVERIFY(!rig.engine.searching());

    // Block numbers count from the start of each search.
    rig.startSearch(0, 0x7FF, false);
    QCOMPARE(spaced(rig.poll(500).second.left(2)), QStringLiteral("FF 00"));
    QCOMPARE(spaced(rig.poll(600).second.left(2)), QStringLiteral("F2 2F"));
}

void EngineTest::announceSizeAndExtra()
{
    // Oversized block: announced and sent in full, records repeated.
    Config big = withFrames({fixedFrame(0x100, "AA", 1)});
    // 800 is 03 20 hex and goes past the usual limit for records. The block is 2 + 800 bytes: the
    // one record 57 times, which is 798 bytes, and the first two bytes of another.
    big.announceSize = 800;
    Rig rig{big};
    rig.startSearch(0, 0x7FF, false);
    auto [announcement, block] = rig.poll(100);
    QCOMPARE(spaced(announcement), QStringLiteral("00 FF 03 20"));
    QCOMPARE(block.size(), 802);
    // Index 56 is the 57th and last complete copy.
    QCOMPARE(block.mid(2 + 14 * 56, 14), block.mid(2, 14));

    Config empty = withFrames({});
    // With no record to repeat, the announced 30 bytes are sent as zeros.
    empty.announceSize = 30;
    Rig none{empty};
    none.startSearch(0, 0x7FF, false);
    QCOMPARE(none.poll(100).second, hex("FF 00") + QByteArray(30, '\0'));

    // Announcing more than follows.
    Config extra = withFrames({fixedFrame(0x100, "AA", 1)});
    // The announcement says 14 + 3 = 17 bytes, 11 hex, but the 14 bytes of the one record follow.
    extra.announceExtra = 3;
    Rig liar{extra};
    liar.startSearch(0, 0x7FF, false);
    std::tie(announcement, block) = liar.poll(100);
    QCOMPARE(spaced(announcement), QStringLiteral("00 FF 00 11"));
    QCOMPARE(block.size(), 2 + 14);
    // The host still waits for the missing bytes: no announcement may complete its read.
    QCOMPARE(liar.tickAt(10000), QByteArray());
    liar.engine.hostFlushed(10000);
    QCOMPARE(liar.tickAt(10100).size(), 4);
}

void EngineTest::changingBus()
{
    std::vector<FrameSpec> frames;
    for (std::uint32_t id = 1; id <= 6; ++id) {
        frames.push_back(periodicFrame(id, 1, 10));
    }
    Config c = withFrames(frames);
    c.changing = true;
    Rig rig{c};
    rig.startSearch(0, 0x7FF, false);

    // Sample the block every 500 ms for two minutes: identifier -> count.
    QList<std::map<int, int>> samples;
    // This gives 240 samples. The clock runs forward through one single search, so the counts are
    // not restarted between them.
    for (Millis t = 500; t <= 120000; t += 500) {
        const QByteArray block = rig.poll(t).second;
        QCOMPARE(spaced(block.left(2)), QStringLiteral("FF 00"));
        QCOMPARE((block.size() - 2) % 14, 0);
        std::map<int, int> counts;
        for (qsizetype r = 2; r + 14 <= block.size(); r += 14) {
            // The identifiers go up to 6, so the low byte, at offset 1, is enough as a key. The
            // count is in the last two bytes of the record, high byte first.
            counts[uchar(block[r + 1])] = (uchar(block[r + 12]) << 8) | uchar(block[r + 13]);
        }
        samples << counts;
    }

    bool appeared = false, disappeared = false, froze = false, grew = false;
    // Each sample is compared with the one before it. Every kind of change must turn up at least
    // once in the two minutes, at whatever moment. A count that falls sets none of the flags and
    // is not an error here.
    for (qsizetype i = 1; i < samples.size(); ++i) {
        for (const auto &[id, count] : samples[i]) {
            const auto before = samples[i - 1].find(id);
            if (before == samples[i - 1].end()) {
                appeared = true;
            } else if (before->second == count) {
                froze = true;
            } else if (count > before->second) {
                grew = true;
            }
            QVERIFY(count > 0);
        }
        // A frame that has gone is missing from the newer sample, so it is found by walking
        // through the older one.
        for (const auto &[id, count] : samples[i - 1]) {
            disappeared = disappeared || !samples[i].contains(id);
        }
    }
    QVERIFY(appeared);
    QVERIFY(disappeared);
    QVERIFY(froze);
    QVERIFY(grew);
    QVERIFY(!samples.front().contains(3)); // some frames turn up only later
    QVERIFY(samples.front().contains(1));
}

// Each expected reply follows from the full one. Short drops the last byte, BadPair puts 12 34 in
// place of the first two, and Vanish sends the first half, rounded down. The full block has 16
// bytes, so Short gives 15 and Vanish 8; a read-back of 15 bytes breaks off after 7.
void EngineTest::replyFaults_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("vanishes");

    QTest::newRow("silent probe") << Step::Probe << Fault::Silent << "" << false;
    QTest::newRow("short probe") << Step::Probe << Fault::Short << "F0 0F 02 00" << false;
    QTest::newRow("bad-pair probe") << Step::Probe << Fault::BadPair << "12 34 02 00 01" << false;
    QTest::newRow("vanish probe") << Step::Probe << Fault::Vanish << "F0 0F" << true;
    QTest::newRow("silent command") << Step::Command << Fault::Silent << "" << false;
    QTest::newRow("short command") << Step::Command << Fault::Short << "ED" << false;
    QTest::newRow("bad-pair command") << Step::Command << Fault::BadPair << "12 34" << false;
    QTest::newRow("short announce") << Step::Announce << Fault::Short << "00 FF 00" << false;
    QTest::newRow("bad-pair announce")
        << Step::Announce << Fault::BadPair << "12 34 00 0E" << false;
    QTest::newRow("vanish announce") << Step::Announce << Fault::Vanish << "00 FF" << true;
    QTest::newRow("silent block") << Step::Block << Fault::Silent << "" << false;
    QTest::newRow("short block") << Step::Block << Fault::Short
                                 << "FF 00 01 00 00 01 AA 00 00 00 00 00 00 00 00" << false;
    QTest::newRow("bad-pair block") << Step::Block << Fault::BadPair
                                    << "12 34 01 00 00 01 AA 00 00 00 00 00 00 00 00 01" << false;
    QTest::newRow("vanish block") << Step::Block << Fault::Vanish << "FF 00 01 00 00 01 AA 00"
                                  << true;
    QTest::newRow("short launch-request") << Step::LaunchRequest << Fault::Short << "0D" << false;
    QTest::newRow("vanish launch-request") << Step::LaunchRequest << Fault::Vanish << "0D" << true;
    QTest::newRow("silent list-transfer") << Step::ListTransfer << Fault::Silent << "" << false;
    QTest::newRow("bad-pair list-transfer")
        << Step::ListTransfer << Fault::BadPair << "12 34" << false;
    QTest::newRow("silent stop") << Step::Stop << Fault::Silent << "" << false;
    QTest::newRow("vanish stop") << Step::Stop << Fault::Vanish << "09" << true;
    QTest::newRow("bad-pair readback-request")
        << Step::ReadbackRequest << Fault::BadPair << "12 34 0F" << false;
    QTest::newRow("short readback-request")
        << Step::ReadbackRequest << Fault::Short << "0D 0B" << false;
    QTest::newRow("short readback-transfer")
        << Step::ReadbackTransfer << Fault::Short << "00 00 01 23 00 02 11 22 00 00 00 00 00 00"
        << false;
    QTest::newRow("vanish readback-transfer")
        << Step::ReadbackTransfer << Fault::Vanish << "00 00 01 23 00 02 11" << true;
}

void EngineTest::replyFaults()
{
    QFETCH(Step, step);
    QFETCH(Fault, fault);
    QFETCH(QString, reply);
    QFETCH(bool, vanishes);

    Config c = withFrames({fixedFrame(0x100, "AA", 1)});
    c.faults[static_cast<std::size_t>(step)] = fault;
    Rig rig{c};
    const QByteArray list = hex("00 00 01 23 00 02 11 22 00 00 00 00 00 00 0A");
    // Both read-back steps need a stored list, or there would be nothing to cut short. The fault
    // sits on another step, so this preparation runs normally.
    if (step == Step::ReadbackRequest || step == Step::ReadbackTransfer) {
        rig.send("E1 C1 0D 0F");
        rig.send(hex("E1 C1 0A") + list);
    }

    // Run the exchange that contains the step; only the step's own reply is compared.
    QByteArray out;
    switch (step) {
    case Step::Probe:
        out = rig.send("E1 C1 F1");
        break;
    case Step::Command:
        out = rig.send(settings(0xEE, 0, 0x7FF, false));
        break;
    case Step::Announce:
        rig.startSearch(0, 0x7FF, false);
        out = rig.tickAt(100);
        break;
    case Step::Block:
        rig.startSearch(0, 0x7FF, false);
        // A block is sent only for an announced capture, so the announcement has to come first.
        // Draining it here keeps it out of the compared reply.
        QCOMPARE(rig.tickAt(100).size(), 4);
        out = rig.send("E1 C1 0F");
        break;
    case Step::LaunchRequest:
        out = rig.send("E1 C1 0D 0F");
        break;
    case Step::ListTransfer:
        rig.send("E1 C1 0D 0F");
        out = rig.send(hex("E1 C1 0A") + list);
        break;
    case Step::Stop:
        out = rig.send("E1 C1 09");
        break;
    case Step::ReadbackRequest:
        out = rig.send("E1 C1 0B");
        break;
    case Step::ReadbackTransfer:
        rig.send("E1 C1 0B");
        out = rig.send("E1 C1 11 0B");
        break;
    }
    QCOMPARE(spaced(out), reply);
    QCOMPARE(rig.engine.vanished(), vanishes);
    if (vanishes) {
        // Gone for good: nothing is answered and nothing is timed any more.
        QCOMPARE(rig.send("E1 C1 F1"), QByteArray());
        QVERIFY(!rig.engine.nextWake());
    } else if (step != Step::Probe) {
        // A fault hits only its own step: the adapter goes on answering the others.
        QCOMPARE(rig.send("E1 C1 F1").size(), 5);
    }
}

void EngineTest::faultedExchangeStaysQuietUntilFlush()
{
    // After a short or missing reply the host is still waiting; announcing now would hand it
    // bytes that complete its read. Nothing goes out until it opens the port again.
    for (const Fault fault : {Fault::Short, Fault::Silent}) {
        Config c = withFrames({fixedFrame(0x100, "AA", 1)});
        c.faults[static_cast<std::size_t>(Step::Block)] = fault;
        Rig rig{c};
        rig.startSearch(0, 0x7FF, false);
        rig.poll(100);
        QCOMPARE(rig.tickAt(5000), QByteArray());
        // With no wake-up time set, a caller that sleeps until the next one has nothing to wait
        // for but input or a flush.
        QVERIFY(!rig.engine.nextWake());
        rig.engine.hostFlushed(5000);
        QCOMPARE(spaced(rig.tickAt(5100)), QStringLiteral("00 FF 00 0E"));
    }
}

void EngineTest::silentAdapterSendsNothing()
{
    Config c;
    c.silent = true;
    Rig rig{c};
    QByteArray out = rig.send("E1 C1 F1 E1 C1 09 E1 C1 0B E1 C1 0D 00 E1 C1 0C");
    out += rig.send(settings(0xEE, 0, 0x7FF, false));
    // The commands still take effect although no reply is sent. The loop below therefore runs with
    // an active search, in which announcements would otherwise be due.
    QVERIFY(rig.engine.searching());
    for (Millis t = 10; t < 2000; t += 10) {
        out += rig.tickAt(t);
        out += rig.send("E1 C1 0F");
    }
    QCOMPARE(out, QByteArray());
    QVERIFY(rig.engine.takeLog().empty());
}

void EngineTest::logLinesMatchWhatWasSent()
{
    Config c = withFrames({fixedFrame(0x100, "AA", 1)});
    c.faults[static_cast<std::size_t>(Step::Probe)] = Fault::BadPair;
    Rig rig{c};
    // The clock is set without a tick, so that the first log lines carry a time other than 0.
    rig.now = 7;
    rig.send("E1 C1 F1");
    rig.startSearch(0, 0x7FF, false);
    rig.poll(50);
    rig.send("E1 C1 0B E1 C1 11 0B");
    // A line holds the time, the step and the bytes as sent, so the faulty probe is logged with 12
    // 34. The transfer of an empty list also gets its line, with no bytes after the name.
    const std::vector<std::string> expected = {
        "7 probe 12 34 02 00 01",       "7 command ED DD",
        "50 announce 00 FF 00 0E",      "50 block FF 00 01 00 00 01 AA 00 00 00 00 00 00 00 00 01",
        "50 readback-request 0D 0B 00", "50 readback-transfer",
    };
    QCOMPARE(rig.engine.takeLog(), expected);
}

// The text has five fields separated by colons; the last is a period in milliseconds or count=N. A
// leading 0x is accepted. A count may reach 65535, eight data bytes are the most, and the length
// may exceed both eight and the data given. In rows marked invalid the values after the flag are
// fillers that frameOption does not fetch.
void EngineTest::frameOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("count"); // -1: none

    QTest::newRow("periodic") << "7E8:0:3:AABBCC:100" << true << 0x7E8u << 3
                              << "AA BB CC 00 00 00 00 00" << 100 << -1;
    QTest::newRow("fixed count, no data") << "0x18DAF110:1:0::count=65535" << true << 0x18DAF110u
                                          << 0 << "00 00 00 00 00 00 00 00" << 100 << 65535;
    QTest::newRow("length above 8 kept") << "1:0:12:0102030405060708:10" << true << 1u << 12
                                         << "01 02 03 04 05 06 07 08" << 10 << -1;
    QTest::newRow("odd hex digits") << "7E8:0:3:AABBC:100" << false << 0u << 0 << "" << 0 << -1;
    QTest::newRow("nine data bytes")
        << "7E8:0:8:010203040506070809:100" << false << 0u << 0 << "" << 0 << -1;
    QTest::newRow("period zero") << "7E8:0:0::0" << false << 0u << 0 << "" << 0 << -1;
    QTest::newRow("count too big") << "7E8:0:0::count=65536" << false << 0u << 0 << "" << 0 << -1;
    QTest::newRow("bad identifier") << "7G8:0:0::10" << false << 0u << 0 << "" << 0 << -1;
    QTest::newRow("field missing") << "7E8:0:0:10" << false << 0u << 0 << "" << 0 << -1;
}

void EngineTest::frameOption()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);

    std::string error;
    const auto f = va::parseFrame(text.toStdString(), error);
    QCOMPARE(f.has_value(), valid);
    if (!valid) {
        QVERIFY(!error.empty());
        return;
    }
    QFETCH(quint32, id);
    QFETCH(int, len);
    QFETCH(QString, data);
    QFETCH(int, period);
    QFETCH(int, count);
    QCOMPARE(f->id, id);
    QCOMPARE(int(f->len), len);
    // All eight bytes are compared, so those not given in the text must be zero.
    QCOMPARE(spaced(QByteArray(reinterpret_cast<const char *>(f->data.data()), 8)), data);
    if (count < 0) {
        QVERIFY(!f->fixedCount);
        QCOMPARE(int(f->periodMs), period);
    } else {
        QCOMPARE(int(*f->fixedCount), count);
    }
}

void EngineTest::options()
{
    std::string error;
    // The lambda writes its message into the shared error string, which can be read after each
    // call.
    auto parse = [&](std::vector<std::string> args) { return va::parseOptions(args, error); };

    const auto defaults = parse({});
    QVERIFY(defaults);
    QCOMPARE(defaults->config.frames.size(), va::defaultBus().size());
    bool some11 = false, some29 = false, len0 = false, len8 = false;
    // The default bus must offer both kinds of identifier and both the shortest and the full data
    // length. The conditional below picks which of two flags is set: 0x7FF still counts as 11-bit,
    // 0x800 does not.
    for (const FrameSpec &f : defaults->config.frames) {
        (f.id > 0x7FF ? some29 : some11) = true;
        len0 = len0 || f.len == 0;
        len8 = len8 || f.len == 8;
        QVERIFY(f.periodMs >= 10 && f.periodMs <= 1000);
    }
    QVERIFY(some11 && some29 && len0 && len8);

    // Options are given both as two arguments and joined with an equals sign, and both forms must
    // work. The one --frame replaces the whole default bus, so a single frame is expected.
    const auto set = parse({"--probe", "3,1,0", "--frame=100:0:1:AA:count=4", "--vanish-on",
                            "readback-transfer", "--short-on=block", "--announce-interval", "5",
                            "--pace", "--log", "/tmp/x.log", "--stop-on-block", "2"});
    QVERIFY2(set, error.c_str());
    QCOMPARE(set->config.bitrate, std::uint8_t(3));
    QCOMPARE(set->config.launchFlag, std::uint8_t(1));
    QCOMPARE(set->config.listenFlag, std::uint8_t(0));
    QCOMPARE(set->config.frames.size(), std::size_t(1));
    QVERIFY(set->config.faults[static_cast<std::size_t>(Step::ReadbackTransfer)] == Fault::Vanish);
    QVERIFY(set->config.faults[static_cast<std::size_t>(Step::Block)] == Fault::Short);
    QCOMPARE(set->config.announceIntervalMs, Millis(5));
    QVERIFY(set->pace);
    QCOMPARE(set->logFile, std::string("/tmp/x.log"));
    QCOMPARE(set->config.stopOnBlock, 2);

    const auto replay = parse({"--replay", "bus.log", "--loop", "--speed=2.5"});
    QVERIFY2(replay, error.c_str());
    QCOMPARE(replay->replayFile, std::string("bus.log"));
    QVERIFY(replay->replay.loop);
    QCOMPARE(replay->replay.speed, 2.5);

    // Each entry breaks one rule: an unknown name, too few probe values, a number out of range, a
    // missing value or an unwanted one. --loop and --speed need --replay, a speed of 0 or in
    // exponent form is refused, and --replay cannot go with --frame.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--silent-on", "everything"},
          {"--probe", "2,0"},
          {"--readback-size", "256"},
          {"--announce-interval", "0"},
          {"--bogus"},
          {"--log"},
          {"--pace=1"},
          {"--loop"},
          {"--speed", "2"},
          {"--replay", "bus.log", "--speed", "0"},
          {"--replay", "bus.log", "--speed", "1e3"},
          {"--replay", "bus.log", "--frame", "100:0:1:AA:count=4"}}) {
        // Clearing the text first makes sure that each refusal sets its own message and does not
        // pass with the one before.
        error.clear();
        QVERIFY(!parse(bad));
        QVERIFY(!error.empty());
    }
}

// The engine gets its time and bytes as arguments, so these tests run without an application
// object or an event loop.
QTEST_APPLESS_MAIN(EngineTest)
#include "tst_engine.moc"
