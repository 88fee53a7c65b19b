// `canbrevix bus`: the adapter as a bus that another program drives, one line at a time.
//
// It finds the adapter, sends the settings asked for and starts a search, then polls every
// 50 ms and writes what each poll saw to standard output. Commands come on standard input,
// between polls; every exchange, poll or command, goes through the one-at-a-time queue that
// the window uses, so a command waits for the poll under way and the poll timer waits for
// the command.
//
// Standard output, one line each, written whole and flushed:
//   adapter port=COM1 bit-rate=500 launched=no listening=no device=/dev/ttyUSB0
//                          the adapter found (the device is the rest of the line)
//   state searching        polls run and frames come
//   state launched         a launch list is sent: the adapter does not capture meanwhile
//   frame <CSV line>       a frame whose count rose in the poll, as a CSV recording's line:
//                          time,identifier,extended,rtr,length,data,count,receptions
//   poll <seconds>         the poll at that time is complete (after its frame lines)
//   warning <text>         something the user should know; the bus goes on
//   ok | failed <text>     the answer to each command, in order
//   detected <name> <device>
//                          with --detect: each port on which an adapter answers
//
// Standard input:
//   launch standard|extended ROW[;ROW]...
//                          upload a launch list of launch set rows ("1 1A3 0 2 11 22 100"),
//                          11-bit or 29-bit list transfer; a running search is stopped
//                          first (the adapter does not capture while it sends its list)
//   stop-launch            stop the list; the search starts again (a new search)
//   range MIN MAX          the identifier range, hex; a running search starts again with it
//   quit                   the end (as is the end of standard input, SIGINT, SIGTERM, SIGHUP):
//                          a list this bus launched is stopped, a search this bus started
//                          is stopped, and the program ends with status 0
//
// A failure that ends the bus (no adapter, a port error, an adapter that stops answering
// polls) is one line on standard error and the command line's exit status.

#include "bus.h"

#include "commandhelp.h"
#include "commandline.h"
#include "options.h"

#include "adapter/actionqueue.h"
#include "adapter/endingsignals.h"
#include "adapter/exchanges.h"
#include "adapter/findadapter.h"
#include "capture/captureblock.h"
#include "launch/launchset.h"
#include "link/discovery.h"
#include "link/exchange.h"
#include "link/settingscommand.h"
#include "link/systemports.h"
#include "record/formats.h"
#include "record/receptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cli {

namespace {

struct BusFailure
{
    Status status;
    QString text;
};

struct BusOptions
{
    QStringList ports;
    std::optional<quint32> minimum, maximum;
    bool extended = false;
    std::optional<int> bitRate;
    std::optional<bool> listen;
    bool detect = false;
};

void emitLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void emitLine(const QString &line)
{
    emitLine(line.toUtf8());
}

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::array<quint8, 4> bigEndian(quint32 v)
{
    return {quint8(v >> 24), quint8(v >> 16), quint8(v >> 8), quint8(v)};
}

// Standard input, read on a thread of its own (a blocking read works for pipes and
// terminals on every platform), each line handed to the bus on the event loop's thread.
class InputLines
{
public:
    using Handler = std::function<void(const QString &)>;

    ~InputLines() { stop(); }

    void start(QObject *context, Handler handler)
    {
        {
            const std::lock_guard lock(m_shared->mutex);
            m_shared->context = context;
            m_shared->handler = std::move(handler);
        }
        // The thread keeps the shared part alive: it may outlast this object, blocked in a
        // read until the process ends.
        std::thread([shared = m_shared] { readLines(*shared); }).detach();
    }
    // Nothing more is handed over.
    void stop()
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->context = nullptr;
    }

private:
    struct Shared
    {
        std::mutex mutex;
        QObject *context = nullptr;
        Handler handler;
    };

    static void readLines(Shared &shared)
    {
        std::string line;
        bool more = true;
        while (more) {
            more = bool(std::getline(std::cin, line));
            const QString text =
                more ? QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed()
                     : QStringLiteral("quit"); // the end of the input ends the bus
            const std::lock_guard lock(shared.mutex);
            if (!shared.context)
                return;
            QMetaObject::invokeMethod(
                shared.context, [handler = shared.handler, text] { handler(text); },
                Qt::QueuedConnection);
            if (text == u"quit")
                return;
        }
    }

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

class Bus : public QObject
{
public:
    explicit Bus(BusOptions options)
        : m_options(std::move(options)),
          m_ports(m_options.ports.isEmpty() ? portsOfEnvironment()
                                            : std::optional<QStringList>(m_options.ports)),
          m_minimum(m_options.minimum.value_or(1)),
          m_maximum(m_options.maximum.value_or(m_options.extended ? IdentifierLimit : 0x7FF))
    {
        connect(&m_queue, &adapter::ActionQueue::failed, this,
                [this](std::exception_ptr error) { failed(error); });
        m_tick.setInterval(PollMs);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            m_queue.requestPoll([this] { return pollOnce(); },
                                [this] { return m_searching && !m_ending; });
        });
    }

    void start()
    {
        if (m_options.detect) {
            m_queue.request(this, [this] { return detect(); });
            return;
        }
        m_input.start(this, [this](const QString &line) { command(line); });
        m_queue.request(this, [this] { return begin(); });
    }

    // SIGINT, SIGTERM, SIGHUP: the end, as `quit` is.
    void interrupt() { command(QStringLiteral("quit")); }

private:
    static std::optional<QStringList> portsOfEnvironment()
    {
        if (!qEnvironmentVariableIsSet("CANBREVIX_PORTS"))
            return std::nullopt;
        return qEnvironmentVariable("CANBREVIX_PORTS").split(u':', Qt::SkipEmptyParts);
    }

    adapter::Task<> detect()
    {
        const QString list = m_ports.portListText();
        adapter::PortTable table;
        table.fill(list);
        co_await adapter::findAdapter(
            m_ports, list, [&](int position, const adapter::ProbeResult &) {
                const QString name = adapter::portName(table.at(position));
                const QString device = m_ports.portInfo(name).device;
                emitLine(
                    QStringLiteral("detected %1 %2\n").arg(name, device.isEmpty() ? name : device));
            });
        finish(Done);
    }

    adapter::Task<> begin()
    {
        const adapter::FoundAdapter found =
            co_await adapter::findAdapter(m_ports, m_ports.portListText());
        if (found.position == 0)
            throw BusFailure{adapter::everyPortFailed(found) ? PortFailed : NoAdapter,
                             adapter::notFoundText(found)};
        m_found = found;
        const QString bitRate = adapter::bitRateText(found.answer.bitRateCode);
        emitLine(QStringLiteral("adapter port=%1 bit-rate=%2 launched=%3 listening=%4 device=%5\n")
                     .arg(found.name, bitRate.isEmpty() ? QStringLiteral("unknown") : bitRate,
                          found.answer.launched ? QStringLiteral("yes") : QStringLiteral("no"),
                          found.answer.listening ? QStringLiteral("yes") : QStringLiteral("no"),
                          found.info.device.isEmpty() ? found.name : found.info.device));

        using Reply = adapter::SettingsReply;
        if (m_options.bitRate) {
            const quint8 code = adapter::bitRateCode(QString::number(*m_options.bitRate));
            const Reply reply = co_await settings(adapter::code::SetBitRate, code);
            if (reply != Reply::BitRateSet)
                throw BusFailure{BadAnswer,
                                 QStringLiteral("the bit rate: %1").arg(settingsAnswer(reply))};
        }
        if (m_options.listen) {
            const bool on = *m_options.listen;
            const Reply reply =
                co_await settings(on ? adapter::code::ListenOn : adapter::code::ListenOff);
            if (reply != (on ? Reply::ListeningOn : Reply::ListeningOff))
                throw BusFailure{BadAnswer,
                                 QStringLiteral("listening mode: %1").arg(settingsAnswer(reply))};
        }
        if (found.answer.launched) {
            // A list that another program launched is left as it is: the adapter does not
            // capture while it sends it.
            emitLine(QByteArrayLiteral("warning the adapter sends a launch list started before "
                                       "this bus; it captures nothing until the list stops\n"));
            emitLine(QByteArrayLiteral("state launched\n"));
            co_return;
        }
        co_await startSearch();
    }

    adapter::Task<adapter::SettingsReply> settings(quint8 code, quint8 bitRateCode = 0)
    {
        const QByteArray message = adapter::settingsMessage(
            code, bigEndian(m_minimum), bigEndian(m_maximum), bitRateCode, m_options.extended);
        co_return co_await adapter::sendSettings(m_ports, m_found.name, message);
    }

    static QString settingsAnswer(adapter::SettingsReply reply)
    {
        return reply == adapter::SettingsReply::NoReply ? QStringLiteral("no reply")
                                                        : QStringLiteral("an unexpected reply");
    }

    adapter::Task<> startSearch()
    {
        const adapter::SettingsReply reply = co_await settings(adapter::code::StartSearch);
        if (reply != adapter::SettingsReply::SearchStarted)
            throw BusFailure{BadAnswer,
                             QStringLiteral("start of the search: %1").arg(settingsAnswer(reply))};
        m_counter.restart();
        m_searching = true;
        m_tick.start();
        emitLine(QByteArrayLiteral("state searching\n"));
    }

    adapter::Task<> pollOnce()
    {
        const adapter::PollResult poll = co_await adapter::poll(m_ports, m_found.name, m_buffer);
        const qint64 polledAt = nowUs();
        using Kind = adapter::PollResult::Kind;
        if (poll.kind == Kind::NoAnnouncement)
            throw BusFailure{BadAnswer,
                             QStringLiteral("no announcement of a block within 2000 ms")};
        if (poll.kind == Kind::Stopped)
            throw BusFailure{BadAnswer,
                             QStringLiteral("the adapter stopped the search (stop report)")};
        if (poll.kind == Kind::Overload && !m_overloadSaid) {
            m_overloadSaid = true;
            emitLine(QByteArrayLiteral("warning the adapter's buffer overloaded; limit intake by "
                                       "the identifier range (can_filters)\n"));
        }
        QByteArray out;
        if (poll.kind == Kind::Data) {
            const auto mode =
                m_options.extended ? capture::IdMode::Extended29 : capture::IdMode::Standard11;
            const QList<capture::FrameRecord> records =
                capture::blockRecords(m_buffer, poll.announcedSize, mode);
            QByteArray line;
            for (const record::ReceptionCounter::Rise &rise : m_counter.poll(records, mode)) {
                const capture::FrameRecord &r = records[rise.index];
                if (!record::writable(r, m_options.extended))
                    continue;
                line.clear();
                record::appendLine(line, record::Format::Csv, polledAt,
                                   {polledAt, r, m_options.extended, rise.receptions});
                out += "frame " + line;
            }
        }
        out += QStringLiteral("poll %1.%2\n")
                   .arg(polledAt / 1000000)
                   .arg(polledAt % 1000000, 6, 10, QLatin1Char('0'))
                   .toLatin1();
        emitLine(out);
    }

    void command(const QString &line)
    {
        if (m_ending || line.isEmpty())
            return;
        const QString verb = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1).trimmed();
        if (verb == u"quit") {
            m_ending = true;
            m_input.stop();
            m_tick.stop();
            m_queue.request(nullptr, [this] { return end(); });
        } else if (verb == u"launch") {
            m_queue.request(nullptr, [this, rest] { return launchList(rest); });
        } else if (verb == u"stop-launch") {
            m_queue.request(nullptr, [this] { return stopList(); });
        } else if (verb == u"range") {
            m_queue.request(nullptr, [this, rest] { return changeRange(rest); });
        } else {
            emitLine(QStringLiteral("failed unknown command '%1'\n").arg(verb));
        }
    }

    adapter::Task<adapter::ListResult> sendList(adapter::LaunchRequest request)
    {
        co_return co_await adapter::sendList(m_ports, m_found.name, request);
    }

    static QString listFailure(const adapter::ListResult &result, const QString &what)
    {
        using Kind = adapter::ListResult::Kind;
        switch (result.kind) {
        case Kind::NoReply:
            return QStringLiteral("%1: no reply").arg(what);
        case Kind::ListNoReply:
            return QStringLiteral("%1: no confirmation after the list").arg(what);
        case Kind::ListRefused:
            return QStringLiteral("%1: an unexpected reply after the list").arg(what);
        default:
            return QStringLiteral("%1: an unexpected reply").arg(what);
        }
    }

    adapter::Task<> launchList(QString text)
    {
        const QString mode = text.section(u' ', 0, 0);
        if (mode != u"standard" && mode != u"extended") {
            emitLine(QByteArrayLiteral("failed launch needs standard or extended\n"));
            co_return;
        }
        // The rows as a launch set: the same reading, and the same checks, as a file's.
        QString set = launch::LaunchSetFirstLine + u'\n';
        for (const QString &row : text.section(u' ', 1).split(u';', Qt::SkipEmptyParts))
            set += row.trimmed() + u'\n';
        QString error;
        const std::optional<launch::LaunchSet> rows = launch::readLaunchSet(set, &error);
        if (!rows) {
            emitLine(QStringLiteral("failed the launch list: %1\n").arg(error));
            co_return;
        }
        const launch::Build build = launch::buildLaunchList(rows->rows);
        if (build.error || build.listLength == 0) {
            emitLine(QByteArrayLiteral("failed the launch list: no row to launch\n"));
            co_return;
        }
        adapter::LaunchRequest request;
        request.code = adapter::code::LaunchRequest;
        request.listCode =
            mode == u"extended" ? adapter::code::ListExtended : adapter::code::ListStandard;
        request.list = build.buffer;
        request.listLength = quint8(build.listLength);
        // The adapter does not capture while it sends its list: the search is stopped first,
        // so that no block it announces meanwhile comes between the launch's replies.
        const bool wasSearching = m_searching;
        if (m_searching) {
            m_searching = false;
            m_tick.stop();
            const adapter::SettingsReply reply = co_await settings(adapter::code::StopSearch);
            if (reply != adapter::SettingsReply::SearchStopped) {
                m_searching = true;
                m_tick.start();
                emitLine(
                    QStringLiteral("failed stop of the search: %1\n").arg(settingsAnswer(reply)));
                co_return;
            }
        }
        const adapter::ListResult result = co_await sendList(request);
        if (result.kind != adapter::ListResult::Kind::Launched) {
            // Nothing was launched: the search goes on, as a new search.
            if (wasSearching)
                co_await startSearch();
            emitLine(QStringLiteral("failed %1\n")
                         .arg(listFailure(result, QStringLiteral("the launch"))));
            co_return;
        }
        m_listLaunched = true;
        emitLine(QByteArrayLiteral("state launched\nok\n"));
    }

    adapter::Task<> stopList()
    {
        adapter::LaunchRequest request;
        request.code = adapter::code::StopLaunch;
        const adapter::ListResult result = co_await sendList(request);
        if (result.kind != adapter::ListResult::Kind::Ignored || !result.stopped) {
            emitLine(QStringLiteral("failed %1\n")
                         .arg(listFailure(result, QStringLiteral("the stop request"))));
            co_return;
        }
        m_listLaunched = false;
        if (!m_searching && !m_ending)
            co_await startSearch();
        emitLine(QByteArrayLiteral("ok\n"));
    }

    adapter::Task<> changeRange(QString text)
    {
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        const auto minimum = hexIdentifier(words.value(0), m_options.extended);
        const auto maximum = hexIdentifier(words.value(1), m_options.extended);
        if (words.size() != 2 || !minimum || !maximum || *maximum < *minimum) {
            emitLine(QStringLiteral("failed range needs MIN MAX in hex, 1 to %1, MIN <= MAX\n")
                         .arg(QString::number(m_options.extended ? IdentifierLimit : 0x7FF, 16)
                                  .toUpper()));
            co_return;
        }
        m_minimum = *minimum;
        m_maximum = *maximum;
        // A running search takes the new range as a new search; a launched list keeps it
        // for the search that follows.
        if (m_searching)
            co_await startSearch();
        emitLine(QByteArrayLiteral("ok\n"));
    }

    adapter::Task<> end()
    {
        if (!m_found.name.isEmpty()) {
            if (m_listLaunched) {
                adapter::LaunchRequest request;
                request.code = adapter::code::StopLaunch;
                const adapter::ListResult result = co_await sendList(request);
                if (!result.stopped)
                    throw BusFailure{BadAnswer,
                                     listFailure(result, QStringLiteral("the stop request"))};
            }
            if (m_searching) {
                m_searching = false;
                const adapter::SettingsReply reply = co_await settings(adapter::code::StopSearch);
                if (reply != adapter::SettingsReply::SearchStopped)
                    throw BusFailure{
                        BadAnswer,
                        QStringLiteral("stop of the search: %1").arg(settingsAnswer(reply))};
            }
        }
        finish(Done);
    }

    void failed(std::exception_ptr error)
    {
        Status status = BadAnswer;
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const BusFailure &failure) {
            status = failure.status;
            text = failure.text;
        } catch (const adapter::PortError &e) {
            status = PortFailed;
            text =
                QStringLiteral("port %1: %2")
                    .arg(e.port(),
                         e.held()
                             ? QStringLiteral("held by another program (%1)").arg(e.description())
                             : e.description());
        } catch (const std::exception &e) {
            text = QString::fromLocal8Bit(e.what());
        }
        std::fputs(QStringLiteral("canbrevix: %1\n").arg(text).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        finish(status);
    }

    void finish(Status status)
    {
        m_ending = true;
        m_input.stop();
        m_tick.stop();
        m_queue.end();
        QCoreApplication::exit(status);
    }

    BusOptions m_options;
    adapter::SystemPorts m_ports;
    adapter::FoundAdapter m_found;
    adapter::ActionQueue m_queue;
    QTimer m_tick;
    InputLines m_input;
    record::ReceptionCounter m_counter;
    capture::CaptureBuffer m_buffer{};
    quint32 m_minimum;
    quint32 m_maximum;
    bool m_searching = false;
    bool m_listLaunched = false;
    bool m_ending = false;
    bool m_overloadSaid = false;
};

BusOptions readOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption min(QStringLiteral("min"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption max(QStringLiteral("max"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption extended(QStringLiteral("extended"));
    const QCommandLineOption bitRate(QStringLiteral("bit-rate"), QString(), QStringLiteral("KBIT"));
    const QCommandLineOption listen(QStringLiteral("listen"), QString(), QStringLiteral("ON"));
    const QCommandLineOption detect(QStringLiteral("detect"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    parser.addOptions({port, min, max, extended, bitRate, listen, detect, verbose});
    const auto usage = [](const QString &text) { return BusFailure{Usage, text}; };
    if (const auto wrong = parseCommandOptions(parser, arguments))
        throw usage(QStringLiteral("bus: %1").arg(*wrong));
    if (!parser.positionalArguments().isEmpty())
        throw usage(
            QStringLiteral("bus: unexpected argument '%1'.").arg(parser.positionalArguments()[0]));
    BusOptions o;
    o.ports = parser.values(port);
    for (const QString &path : o.ports) {
        if (path.isEmpty() || path.contains(u':'))
            throw usage(
                QStringLiteral("--port needs a device path without ':', not '%1'.").arg(path));
    }
    o.extended = parser.isSet(extended);
    o.detect = parser.isSet(detect);
    const auto identifier = [&](const QCommandLineOption &option, const char *name) {
        std::optional<quint32> v;
        if (parser.isSet(option)) {
            v = hexIdentifier(parser.value(option), o.extended);
            if (!v)
                throw usage(
                    QStringLiteral("--%1 needs a hexadecimal identifier from 1 to %2, not '%3'.")
                        .arg(QLatin1String(name),
                             QString::number(o.extended ? IdentifierLimit : 0x7FF, 16).toUpper(),
                             parser.value(option)));
        }
        return v;
    };
    o.minimum = identifier(min, "min");
    o.maximum = identifier(max, "max");
    if (o.minimum && o.maximum && *o.maximum < *o.minimum)
        throw usage(QStringLiteral("--max must not be below --min."));
    if (parser.isSet(bitRate)) {
        const QString text = parser.value(bitRate);
        if (adapter::bitRateCode(text) == 0)
            throw usage(QStringLiteral("--bit-rate needs 250, 500 or 1000, not '%1'.").arg(text));
        o.bitRate = text.toInt();
    }
    if (parser.isSet(listen)) {
        const QString text = parser.value(listen);
        if (text != u"on" && text != u"off")
            throw usage(QStringLiteral("--listen needs on or off, not '%1'.").arg(text));
        o.listen = text == u"on";
    }
    return o;
}

} // namespace

QString busHelp()
{
    return QStringLiteral(R"(  bus [--min HEX] [--max HEX] [--extended] [--bit-rate KBIT]
      [--listen on|off] [--detect]
                        A search driven through standard input (launch,
                        stop-launch, range, quit), each poll's frames on
                        standard output: the python-can interface "canbrevix"
                        runs it. --detect lists the ports on which an adapter
                        answers.
)");
}

int runBus(const QStringList &arguments)
{
    BusOptions options;
    try {
        options = readOptions(arguments);
    } catch (const BusFailure &failure) {
        std::fputs(QStringLiteral("canbrevix: %1 Try 'canbrevix --help'.\n")
                       .arg(failure.text)
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return failure.status;
    }
#ifdef Q_OS_UNIX
    // A reader of standard output that goes away ends the bus through the end of its input.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Bus bus(options);
    adapter::onEndingSignals(QCoreApplication::instance(), [&](int) { bus.interrupt(); });
    QTimer::singleShot(0, &bus, [&] { bus.start(); });
    return QCoreApplication::exec();
}

} // namespace cli
