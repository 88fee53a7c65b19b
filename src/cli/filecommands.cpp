#include "filecommands.h"

#include "capture/bytestats.h"
#include "commandhelp.h"
#include "commandline.h"
#include "dbc/dbcreader.h"
#include "dbc/decoder.h"
#include "options.h"
#include "output.h"
#include "record/recorder.h"
#include "record/recordingreader.h"
#include "text/outputfile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cli {

namespace {

const QStringList FileCommands{QStringLiteral("changes"), QStringLiteral("decode"),
                               QStringLiteral("convert")};

constexpr double DefaultNotchS = 10;

Failure usage(const QString &command, const QString &text)
{
    return {Usage, QStringLiteral("%1: %2").arg(command, text)};
}

QString seconds3(qint64 us)
{
    return QString::number(double(us) / 1e6, 'f', 3);
}

std::shared_ptr<const dbc::Database> loadDatabase(const QString &path)
{
    dbc::ReadResult read = dbc::loadDbc(path);
    if (!read.database)
        throw Failure{FileFailed, read.error.startsWith(path)
                                      ? read.error
                                      : path + QStringLiteral(": ") + read.error};
    return std::make_shared<const dbc::Database>(std::move(*read.database));
}

// Where a recording's output goes: a regular file that appears only once it is whole (written
// beside it under another name and renamed at the end), a device or named pipe written in place
// and never replaced, or standard output.
class Output
{
public:
    explicit Output(const QString &path) : m_path(path)
    {
        if (path.isEmpty() || path == u"-") {
            if (!m_stdout.open(stdout, QIODevice::WriteOnly))
                throw Failure{FileFailed, QStringLiteral("cannot write standard output")};
            m_device = &m_stdout;
            return;
        }
        m_file = std::make_unique<OutputFile>(path);
        // A named pipe is written once a reader opens it; until then the command waits (an
        // ending signal ends it, and nothing was written anywhere).
        OutputFile::Open opened;
        while ((opened = m_file->open()) == OutputFile::Open::NoReader)
            QThread::msleep(100);
        if (opened != OutputFile::Open::Ready)
            throw Failure{FileFailed, m_file->errorString()};
        m_device = m_file->device();
    }

    QIODevice *device() const { return m_device; }
    QString name() const { return m_file ? m_path : QStringLiteral("standard output"); }
    void write(const QByteArray &text)
    {
        if (m_file) {
            if (!m_file->write(text))
                throw Failure{FileFailed, m_file->errorString()};
            return;
        }
        if (m_device->write(text) != text.size())
            throw Failure{
                FileFailed,
                QStringLiteral("cannot write %1: %2").arg(name(), m_device->errorString())};
    }
    // Makes the file whole and gives it its name; until then nothing is at the path.
    void commit()
    {
        if (m_file && !m_file->commit())
            throw Failure{FileFailed, m_file->errorString()};
        if (!m_file && (!m_stdout.flush() || std::ferror(stdout)))
            throw Failure{FileFailed, QStringLiteral("cannot write standard output")};
    }

private:
    QString m_path;
    QFile m_stdout;
    std::unique_ptr<OutputFile> m_file;
    QIODevice *m_device = nullptr;
};

// A word on standard error about the frames a classic adapter never receives, and those the
// adapter's buffer could not hold.
void sayPassedOver(const record::RecordingReader &reader)
{
    if (reader.skippedFd() > 0)
        print(stderr, QStringLiteral("canbrevix: %1: %2 CAN FD frames passed over (a classic CAN "
                                     "adapter never receives them)\n")
                          .arg(reader.path())
                          .arg(reader.skippedFd()));
    if (reader.skippedErrorFrames() > 0)
        print(stderr, QStringLiteral("canbrevix: %1: %2 error frames passed over\n")
                          .arg(reader.path())
                          .arg(reader.skippedErrorFrames()));
}

// Follows the frames the 50-record limit left out, to say where it bit.
class LeftOutReport
{
public:
    LeftOutReport(QString path, bool verbose) : m_path(std::move(path)), m_verbose(verbose) {}

    void poll(const record::RecordingPoll &poll, qint64 firstUs)
    {
        if (poll.leftOut.isEmpty())
            return;
        if (!m_firstUs)
            m_firstUs = poll.timeUs - firstUs;
        ++m_polls;
        QStringList names;
        for (const record::LeftOut &o : poll.leftOut) {
            const QString name = capture::identifierText(o.identifier, o.extended ? 8 : 3);
            if (!m_identifiers.contains(name))
                m_identifiers.append(name);
            names << name;
        }
        if (m_verbose)
            print(stderr, QStringLiteral("canbrevix: poll at %1 s: left out %2\n")
                              .arg(seconds3(poll.timeUs - firstUs), names.join(u' ')));
    }
    void end(qint64 framesLeftOut) const
    {
        if (!m_firstUs)
            return;
        QStringList shown = m_identifiers.mid(0, 10);
        if (m_identifiers.size() > 10)
            shown << QStringLiteral("...");
        print(stderr, QStringLiteral("canbrevix: %1: a block holds 50 records (43 of 29-bit "
                                     "identifiers), as the adapter's buffer does: %2 frames of %3 "
                                     "identifiers (%4) left out of %5 polls, the first at %6 s\n")
                          .arg(m_path)
                          .arg(framesLeftOut)
                          .arg(m_identifiers.size())
                          .arg(shown.join(u' '))
                          .arg(m_polls)
                          .arg(seconds3(*m_firstUs)));
    }

private:
    QString m_path;
    bool m_verbose;
    std::optional<qint64> m_firstUs;
    qint64 m_polls = 0;
    QStringList m_identifiers;
};

void openRecording(record::RecordingPolls &polls, const QString &path)
{
    if (!polls.open(path))
        throw Failure{FileFailed, polls.errorString()};
}

// The records of both blocks of a poll and their frames, as the capture layer keys them.
void pollFrames(const record::RecordingPoll &poll, QList<capture::PeriodTracker::FrameKey> &keys,
                QList<capture::FrameRecord> &records)
{
    keys.clear();
    records.clear();
    for (const capture::FrameRecord &r : poll.standard) {
        keys << capture::PeriodTracker::key(false, r.identifier, r.rtr);
        records << r;
    }
    for (const capture::FrameRecord &r : poll.extended) {
        keys << capture::PeriodTracker::key(true, r.identifier, r.rtr);
        records << r;
    }
}

// Reads a recording's polls on a thread of its own, a batch at a time, while the caller
// takes them: the reading and what is made of the polls share the work on two cores. The
// polls object is the thread's until take() has returned an empty batch.
class PollPipe
{
public:
    explicit PollPipe(record::RecordingPolls &polls) : m_polls(polls)
    {
        m_thread = std::thread([this] { produce(); });
    }
    ~PollPipe()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    PollPipe(const PollPipe &) = delete;
    PollPipe &operator=(const PollPipe &) = delete;

    // The next polls in order; empty once all are taken (status() then says how it ended).
    std::vector<record::RecordingPoll> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_batches.empty() || m_done; });
        if (m_batches.empty())
            return {};
        std::vector<record::RecordingPoll> batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_changed.notify_all();
        return batch;
    }
    record::RecordingReader::Status status()
    {
        const std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    static constexpr size_t BatchPolls = 256;
    static constexpr size_t MaxBatches = 4;

    void produce()
    {
        using Status = record::RecordingReader::Status;
        std::vector<record::RecordingPoll> batch;
        for (;;) {
            record::RecordingPoll poll;
            const Status status = m_polls.next(poll);
            if (status == Status::Frame) {
                batch.push_back(std::move(poll));
                if (batch.size() < BatchPolls)
                    continue;
            }
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_batches.size() < MaxBatches || m_stop; });
            if (m_stop)
                return;
            if (!batch.empty())
                m_batches.push_back(std::move(batch));
            batch = {};
            if (status != Status::Frame) {
                m_status = status;
                m_done = true;
            }
            m_changed.notify_all();
            if (m_done)
                return;
        }
    }

    record::RecordingPolls &m_polls;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<record::RecordingPoll>> m_batches;
    record::RecordingReader::Status m_status = record::RecordingReader::Status::End;
    bool m_done = false;
    bool m_stop = false;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------------------
// changes

struct ChangesRequest
{
    QString file;
    QStringList search; // a live search: the arguments of `canbrevix search`
    std::optional<double> markS;
    double notchS = DefaultNotchS;
    QString dbc;
    bool csv = false;
    bool verbose = false;
};

// The bits of data byte `byte` that a signal occupies.
quint8 signalBitsInByte(const capture::BitField &field, int byte)
{
    quint8 mask = 0;
    int bit = field.startBit;
    for (int i = 0; i < field.length && bit >= 0 && bit < 64; ++i) {
        if (bit / 8 == byte)
            mask |= quint8(1u << (bit % 8));
        if (field.order == capture::ByteOrder::LittleEndian)
            ++bit;
        else
            bit = bit % 8 == 0 ? bit + 15 : bit - 1;
    }
    return mask;
}

// "Message.Signal" for each signal of the frame's message holding one of `bits` of `byte`.
QString signalNames(const dbc::Message *message, int byte, quint8 bits)
{
    if (!message || bits == 0)
        return {};
    QStringList names;
    for (const dbc::Signal &signal : message->signalList) {
        if (signalBitsInByte(signal.field, byte) & bits)
            names << message->name + u'.' + signal.name;
    }
    return names.join(u' ');
}

int changes(const ChangesRequest &request)
{
    std::shared_ptr<const dbc::Database> database;
    if (!request.dbc.isEmpty())
        database = loadDatabase(request.dbc);
    record::RecordingPolls polls;
    openRecording(polls, request.file);
    const QString shownName =
        request.search.isEmpty() ? request.file : QStringLiteral("the search");
    LeftOutReport leftOut(shownName, request.verbose);

    capture::ByteStats stats;
    std::optional<qint64> firstPoll;
    std::optional<qint64> lastPoll;
    const qint64 markUs = request.markS ? qint64(*request.markS * 1e6 + 0.5) : 0;
    QList<capture::PeriodTracker::FrameKey> keys;
    QList<capture::FrameRecord> records;
    {
        PollPipe pipe(polls);
        for (std::vector<record::RecordingPoll> batch = pipe.take(); !batch.empty();
             batch = pipe.take()) {
            for (const record::RecordingPoll &poll : batch) {
                // The first poll is at the recording's first frame.
                const qint64 first = firstPoll.value_or(poll.timeUs);
                firstPoll = first;
                // The mark is taken on the poll shown at that moment: the last one at or
                // before it.
                if (request.markS && !stats.hasMark() && lastPoll && poll.timeUs > first + markUs)
                    stats.takeMark(*lastPoll);
                pollFrames(poll, keys, records);
                stats.addBlock(poll.timeUs, keys, records);
                leftOut.poll(poll, first);
                lastPoll = poll.timeUs;
            }
        }
        if (pipe.status() == record::RecordingReader::Status::Error)
            throw Failure{FileFailed, polls.errorString()};
    }
    sayPassedOver(polls.reader());
    leftOut.end(polls.framesLeftOut());
    if (request.markS && !stats.hasMark()) {
        if (lastPoll)
            stats.takeMark(*lastPoll);
        print(stderr, QStringLiteral("canbrevix: %1 ends %2 s after its first frame, before "
                                     "the mark at %3 s: nothing changed after it\n")
                          .arg(shownName, seconds3(lastPoll ? *lastPoll - *firstPoll : 0),
                               QString::number(*request.markS)));
    }

    // The table: frames in identifier order (11-bit before 29-bit), their data bytes.
    QList<capture::ByteStats::FrameKey> frames = stats.frames();
    std::sort(frames.begin(), frames.end(), [](quint64 a, quint64 b) {
        const auto order = [](quint64 k) {
            return std::tuple(k >> 40 & 1, quint32(k), quint8(k >> 32));
        };
        return order(a) < order(b);
    });
    const bool marked = request.markS.has_value();
    const qint64 windowUs = qint64(request.notchS * 1e6 + 0.5);
    const auto bits = [](quint8 b, const QString &gap) {
        return capture::ByteStats::bitsText(b, gap);
    };
    QStringList header{QStringLiteral("identifier"), QStringLiteral("byte"),
                       QStringLiteral("changes"), QStringLiteral("changed_bits")};
    if (marked)
        header << QStringLiteral("changes_since_mark") << QStringLiteral("changed_bits_since_mark")
               << QStringLiteral("kept_bits");
    if (database)
        header << QStringLiteral("message") << QStringLiteral("signals");
    QList<QStringList> rows;
    QStringList kept;
    for (const capture::ByteStats::FrameKey key : frames) {
        const capture::ByteStats::Frame *frame = stats.frame(key);
        const bool extended = key >> 40 & 1;
        const dbc::Message *message =
            database ? database->message(quint32(key), extended) : nullptr;
        for (int i = 0; i < 8; ++i) {
            const capture::ByteStats::Byte &b = frame->bytes[size_t(i)];
            if (i >= frame->length && b.changes == 0 && b.changesSinceMark == 0)
                continue;
            const QString gap = request.csv ? QString() : QStringLiteral(" ");
            QStringList row{capture::ByteStats::frameName(key), QString::number(i),
                            QString::number(b.changes), bits(b.bits, gap)};
            quint8 keptBits = 0;
            if (marked) {
                keptBits = stats.notchBits(key, i, windowUs);
                row << QString::number(b.changesSinceMark) << bits(b.bitsSinceMark, gap)
                    << bits(keptBits, gap);
                if (keptBits) {
                    QString line = QStringLiteral("%1 byte %2: %3")
                                       .arg(capture::ByteStats::frameName(key))
                                       .arg(i)
                                       .arg(bits(keptBits, QStringLiteral(" ")));
                    if (const QString names = signalNames(message, i, keptBits); !names.isEmpty())
                        line += QStringLiteral(" (%1)").arg(names);
                    kept << line;
                }
            }
            if (database)
                row << (message ? message->name : QString()) << signalNames(message, i, b.bits);
            rows << row;
        }
    }

    QString out;
    if (request.csv) {
        out = capture::csvLine(header);
        for (const QStringList &row : rows)
            out += capture::csvLine(row);
        out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    } else {
        QStringList titles{QStringLiteral("Frame"), QStringLiteral("Byte"),
                           QStringLiteral("Changes"), QStringLiteral("Changed bits")};
        if (marked)
            titles << QStringLiteral("Since mark") << QStringLiteral("Bits since mark")
                   << QStringLiteral("Kept bits");
        if (database)
            titles << QStringLiteral("Message") << QStringLiteral("Signals");
        QList<qsizetype> widths;
        for (const QString &t : titles)
            widths << t.size();
        for (const QStringList &row : rows)
            for (qsizetype c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], row[c].size());
        const auto line = [&](const QStringList &cells) {
            QString text;
            for (qsizetype c = 0; c < cells.size(); ++c)
                text += c + 1 == cells.size() ? cells[c] : cells[c].leftJustified(widths[c] + 2);
            while (text.endsWith(u' '))
                text.chop(1);
            return text + u'\n';
        };
        out = line(titles);
        for (const QStringList &row : rows)
            out += line(row);
        if (marked) {
            out += QStringLiteral("\nMark at %1 s; the notch keeps the bits that changed after it "
                                  "and not within %2 s before it")
                       .arg(seconds3(stats.markTime() - stats.searchStart()),
                            QString::number(double(stats.windowSeen(windowUs)) / 1e6));
            out += kept.isEmpty()
                       ? QStringLiteral(": none.\n")
                       : QStringLiteral(":\n  ") + kept.join(QStringLiteral("\n  ")) + u'\n';
        }
    }
    print(stdout, out);
    return Done;
}

// A live search recorded to a CSV file of its own, then read as a recording.
int liveChanges(ChangesRequest request)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw Failure{
            FileFailed,
            QStringLiteral("cannot make a temporary folder: %1").arg(folder.errorString())};
    request.file = folder.filePath(QStringLiteral("search.csv"));
    QStringList arguments = request.search;
    arguments << QStringLiteral("--output") << request.file << QStringLiteral("--format")
              << QStringLiteral("csv");
    const int status = run(arguments);
    if (status != Done)
        return status;
    return changes(request);
}

ChangesRequest readChanges(const QStringList &arguments)
{
    const QString command = QStringLiteral("changes");
    QCommandLineParser parser;
    const QCommandLineOption mark(QStringLiteral("mark"), QString(), QStringLiteral("S"));
    const QCommandLineOption notch(QStringLiteral("notch"), QString(), QStringLiteral("S"));
    const QCommandLineOption dbcFile(QStringLiteral("dbc"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    // The live search's options, handed on to it as they were given.
    const QStringList searchValued{QStringLiteral("port"),     QStringLiteral("min"),
                                   QStringLiteral("max"),      QStringLiteral("bit-rate"),
                                   QStringLiteral("duration"), QStringLiteral("polls"),
                                   QStringLiteral("idle")};
    const QStringList searchFlags{QStringLiteral("extended"), QStringLiteral("listen")};
    parser.addOptions({mark, notch, dbcFile, format, verbose});
    for (const QString &name : searchValued)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("V")));
    for (const QString &name : searchFlags)
        parser.addOption(QCommandLineOption(name));
    if (const auto wrong = parseCommandOptions(parser, arguments))
        throw usage(command, *wrong);
    ChangesRequest r;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        throw usage(command, QStringLiteral("unexpected argument '%1'.").arg(positional[1]));
    bool live = false;
    for (const QString &name : searchValued + searchFlags)
        live = live || parser.isSet(name);
    if (!positional.isEmpty() && live)
        throw usage(command, QStringLiteral("give a FILE or a live search's options (--port, "
                                            "--duration, ...), not both."));
    if (positional.isEmpty()) {
        r.search = {arguments.value(0), QStringLiteral("search")};
        for (const QString &name : searchValued)
            for (const QString &value : parser.values(name))
                r.search << QStringLiteral("--") + name << value;
        for (const QString &name : searchFlags)
            if (parser.isSet(name))
                r.search << QStringLiteral("--") + name;
        if (parser.isSet(verbose))
            r.search << QStringLiteral("--verbose");
    } else {
        r.file = positional.first();
    }
    const auto secondsOf = [&](const QCommandLineOption &o, bool zero) -> std::optional<double> {
        if (!parser.isSet(o))
            return std::nullopt;
        bool ok = false;
        const double v = QLocale::c().toDouble(parser.value(o), &ok);
        if (!ok || v < 0 || (!zero && v == 0) || v > 1e9)
            throw usage(command,
                        QStringLiteral("--%1 needs a number of seconds%2, not '%3'.")
                            .arg(o.names().first(), zero ? QString() : QStringLiteral(" above 0"),
                                 parser.value(o)));
        return v;
    };
    r.markS = secondsOf(mark, true);
    if (const auto n = secondsOf(notch, false))
        r.notchS = *n;
    if (parser.isSet(notch) && !r.markS)
        throw usage(command, QStringLiteral("--notch needs --mark: the notch counts back from "
                                            "the mark."));
    r.dbc = parser.value(dbcFile);
    if (parser.isSet(format)) {
        const QString name = parser.value(format);
        if (name != u"text" && name != u"csv")
            throw usage(command, QStringLiteral("--format needs text or csv, not '%1'.").arg(name));
        r.csv = name == u"csv";
    }
    r.verbose = parser.isSet(verbose);
    return r;
}

// ---------------------------------------------------------------------------------------
// decode

int decode(const QStringList &arguments)
{
    const QString command = QStringLiteral("decode");
    QCommandLineParser parser;
    const QCommandLineOption dbcFile(QStringLiteral("dbc"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    parser.addOptions({dbcFile, output, verbose});
    if (const auto wrong = parseCommandOptions(parser, arguments))
        throw usage(command, *wrong);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        throw usage(command, positional.isEmpty()
                                 ? QStringLiteral("needs the recording's FILE.")
                                 : QStringLiteral("unexpected argument '%1'.").arg(positional[1]));
    if (!parser.isSet(dbcFile))
        throw usage(command, QStringLiteral("needs --dbc FILE."));
    const QString file = positional.first();

    const std::shared_ptr<const dbc::Database> database = loadDatabase(parser.value(dbcFile));
    record::RecordingPolls polls;
    openRecording(polls, file);
    Output out(parser.value(output));
    record::Recorder recorder;
    recorder.setExtraColumns(
        {dbc::csvColumns(*database), [database](const capture::FrameRecord &r, bool extended) {
             return dbc::csvValues(*database, r, extended);
         }});
    if (!recorder.begin(record::Format::Csv, out.device(), 0, out.name()))
        throw Failure{FileFailed, recorder.errorString()};
    LeftOutReport leftOut(file, parser.isSet(verbose));
    record::RecordingPoll poll;
    for (;;) {
        const auto status = polls.next(poll);
        if (status == record::RecordingReader::Status::Error)
            throw Failure{FileFailed, polls.errorString()};
        if (status == record::RecordingReader::Status::End)
            break;
        if (!recorder.addPoll(poll.timeUs, poll.standard, capture::IdMode::Standard11) ||
            !recorder.addPoll(poll.timeUs, poll.extended, capture::IdMode::Extended29))
            throw Failure{FileFailed, recorder.errorString()};
        leftOut.poll(poll, *polls.firstTimeUs());
    }
    if (!recorder.end())
        throw Failure{FileFailed, recorder.errorString()};
    out.commit();
    sayPassedOver(polls.reader());
    leftOut.end(polls.framesLeftOut());
    return Done;
}

// ---------------------------------------------------------------------------------------
// convert

std::optional<record::Format> formatOfName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"log" || suffix == u"candump")
        return record::Format::Candump;
    if (suffix == u"asc")
        return record::Format::Asc;
    if (suffix == u"csv")
        return record::Format::Csv;
    return std::nullopt;
}

int convert(const QStringList &arguments)
{
    const QString command = QStringLiteral("convert");
    QCommandLineParser parser;
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    parser.addOptions({format, verbose});
    if (const auto wrong = parseCommandOptions(parser, arguments))
        throw usage(command, *wrong);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        throw usage(command, positional.size() < 2
                                 ? QStringLiteral("needs IN and OUT.")
                                 : QStringLiteral("unexpected argument '%1'.").arg(positional[2]));
    const QString in = positional[0];
    const QString outPath = positional[1];
    std::optional<record::Format> outFormat;
    if (parser.isSet(format)) {
        outFormat = record::formatFromName(parser.value(format));
        if (!outFormat)
            throw usage(command, QStringLiteral("--format needs candump, asc or csv, not '%1'.")
                                     .arg(parser.value(format)));
    } else {
        outFormat = formatOfName(outPath);
        if (!outFormat)
            throw usage(command,
                        QStringLiteral("cannot tell the format of '%1' by its suffix (.log, "
                                       ".candump, .asc, .csv): give --format.")
                            .arg(outPath));
    }

    record::RecordingReader reader;
    if (!reader.open(in))
        throw Failure{FileFailed, reader.errorString()};
    record::RecordedFrame frame;
    auto status = reader.next(frame);
    if (status == record::RecordingReader::Status::Error)
        throw Failure{FileFailed, reader.errorString()};
    Output out(outPath);
    const qint64 startUs = status == record::RecordingReader::Status::Frame ? frame.timeUs : 0;
    QByteArray text = record::header(
        *outFormat, startUs, reader.pollTimes() ? record::Times::Poll : record::Times::Converted);
    QHash<quint64, quint16> counts;
    qint64 lines = 0;
    while (status == record::RecordingReader::Status::Frame) {
        const quint64 key = quint64(frame.extended) << 32 | frame.identifier;
        quint16 &count = counts[key];
        if (frame.count)
            count = *frame.count;
        else if (!frame.receptions)
            count = 0xFFFF;
        else
            count = quint16(std::min<quint64>(quint64(count) + *frame.receptions, 0xFFFF));
        capture::FrameRecord r;
        r.identifier = frame.identifier;
        r.rtr = frame.rtr;
        r.length = frame.length;
        r.data = frame.data;
        r.count = count;
        record::appendLine(text, *outFormat, startUs,
                           {frame.timeUs, r, frame.extended, frame.receptions});
        ++lines;
        if (text.size() > 1 << 20) {
            out.write(text);
            text.clear();
        }
        status = reader.next(frame);
    }
    if (status == record::RecordingReader::Status::Error)
        throw Failure{FileFailed, reader.errorString()};
    text += record::footer(*outFormat);
    out.write(text);
    out.commit();
    sayPassedOver(reader);
    if (parser.isSet(verbose))
        print(stderr, QStringLiteral("canbrevix: %1 frames of %2 written to %3 as %4\n")
                          .arg(lines)
                          .arg(in, out.name(), record::formatName(*outFormat)));
    return Done;
}

} // namespace

bool isFileCommand(const QString &command)
{
    return FileCommands.contains(command);
}

int runFileCommand(const QStringList &arguments)
{
    const QString command = arguments.value(1);
    try {
        if (command == u"changes") {
            const ChangesRequest request = readChanges(arguments);
            return request.search.isEmpty() ? changes(request) : liveChanges(request);
        }
        if (command == u"decode")
            return decode(arguments);
        return convert(arguments);
    } catch (const Failure &failure) {
        print(stderr, failure.status == Usage
                          ? QStringLiteral("canbrevix: %1 Try 'canbrevix %2 --help'.\n")
                                .arg(failure.text, command)
                          : QStringLiteral("canbrevix: %1\n").arg(failure.text));
        return failure.status;
    }
}

} // namespace cli
