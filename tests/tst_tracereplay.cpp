// The tool's capture of a replayed trace against an independent reading of the same file.
//
// Each case writes a trace of generated traffic (dozens of identifiers, jittered periods,
// identifiers that start late or stop early, remote frames, CAN FD and error frames that an
// adapter never receives), lets the virtual adapter replay it over a pseudo-terminal while the
// window searches for a few seconds as an operator's would, and compares every column of the
// last block, and the counts in its records, with what tracereference.py works out from the
// same file with python-can's log readers.
//
// The adapter takes its block at some moment of the last poll, which the host cannot see: the
// reference gives every count possible between the earliest and the latest moment (the poll's
// start less the search command's reply, its end less the command's sending, 1 ms more on each
// side for the adapter's millisecond clock), and the record's other columns for that count.
// So a count may differ from any single reading by the frames that arrive during one poll and
// one command, and by nothing else.

#include "adapterwindow.h"
#include "capture/framerecord.h"
#include "runtoend.h"
#include "testpaths.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

const QString Asterisk = QStringLiteral("cue:SYSTEMASTERISK");

struct Frame
{
    qint64 us = 0;
    quint32 id = 0;
    bool extended = false;
    bool remote = false;
    int length = 0;
    QByteArray data; // `length` bytes; zeros for a remote frame
};

struct Traffic
{
    int standardIds = 0;
    int extendedIds = 0;
    qint64 lengthUs = 0;
    quint32 seed = 0;
};

// Every identifier has its own period (10 to 300 ms) with a jitter of up to a fifth of it;
// one in five starts late, one in five stops early; one in four sends a remote frame every
// third time. The data count up from frame to frame. Always present: 000 (below the tool's
// filter minimum of 1), 7FF, and the 29-bit identifiers 00000123 (within the 11-bit range,
// still a 29-bit frame) and 1FFFFFFF.
std::vector<Frame> generate(const Traffic &traffic)
{
    QRandomGenerator rng(traffic.seed);
    std::vector<std::pair<quint32, bool>> ids{{0x000, false}, {0x7FF, false}};
    if (traffic.extendedIds > 0)
        ids.insert(ids.end(), {{0x123, true}, {0x1FFFFFFF, true}});
    while (std::count_if(ids.begin(), ids.end(), [](auto &i) { return !i.second; }) <
           traffic.standardIds) {
        const std::pair<quint32, bool> id{rng.bounded(1u, 0x7FFu), false};
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    while (std::count_if(ids.begin(), ids.end(), [](auto &i) { return i.second; }) <
           traffic.extendedIds) {
        const std::pair<quint32, bool> id{rng.bounded(0x800u, 0x1FFFFFFFu), true};
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }

    std::vector<Frame> frames;
    for (size_t i = 0; i < ids.size(); ++i) {
        const qint64 period = qint64(rng.bounded(10, 301)) * 1000;
        qint64 start = rng.bounded(period);
        qint64 stop = traffic.lengthUs;
        if (i % 5 == 1)
            start = rng.bounded(traffic.lengthUs / 4, traffic.lengthUs / 2);
        else if (i % 5 == 2)
            stop = rng.bounded(traffic.lengthUs / 8, traffic.lengthUs / 3);
        const bool asks = i % 4 == 3;
        const int length = int(rng.bounded(9));
        int counter = 0;
        for (qint64 us = start; us < stop; ++counter) {
            Frame f{us, ids[i].first, ids[i].second, asks && counter % 3 == 0, length, {}};
            for (int b = 0; b < length; ++b)
                f.data += f.remote ? '\0' : char((counter + b * 17) & 0xFF);
            frames.push_back(f);
            us += period + qint64(rng.bounded(int(period / 5) * 2 + 1)) - period / 5;
        }
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const Frame &a, const Frame &b) { return a.us < b.us; });
    return frames;
}

QString seconds(qint64 us)
{
    return QStringLiteral("%1.%2").arg(us / 1000000).arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

QString hexId(const Frame &f)
{
    return QStringLiteral("%1").arg(f.id, f.extended ? 8 : 3, 16, QLatin1Char('0')).toUpper();
}

// candump -L: absolute timestamps; every 40th frame is joined by a CAN FD frame and an error
// frame.
QByteArray candumpLog(const std::vector<Frame> &frames)
{
    QByteArray out;
    constexpr qint64 Epoch = 1678840579'000000;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        const QString stamp = QStringLiteral("(%1) can0 ").arg(seconds(Epoch + f.us));
        QString payload = f.remote ? QStringLiteral("R") : QString::fromLatin1(f.data.toHex());
        if (f.remote && f.length > 0)
            payload += QString::number(f.length);
        out += (stamp + hexId(f) + u'#' + payload.toUpper() + u'\n').toLatin1();
        if (i % 40 == 0) {
            out += (stamp + QStringLiteral("0F0##1112233445566778899AABBCC\n")).toLatin1();
            out += (stamp + QStringLiteral("20000080#0000000000000000\n")).toLatin1();
        }
    }
    return out;
}

// ASC as vector-style tools write it, timestamps from the start of the measurement.
QByteArray ascTrace(const std::vector<Frame> &frames)
{
    QByteArray out = "date Wed Mar 15 10:36:19.438 am 2023\n"
                     "base hex  timestamps absolute\n"
                     "internal events logged\n"
                     "// version 9.0.0\n"
                     "Begin Triggerblock Wed Mar 15 10:36:19.438 am 2023\n"
                     "   0.000000 Start of measurement\n";
    constexpr qint64 Start = 12345;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        const QString stamp = seconds(Start + f.us).rightJustified(11);
        QString line = QStringLiteral("%1 1  %2 Rx   ")
                           .arg(stamp, (hexId(f) + (f.extended ? "x" : "")).leftJustified(15));
        if (f.remote) {
            line += QStringLiteral("r %1").arg(f.length);
        } else {
            line += QStringLiteral("d %1").arg(f.length);
            for (const char b : f.data)
                line += QStringLiteral(" %1").arg(quint8(b), 2, 16, QLatin1Char('0')).toUpper();
        }
        out += (line + u'\n').toLatin1();
        if (i % 40 == 0) {
            out += (stamp + QStringLiteral(" CANFD   1 Rx        0F0                           "
                                           "       1 0 9 12 11 22 33 44 55 66 77 88 99 AA BB "
                                           "CC        0    0     1000        0        0        0"
                                           "        0        0\n"))
                       .toLatin1();
            out += (stamp + QStringLiteral(" 1  ErrorFrame\n")).toLatin1();
        }
    }
    out += "End TriggerBlock\n";
    return out;
}

QString pair(int byte)
{
    return capture::hexPair(quint8(byte));
}

// "1122" -> "11  22", as the data column shows it; two spaces for no data.
QString dataColumn(const QString &hex)
{
    if (hex.isEmpty())
        return QStringLiteral("  ");
    QStringList bytes;
    for (int i = 0; i < hex.size(); i += 2)
        bytes << hex.mid(i, 2);
    return bytes.join(QLatin1String("  "));
}

} // namespace

class TestTraceReplay : public QObject
{
    Q_OBJECT

    std::optional<AdapterWindow> w;
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QProcess python;
        python.start(testpaths::python3(), {QStringLiteral("-c"), QStringLiteral("import can")});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0,
                 "python3-can is missing (scripts/install-deps installs it): " +
                     python.readAllStandardError());
    }
    void init() { w.emplace(); }
    void cleanup() { w.reset(); }

    void captureMatchesTheReference_data();
    void captureMatchesTheReference();
};

void TestTraceReplay::captureMatchesTheReference_data()
{
    QTest::addColumn<bool>("asc");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("standardIds");
    QTest::addColumn<int>("extendedIds");
    QTest::addColumn<int>("lengthMs");

    const QStringList none;
    QTest::newRow("candump log, 11-bit") << false << false << none << 30 << 15 << 5000;
    QTest::newRow("candump log, 29-bit") << false << true << none << 30 << 15 << 5000;
    QTest::newRow("ASC, 11-bit") << true << false << none << 30 << 15 << 5000;
    QTest::newRow("ASC, 29-bit") << true << true << none << 30 << 15 << 5000;
    // More identifiers than a block holds, and the trace played three times over.
    QTest::newRow("candump log, 60 identifiers, looped at double speed")
        << false << false
        << QStringList{QStringLiteral("--loop"), QStringLiteral("--speed"), QStringLiteral("2")}
        << 60 << 0 << 1200;
    QTest::newRow("ASC, 29-bit, 50 identifiers, looped")
        << true << true << QStringList{QStringLiteral("--loop")} << 2 << 50 << 900;
}

void TestTraceReplay::captureMatchesTheReference()
{
    QFETCH(bool, asc);
    QFETCH(bool, extended);
    QFETCH(QStringList, options);
    QFETCH(int, standardIds);
    QFETCH(int, extendedIds);
    QFETCH(int, lengthMs);

    const auto frames = generate({standardIds, extendedIds, lengthMs * 1000LL,
                                  quint32(qHash(QByteArray(QTest::currentDataTag())))});
    const QString trace =
        dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    {
        QFile file(trace);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(asc ? ascTrace(frames) : candumpLog(frames));
    }

    QVERIFY(w->start(QStringList{QStringLiteral("--replay"), trace} + options));
    w->connectTo({w->adapter.path()});
    w->form.CheckBox3->setChecked(extended);
    settle(w->form);

    QElapsedTimer clock;
    clock.start();
    const qint64 commandSent = clock.nsecsElapsed();
    w->form.Button2->click();
    settle(w->form);
    const qint64 commandAnswered = clock.nsecsElapsed();
    QVERIFY(w->form.Timer3->isActive());

    // The capture runs as for an operator, then the last block comes from one more poll with
    // the clocks stopped.
    QTRY_VERIFY_WITH_TIMEOUT(w->form.session().elapsedSearchMs() >= 3000, 20000);
    w->form.Timer1->stop();
    w->form.Timer3->stop();
    settle(w->form);
    const qint64 pollStarted = clock.nsecsElapsed();
    runToEnd(w->form.ReciveCount(w->form.Timer3));
    const qint64 pollEnded = clock.nsecsElapsed();
    QCOMPARE(w->op.events, (QStringList{Asterisk, Asterisk}));
    QCOMPARE(w->form.session().lastPoll().block[0], quint8(0xFF)); // a data block came
    QCOMPARE(w->form.session().lastPoll().block[1], quint8(0x00));

    const int from = int(std::floor(double(pollStarted - commandAnswered) / 1e6)) - 1;
    const int to = int(std::ceil(double(pollEnded - commandSent) / 1e6)) + 1;
    QStringList arguments{
        testpaths::traceReference(), trace,
        QStringLiteral("--min"),     QString::number(w->form.session().settings().minimum),
        QStringLiteral("--max"),     QString::number(w->form.session().settings().maximum),
        QStringLiteral("--from"),    QString::number(from),
        QStringLiteral("--to"),      QString::number(to),
        QStringLiteral("--elapsed"), QString::number(w->form.session().elapsedSearchMs())};
    if (extended)
        arguments << QStringLiteral("--extended");
    QProcess python;
    python.start(testpaths::python3(), arguments + options);
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    std::map<quint32, QJsonObject> reference;
    for (const QJsonValue v : QJsonDocument::fromJson(python.readAllStandardOutput())
                                  .object()[QLatin1String("identifiers")]
                                  .toArray())
        reference[quint32(v[QLatin1String("id")].toInteger())] = v.toObject();

    // Every column of the block, record by record, beside the reference's record for the
    // same identifier and count.
    const int recordBytes = extended ? 16 : 14;
    const int records = w->form.session().announcedSize() / recordBytes;
    QVERIFY(records > 0);
    const QStringList numbers = lines(w->form.Memo2), ids = lines(w->form.Memo3),
                      rtrs = lines(w->form.Memo4), lengths = lines(w->form.Memo5),
                      data = lines(w->form.Memo1), periods = lines(w->form.Memo6);
    for (const QStringList &column : {numbers, ids, rtrs, lengths, data, periods})
        QCOMPARE(column.size(), records);
    QStringList shown, expected;
    std::vector<quint32> listed;
    for (int k = 0; k < records; ++k) {
        const quint8 *record = w->form.session().lastPoll().block.data() + 2 + k * recordBytes;
        const int count = record[recordBytes - 2] * 256 + record[recordBytes - 1];
        const quint32 id = ids[k].toUInt(nullptr, 16);
        listed.push_back(id);
        shown << QStringList{numbers[k],
                             ids[k],
                             rtrs[k],
                             lengths[k],
                             data[k],
                             periods[k],
                             QStringLiteral("count %1").arg(count)}
                     .join(QLatin1String(" | "));
        const auto ref = reference.find(id);
        if (ref == reference.end()) {
            expected << QStringLiteral("identifier %1 never received").arg(ids[k]);
            continue;
        }
        const QJsonArray r = ref->second.value(QLatin1String("records"))
                                 .toObject()
                                 .value(QString::number(count))
                                 .toArray();
        if (r.isEmpty()) {
            expected << QStringLiteral("identifier %1: count %2 to %3")
                            .arg(ids[k])
                            .arg(ref->second[QLatin1String("from")].toInt())
                            .arg(ref->second[QLatin1String("to")].toInt());
            continue;
        }
        expected << QStringList{QString::number(k + 1),
                                capture::identifierText(id, extended ? 8 : 4),
                                pair(r[0].toInt()),
                                pair(r[1].toInt()),
                                dataColumn(r[2].toString()),
                                QString::number(r[3].toInt()),
                                QStringLiteral("count %1").arg(count)}
                        .join(QLatin1String(" | "));
    }
    QCOMPARE(shown, expected);

    // In identifier order, and nothing missing: every identifier received for certain is
    // listed, up to the block's limit.
    QVERIFY(std::adjacent_find(listed.begin(), listed.end(), std::greater_equal<>()) ==
            listed.end());
    const size_t limit = extended ? 43 : 50;
    for (const auto &[id, ref] : reference) {
        if (ref[QLatin1String("from")].toInt() > 0 && (listed.size() < limit || id < listed.back()))
            QVERIFY2(std::count(listed.begin(), listed.end(), id) == 1,
                     qPrintable(QStringLiteral("identifier %1 missing").arg(id, 0, 16)));
    }
}

QTEST_MAIN(TestTraceReplay)
#include "tst_tracereplay.moc"
