// DBC files: reading a file of 1 MB (from memory, and from disk with loadDbc), files where
// each statement names one of very many signals (a message of 10,000 multiplexed signals with
// 10,000 SG_MUL_VAL_ lines, 20,000 signals with 20,000 comments), and decoding a full capture
// block of 50 records of 8 signals each into signal values and CSV rows.
//
//   bench_dbc [many]    "many": only the files of many signals

#include "benchstats.h"
#include "dbc/dbcreader.h"
#include "dbc/decoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int LoadRuns = 30;
constexpr int DecodeRuns = 20000;
constexpr int Records = 50;

// A vehicle-like file of about `bytes`: messages of 8 signals in both byte orders, signed
// and scaled, every fourth multiplexed, with comments, value tables and cycle times.
QByteArray syntheticDbc(qsizetype bytes)
{
    QByteArray text = "VERSION \"bench\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tVAL_\n\nBS_:\n\n"
                      "BU_: Engine Gateway Dashboard\n\n";
    QByteArray tail = "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
                      "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\n";
    for (int m = 0; text.size() + tail.size() < bytes; ++m) {
        const quint32 id = m < 0x700 ? quint32(m) : (0x80000000u | (0x18F00000u + quint32(m)));
        const QByteArray name = "Message" + QByteArray::number(m);
        text += "BO_ " + QByteArray::number(id) + ' ' + name + ": 8 Engine\n";
        const bool multiplexed = m % 4 == 3;
        for (int s = 0; s < 8; ++s) {
            const QByteArray signal =
                "Signal" + QByteArray::number(m) + '_' + QByteArray::number(s);
            QByteArray mux;
            if (multiplexed)
                mux = s == 0 ? " M" : " m" + QByteArray::number(s % 2);
            const bool big = s % 2 == 1;
            const QByteArray layout =
                big ? QByteArray::number(s * 8 + 7) + "|8@0" : QByteArray::number(s * 8) + "|8@1";
            text += " SG_ " + signal + mux + " : " + layout + (s % 3 == 0 ? "-" : "+") +
                    " (0.1,-40) [-52.8|-14.5] \"degC\" Gateway,Dashboard\n";
            if (s == 2)
                tail += "VAL_ " + QByteArray::number(id) + ' ' + signal +
                        " 0 \"Off\" 1 \"On\" 2 \"Error\" 3 \"Not available\" ;\n";
        }
        text += '\n';
        tail += "CM_ BO_ " + QByteArray::number(id) + " \"" + name +
                " carries eight signals;\nthis comment runs over two lines.\";\n";
        tail += "BA_ \"GenMsgCycleTime\" BO_ " + QByteArray::number(id) + ' ' +
                QByteArray::number(10 * (m % 10 + 1)) + ";\n";
    }
    return text + tail;
}

// One message of `count` signals, each multiplexed with an SG_MUL_VAL_ line of its own.
QByteArray multiplexedSignals(int count)
{
    QByteArray text = "VERSION \"\"\nBU_: Node\nBO_ 100 Wide: 8 Node\n"
                      " SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" Node\n";
    QByteArray tail;
    for (int s = 0; s < count; ++s) {
        const QByteArray name = "S" + QByteArray::number(s);
        text += " SG_ " + name + " m" + QByteArray::number(s % 200) +
                " : 8|8@1+ (1,0) [0|0] \"\" Node\n";
        tail += "SG_MUL_VAL_ 100 " + name + " Mux " + QByteArray::number(s % 200) + "-" +
                QByteArray::number(s % 200) + ";\n";
    }
    return text + tail;
}

// One message of `count` signals, each with a comment.
QByteArray commentedSignals(int count)
{
    QByteArray text = "VERSION \"\"\nBU_: Node\nBO_ 100 Wide: 8 Node\n";
    QByteArray tail;
    for (int s = 0; s < count; ++s) {
        const QByteArray name = "S" + QByteArray::number(s);
        text += " SG_ " + name + " : " + QByteArray::number(s % 8 * 8) +
                "|8@1+ (1,0) [0|0] \"\" Node\n";
        tail += "CM_ SG_ 100 " + name + " \"Signal " + QByteArray::number(s) + ".\";\n";
    }
    return text + tail;
}

// Reads `text` `runs` times and reports the times.
bool readMany(const QString &name, const QByteArray &text, int runs)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const dbc::ReadResult result = dbc::readDbc(text);
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!result.database) {
            bench::line(name + QStringLiteral(": cannot read the file: ") + result.error);
            return false;
        }
    }
    bench::report(name, bench::summarize(samples), QStringLiteral("ms"),
                  QStringLiteral("  [%1 bytes]").arg(text.size()));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    bench::line(QStringLiteral("# DBC files of many signals"));
    if (!readMany(QStringLiteral("dbc::readDbc, 10,000 signals, 10,000 SG_MUL_VAL_"),
                  multiplexedSignals(10000), 3) ||
        !readMany(QStringLiteral("dbc::readDbc, 20,000 signals, 20,000 CM_ SG_"),
                  commentedSignals(20000), 3))
        return 1;
    if (argc > 1 && QByteArray(argv[1]) == "many")
        return 0;

    const QByteArray text = syntheticDbc(1 << 20);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.dbc"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();

    std::vector<double> fromMemory, fromDisk;
    std::optional<dbc::Database> db;
    for (int i = 0; i < LoadRuns; ++i) {
        QElapsedTimer t;
        t.start();
        dbc::ReadResult result = dbc::readDbc(text);
        fromMemory.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        dbc::ReadResult loaded = dbc::loadDbc(path);
        fromDisk.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!result.database || !loaded.database) {
            bench::line(QStringLiteral("cannot read the file: ") + result.error + loaded.error);
            return 1;
        }
        db = std::move(result.database);
    }
    qsizetype signalCount = 0;
    for (const dbc::Message &message : db->messages)
        signalCount += qsizetype(message.signalList.size());
    const QString size = QStringLiteral("  [%1 bytes, %2 messages, %3 signals]")
                             .arg(text.size())
                             .arg(db->messages.size())
                             .arg(signalCount);
    bench::line(QStringLiteral("# DBC files"));
    bench::report(QStringLiteral("dbc::readDbc 1 MB"), bench::summarize(fromMemory),
                  QStringLiteral("ms"), size);
    bench::report(QStringLiteral("dbc::loadDbc 1 MB (file)"), bench::summarize(fromDisk),
                  QStringLiteral("ms"));

    // A block of 50 records of 8 signals each, of messages spread over the file.
    QList<capture::FrameRecord> block;
    for (int k = 0; k < Records; ++k) {
        const dbc::Message &message = db->messages[size_t(k * 17 % 0x700)];
        capture::FrameRecord record;
        record.identifier = message.identifier;
        record.length = 8;
        for (int d = 0; d < 8; ++d)
            record.data[size_t(d)] = quint8(k * 8 + d);
        block << record;
    }
    std::vector<double> decodeSamples, csvSamples;
    std::vector<dbc::DecodedSignal> out;
    qsizetype decoded = 0;
    qsizetype texts = 0;
    for (int i = 0; i < DecodeRuns; ++i) {
        QElapsedTimer t;
        t.start();
        for (const capture::FrameRecord &record : block) {
            if (dbc::decode(*db, record, false, out) != nullptr)
                for (const dbc::DecodedSignal &signal : out)
                    decoded += signal.state == dbc::SignalState::Decoded;
        }
        decodeSamples.push_back(double(t.nsecsElapsed()) / 1e3);
        if (i % 10 == 0) {
            t.restart();
            for (const capture::FrameRecord &record : block)
                texts += dbc::csvValues(*db, record, false).size();
            csvSamples.push_back(double(t.nsecsElapsed()) / 1e3);
        }
    }
    bench::report(QStringLiteral("dbc::decode, a block of 50 records x 8 signals"),
                  bench::summarize(decodeSamples), QStringLiteral("us"),
                  QStringLiteral("  [%1 signals decoded per block]").arg(decoded / DecodeRuns));
    bench::report(QStringLiteral("dbc::csvValues, the same block (rows of %1 columns)")
                      .arg(texts / qsizetype(csvSamples.size()) / Records),
                  bench::summarize(csvSamples), QStringLiteral("us"));
    return 0;
}
