#include "commandline.h"

#include "adapter/endingsignals.h"
#include "adapter/exchanges.h"
#include "adapter/findadapter.h"
#include "dbc/dbcreader.h"
#include "dbc/decoder.h"
#include "launch/launchset.h"
#include "link/discovery.h"
#include "link/settingscommand.h"
#include "link/systemports.h"
#include "link/wait.h"
#include "record/recorder.h"
#include "session/session.h"
#include "text/readings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace cli {

namespace {

const QStringList Commands{QStringLiteral("probe"), QStringLiteral("search"),
                           QStringLiteral("launch"), QStringLiteral("stop"),
                           QStringLiteral("read-back")};

constexpr quint32 IdentifierLimit = 0x1FFFFFFF;
constexpr int PollMs = 50;

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// A failure that ends the command: its status and its one line.
struct Failure
{
    Status status;
    QString text;
};

// What a command was asked to do, read from its options.
struct Request
{
    QString command;
    QStringList ports;
    QString file; // launch: the set to send
    std::optional<quint32> minimum, maximum;
    bool extended = false;
    std::optional<int> bitRate;
    bool listen = false;
    std::optional<double> durationS, idleS;
    std::optional<qint64> polls;
    QString output;
    record::Format format = record::Format::Candump;
    QString dbc; // signals added to a CSV recording
    bool verbose = false;
};

class Command
{
public:
    explicit Command(Request request)
        : m_request(std::move(request)),
          m_ports(m_request.ports.isEmpty() ? portsOfEnvironment()
                                            : std::optional<QStringList>(m_request.ports))
    {
    }

    adapter::Task<> run()
    {
        try {
            if (m_request.command == u"probe")
                co_await probe();
            else if (m_request.command == u"search")
                co_await search();
            else if (m_request.command == u"launch")
                co_await launch();
            else if (m_request.command == u"stop")
                co_await stop();
            else
                co_await readBack();
        } catch (const Failure &failure) {
            m_status = failure.status;
            print(stderr, QStringLiteral("canbrevix: %1\n").arg(failure.text));
        } catch (const adapter::WaitCancelled &) {
            m_status = PortFailed;
        } catch (const adapter::PortError &e) {
            m_status = PortFailed;
            print(stderr,
                  QStringLiteral("canbrevix: port %1: %2\n").arg(e.port(), portErrorText(e)));
        }
    }

    int status() const { return m_status; }
    // SIGINT, SIGTERM, SIGHUP: a search ends as Stop Search ends it.
    void interrupt() { m_interrupted = true; }

private:
    // CANBREVIX_PORTS=PATH1:PATH2 names the ports as --port does.
    static std::optional<QStringList> portsOfEnvironment()
    {
        if (!qEnvironmentVariableIsSet("CANBREVIX_PORTS"))
            return std::nullopt;
        return qEnvironmentVariable("CANBREVIX_PORTS").split(u':', Qt::SkipEmptyParts);
    }

    static QString portErrorText(const adapter::PortError &e)
    {
        if (e.held())
            return QStringLiteral("held by another program (%1)").arg(e.description());
        return e.description();
    }

    void verbose(const QString &text) const
    {
        if (m_request.verbose)
            print(stderr, QStringLiteral("canbrevix: %1\n").arg(text));
    }

    adapter::Task<> findAdapter()
    {
        const adapter::FoundAdapter found = co_await m_session.findAdapter(m_ports.portListText());
        if (found.position == 0) {
            QStringList why;
            bool portsFailed = !found.passedOver.isEmpty();
            for (const adapter::PassedOver &port : found.passedOver) {
                why << QStringLiteral("%1: %2").arg(adapter::portDescription(port.name, port.info),
                                                    port.why);
                portsFailed = portsFailed && port.portFailed;
            }
            // Every port failed as a port (held by another program, missing, refused): a
            // port error rather than an adapter that is not there.
            throw Failure{portsFailed ? PortFailed : NoAdapter,
                          found.anyPort ? QStringLiteral("no adapter found: ") + why.join(u"; ")
                                        : QStringLiteral("no adapter found: no serial ports")};
        }
        m_found = found;
        verbose(
            QStringLiteral("adapter at %1").arg(adapter::portDescription(found.name, found.info)));
    }

    adapter::Task<> probe()
    {
        co_await findAdapter();
        const QString bitRate = adapter::bitRateText(m_found.answer.bitRateCode);
        print(stdout,
              QStringLiteral("port: %1\ndevice: %2\nbit-rate: %3\nlaunched: %4\n"
                             "listening: %5\n")
                  .arg(m_found.name,
                       m_found.info.device.isEmpty() ? m_found.name : m_found.info.device,
                       bitRate.isEmpty() ? QStringLiteral("unknown") : bitRate,
                       m_found.answer.launched ? QStringLiteral("yes") : QStringLiteral("no"),
                       m_found.answer.listening ? QStringLiteral("yes") : QStringLiteral("no")));
    }

    // The settings command through the session's queue, with the search's settings.
    adapter::Task<adapter::SettingsReply> settings(quint8 code, quint8 bitRateCode = 0)
    {
        m_session.setExtended(m_request.extended);
        m_session.setFilter(
            m_request.minimum.value_or(1),
            m_request.maximum.value_or(m_request.extended ? IdentifierLimit : 0x7FF));
        m_session.setBitRateCode(bitRateCode);
        const std::function<adapter::Task<adapter::SettingsReply>()> send = [this, code] {
            return m_session.sendSettings(code);
        };
        co_return co_await m_session.inTurn(this, send);
    }

    static QString settingsAnswer(adapter::SettingsReply reply)
    {
        return reply == adapter::SettingsReply::NoReply ? QStringLiteral("no reply")
                                                        : QStringLiteral("an unexpected reply");
    }

    adapter::Task<> search()
    {
        // The DBC file and the output are made ready before anything is sent to the adapter.
        // The recorder goes to the session once the search has started.
        auto ownRecorder = std::make_unique<record::Recorder>();
        record::Recorder &recorder = *ownRecorder;
        std::shared_ptr<const dbc::Database> database;
        if (!m_request.dbc.isEmpty()) {
            dbc::ReadResult read = dbc::loadDbc(m_request.dbc);
            if (!read.database)
                throw Failure{FileFailed, read.error.startsWith(m_request.dbc)
                                              ? read.error
                                              : m_request.dbc + QStringLiteral(": ") + read.error};
            database = std::make_shared<const dbc::Database>(std::move(*read.database));
            recorder.setExtraColumns({dbc::csvColumns(*database),
                                      [database](const capture::FrameRecord &r, bool extended) {
                                          return dbc::csvValues(*database, r, extended);
                                      }});
        }
        QFile standardOutput;
        const qint64 started = m_session.now();
        if (m_request.output.isEmpty()) {
            if (!standardOutput.open(stdout, QIODevice::WriteOnly) ||
                !recorder.begin(m_request.format, &standardOutput, started,
                                QStringLiteral("standard output")))
                throw Failure{FileFailed, recorder.errorString()};
        } else {
            const QFileInfo info(m_request.output);
            if (info.isDir())
                throw Failure{
                    FileFailed,
                    QStringLiteral("cannot write %1: it is a folder").arg(m_request.output)};
            if (!recorder.begin(m_request.format, m_request.output, started))
                throw Failure{FileFailed, recorder.errorString()};
        }

        co_await findAdapter();
        using Reply = adapter::SettingsReply;
        if (m_request.bitRate) {
            const quint8 code = adapter::bitRateCode(QString::number(*m_request.bitRate));
            const Reply reply = co_await settings(adapter::code::SetBitRate, code);
            if (reply != Reply::BitRateSet)
                throw Failure{BadAnswer,
                              QStringLiteral("the bit rate: %1").arg(settingsAnswer(reply))};
        }
        if (m_request.listen) {
            const Reply reply = co_await settings(adapter::code::ListenOn);
            if (reply != Reply::ListeningOn)
                throw Failure{BadAnswer,
                              QStringLiteral("listening mode: %1").arg(settingsAnswer(reply))};
        }
        const Reply startReply = co_await settings(adapter::code::StartSearch);
        if (startReply != Reply::SearchStarted)
            throw Failure{
                BadAnswer,
                QStringLiteral("start of the search: %1").arg(settingsAnswer(startReply))};

        // The session takes each poll once: it decodes the block and records it.
        m_session.beginSearch();
        m_session.beginRecording(std::move(ownRecorder));
        QElapsedTimer clock;
        clock.start();
        // --idle counts from the search's start, and again from each poll in which a
        // frame's count rose.
        qint64 lastRiseMs = 0;
        qint64 polls = 0;
        QHash<capture::PeriodTracker::FrameKey, quint16> counts;
        Progress progress(m_request.verbose);
        std::optional<Failure> failure;
        try {
            for (;;) {
                if (m_interrupted)
                    break;
                if (m_request.durationS && clock.elapsed() >= qint64(*m_request.durationS * 1000))
                    break;
                if (m_request.polls && polls >= *m_request.polls)
                    break;
                if (m_request.idleS &&
                    clock.elapsed() - lastRiseMs >= qint64(*m_request.idleS * 1000))
                    break;
                const qint64 pollStarted = clock.elapsed();
                const std::function<adapter::Task<adapter::PollResult>()> pollNow = [this] {
                    return m_session.poll();
                };
                const adapter::PollResult poll = co_await m_session.inTurn(this, pollNow);
                ++polls;
                using Kind = adapter::PollResult::Kind;
                if (poll.kind == Kind::NoAnnouncement) {
                    failure = Failure{BadAnswer,
                                      QStringLiteral("no announcement of a block within 2000 ms")};
                    break;
                }
                if (poll.kind == Kind::Stopped) {
                    failure = Failure{
                        BadAnswer, QStringLiteral("the adapter stopped the search (stop report)")};
                    break;
                }
                if (poll.kind == Kind::Overload && !m_overloadSaid) {
                    m_overloadSaid = true;
                    print(stderr, QStringLiteral("canbrevix: the adapter's buffer overloaded; "
                                                 "limit intake by the identifier range\n"));
                }
                if (poll.kind == Kind::Data) {
                    const session::Poll &taken = m_session.lastPoll();
                    for (const capture::FrameRecord &r : taken.view.records) {
                        const auto key =
                            capture::PeriodTracker::key(taken.extended(), r.identifier, r.rtr);
                        const auto seen = counts.find(key);
                        if (seen == counts.end() || *seen != r.count) {
                            counts.insert(key, r.count);
                            lastRiseMs = clock.elapsed();
                        }
                    }
                    // A write that failed has ended the recording (and said why).
                    if (!recorder.isRecording()) {
                        failure = Failure{FileFailed, recorder.errorString()};
                        break;
                    }
                }
                progress.show(clock.elapsed(), polls, counts.size(), recorder.linesWritten());
                // The next poll falls due 50 ms after this one started.
                const qint64 rest = pollStarted + PollMs - clock.elapsed();
                if (rest > 0) {
                    adapter::Wait pause{int(rest)};
                    co_await pause;
                }
            }
        } catch (const adapter::PortError &e) {
            progress.end();
            if (!recorder.end())
                print(stderr, QStringLiteral("canbrevix: %1\n").arg(recorder.errorString()));
            throw;
        }
        progress.end();
        const bool closed = recorder.end();
        if (!failure || failure->status == FileFailed) {
            // Stop Search: the search ends as the operator's Stop Search ends it, also
            // when the recording could not go on.
            const Reply stopReply = co_await settings(adapter::code::StopSearch);
            if (stopReply != Reply::SearchStopped && !failure)
                failure = Failure{
                    BadAnswer,
                    QStringLiteral("stop of the search: %1").arg(settingsAnswer(stopReply))};
        }
        if (!closed && !failure)
            failure = Failure{FileFailed, recorder.errorString()};
        verbose(QStringLiteral("%1 polls, %2 frames, %3 lines")
                    .arg(polls)
                    .arg(counts.size())
                    .arg(recorder.linesWritten()));
        if (failure)
            throw *failure;
    }

    adapter::Task<> sendList(adapter::LaunchRequest request, const QString &what)
    {
        // Through the session's queue, as the window sends it.
        m_session.setExtended(request.listCode == adapter::code::ListExtended);
        m_session.launchRequest() = request;
        const std::function<adapter::Task<adapter::ListResult>()> send = [this] {
            return m_session.sendList();
        };
        const adapter::ListResult result = co_await m_session.inTurn(this, send);
        using Kind = adapter::ListResult::Kind;
        switch (result.kind) {
        case Kind::NoReply:
            throw Failure{BadAnswer, QStringLiteral("%1: no reply").arg(what)};
        case Kind::ListNoReply:
            throw Failure{BadAnswer,
                          QStringLiteral("%1: no confirmation after the list").arg(what)};
        case Kind::ListRefused:
            throw Failure{BadAnswer,
                          QStringLiteral("%1: an unexpected reply after the list").arg(what)};
        case Kind::Launched:
            if (request.code == adapter::code::LaunchRequest)
                co_return;
            break;
        case Kind::Ignored:
            if (request.code == adapter::code::StopLaunch && result.stopped)
                co_return;
            break;
        }
        throw Failure{BadAnswer, QStringLiteral("%1: an unexpected reply").arg(what)};
    }

    adapter::Task<> launch()
    {
        QString error;
        const std::optional<launch::LaunchSet> set = launch::loadLaunchSet(m_request.file, &error);
        if (!set)
            throw Failure{FileFailed, error};
        const launch::Build build = launch::buildLaunchList(set->rows);
        if (build.error || build.listLength == 0)
            throw Failure{FileFailed, QStringLiteral("%1: no row to launch").arg(m_request.file)};
        co_await findAdapter();
        adapter::LaunchRequest request;
        request.code = adapter::code::LaunchRequest;
        request.listCode =
            m_request.extended ? adapter::code::ListExtended : adapter::code::ListStandard;
        request.list = build.buffer;
        request.listLength = quint8(build.listLength);
        co_await sendList(request, QStringLiteral("the launch"));
        verbose(QStringLiteral("launched %1 rows").arg(set->used));
    }

    adapter::Task<> stop()
    {
        co_await findAdapter();
        adapter::LaunchRequest request;
        request.code = adapter::code::StopLaunch;
        co_await sendList(request, QStringLiteral("the stop request"));
    }

    adapter::Task<> readBack()
    {
        co_await findAdapter();
        const std::function<adapter::Task<adapter::ReadBackResult>()> read = [this] {
            return m_session.readBack(adapter::code::ReadBack);
        };
        const adapter::ReadBackResult result = co_await m_session.inTurn(this, read);
        using Kind = adapter::ReadBackResult::Kind;
        if (result.kind == Kind::NoReply)
            throw Failure{BadAnswer, QStringLiteral("the read-back: no reply")};
        if (result.kind == Kind::Refused)
            throw Failure{BadAnswer, QStringLiteral("the read-back: an unexpected reply")};
        // An empty list is announced as size 0 and nothing follows.
        if (result.kind == Kind::NoData && result.size > 0)
            throw Failure{BadAnswer, QStringLiteral("the read-back: no list came")};
        QStringList leftOut;
        const QString text = launch::launchSetOfReadBack(result.list, result.kept, &leftOut);
        for (const QString &entry : leftOut)
            verbose(QStringLiteral("left out: %1").arg(entry));
        if (m_request.output.isEmpty()) {
            print(stdout, text);
            co_return;
        }
        QString error;
        if (!launch::saveLaunchSet(m_request.output, text, &error))
            throw Failure{FileFailed, error};
    }

    // One line on a terminal's standard error, rewritten at most four times a second.
    class Progress
    {
    public:
        explicit Progress(bool verbose)
        {
#ifdef Q_OS_UNIX
            m_on = ::isatty(2) == 1;
#endif
            Q_UNUSED(verbose);
        }
        void show(qint64 ms, qint64 polls, qsizetype frames, qint64 lines)
        {
            if (!m_on || (m_shown && ms - m_lastMs < 250))
                return;
            m_shown = true;
            m_lastMs = ms;
            print(stderr, QStringLiteral("\r%1:%2  polls %3  frames %4  lines %5 ")
                              .arg(ms / 60000)
                              .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                              .arg(polls)
                              .arg(frames)
                              .arg(lines));
        }
        void end()
        {
            if (m_on && m_shown)
                print(stderr, QStringLiteral("\n"));
            m_shown = false;
        }

    private:
        bool m_on = false;
        bool m_shown = false;
        qint64 m_lastMs = 0;
    };

    Request m_request;
    adapter::SystemPorts m_ports;
    // What the program knows of the adapter and the search; every exchange of the
    // search goes through its queue.
    session::Session m_session{m_ports};
    adapter::FoundAdapter m_found;
    int m_status = Done;
    bool m_interrupted = false;
    bool m_overloadSaid = false;
};

// Reads the options; a usage error is thrown as a Failure with status Usage.
Request readRequest(const QStringList &arguments)
{
    Request r;
    r.command = arguments.value(1);
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption min(QStringLiteral("min"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption max(QStringLiteral("max"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption extended(QStringLiteral("extended"));
    const QCommandLineOption bitRate(QStringLiteral("bit-rate"), QString(), QStringLiteral("KBIT"));
    const QCommandLineOption listen(QStringLiteral("listen"));
    const QCommandLineOption duration(QStringLiteral("duration"), QString(), QStringLiteral("S"));
    const QCommandLineOption polls(QStringLiteral("polls"), QString(), QStringLiteral("N"));
    const QCommandLineOption idle(QStringLiteral("idle"), QString(), QStringLiteral("S"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption dbcFile(QStringLiteral("dbc"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    QList<QCommandLineOption> options{port, verbose};
    if (r.command == u"search")
        options << min << max << extended << bitRate << listen << duration << polls << idle
                << output << format << dbcFile;
    else if (r.command == u"launch")
        options << extended;
    else if (r.command == u"read-back")
        options << output;
    parser.addOptions(options);
    const auto usage = [](const QString &text) { return Failure{Usage, text}; };
    QStringList rest = arguments;
    rest.removeAt(1);
    if (!parser.parse(rest)) {
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            throw usage(
                QStringLiteral("%1: unknown option '%2%3'.")
                    .arg(r.command,
                         unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                         unknown.first()));
        throw usage(QStringLiteral("%1: %2").arg(r.command, parser.errorText()));
    }
    const QStringList positional = parser.positionalArguments();
    if (r.command == u"launch") {
        if (positional.size() != 1)
            throw usage(QStringLiteral("launch: needs the launch set's FILE."));
        r.file = positional.first();
    } else if (!positional.isEmpty()) {
        throw usage(
            QStringLiteral("%1: unexpected argument '%2'.").arg(r.command, positional.first()));
    }
    r.ports = parser.values(port);
    for (const QString &path : r.ports) {
        if (path.isEmpty() || path.contains(u':'))
            throw usage(
                QStringLiteral("--port needs a device path without ':', not '%1'.").arg(path));
    }
    r.verbose = parser.isSet(verbose);
    if (r.command == u"launch")
        r.extended = parser.isSet(extended);
    if (r.command == u"read-back")
        r.output = parser.value(output);
    if (r.command != u"search")
        return r;

    r.extended = parser.isSet(extended);
    r.listen = parser.isSet(listen);
    r.output = parser.value(output);
    const auto hexValue = [&](const QCommandLineOption &o,
                              const char *name) -> std::optional<quint32> {
        if (!parser.isSet(o))
            return std::nullopt;
        bool ok = false;
        const QString text = parser.value(o);
        const quint32 v = text.toUInt(&ok, 16);
        const quint32 limit = r.extended ? IdentifierLimit : 0x7FF;
        if (!ok || text.startsWith(u'+') || text.startsWith(u'-') || v < 1 || v > limit)
            throw usage(
                QStringLiteral("--%1 needs a hexadecimal identifier from 1 to %2, not '%3'.")
                    .arg(QLatin1String(name), QString::number(limit, 16).toUpper(), text));
        return v;
    };
    r.minimum = hexValue(min, "min");
    r.maximum = hexValue(max, "max");
    if (r.minimum && r.maximum && *r.maximum < *r.minimum)
        throw usage(QStringLiteral("--max must not be below --min."));
    if (parser.isSet(bitRate)) {
        const QString text = parser.value(bitRate);
        if (adapter::bitRateCode(text) == 0)
            throw usage(QStringLiteral("--bit-rate needs 250, 500 or 1000, not '%1'.").arg(text));
        r.bitRate = text.toInt();
    }
    const auto seconds = [&](const QCommandLineOption &o,
                             const char *name) -> std::optional<double> {
        if (!parser.isSet(o))
            return std::nullopt;
        bool ok = false;
        const double v = QLocale::c().toDouble(parser.value(o), &ok);
        if (!ok || !(v > 0) || v > 1e7)
            throw usage(QStringLiteral("--%1 needs a number of seconds above 0, not '%2'.")
                            .arg(QLatin1String(name), parser.value(o)));
        return v;
    };
    r.durationS = seconds(duration, "duration");
    r.idleS = seconds(idle, "idle");
    if (parser.isSet(polls)) {
        bool ok = false;
        const qint64 n = parser.value(polls).toLongLong(&ok);
        if (!ok || n < 1)
            throw usage(QStringLiteral("--polls needs a whole number above 0, not '%1'.")
                            .arg(parser.value(polls)));
        r.polls = n;
    }
    if (int(r.durationS.has_value()) + int(r.idleS.has_value()) + int(r.polls.has_value()) > 1)
        throw usage(QStringLiteral("give one of --duration, --polls and --idle."));
    if (parser.isSet(format)) {
        const auto f = record::formatFromName(parser.value(format));
        if (!f)
            throw usage(QStringLiteral("--format needs candump, asc or csv, not '%1'.")
                            .arg(parser.value(format)));
        r.format = *f;
    }
    r.dbc = parser.value(dbcFile);
    if (!r.dbc.isEmpty() && r.format != record::Format::Csv)
        throw usage(QStringLiteral("--dbc adds columns to a CSV recording: give --format csv."));
    return r;
}

} // namespace

bool isCommand(const QStringList &arguments)
{
    return arguments.size() > 1 && Commands.contains(arguments[1]);
}

QString commandsHelp()
{
    return QStringLiteral(R"(
Commands (no window; every one takes --port PATH, repeated, and --verbose):
  probe                 Find the adapter as Connect does; print port, device,
                        bit-rate, launched and listening, one "key: value" a line.
  search [--min HEX] [--max HEX] [--extended] [--bit-rate KBIT] [--listen]
         [--duration SECONDS | --polls N | --idle SECONDS]
         [--output FILE] [--format candump|asc|csv] [--dbc FILE]
                        Start a search (only the settings asked for are sent),
                        poll every 50 ms and record each frame received again,
                        to FILE or standard output (candump by default); then
                        Stop Search. --idle ends it once no frame's count has
                        risen for that long, counted from the search's start.
                        Without a limit it runs until SIGINT or SIGTERM.
                        --dbc FILE (with --format csv) adds a column for each
                        signal of the DBC file, "Message.Signal", with its
                        physical value where the line's frame holds it.
  launch FILE [--extended]
                        Upload the launch set in FILE, as CAN Launch does.
  stop                  Stop the launched list, as Stop CAN does.
  read-back [--output FILE]
                        Read the adapter's list back as a launch set.
Exit status: 0 done, 2 usage, 3 no adapter found, 4 the adapter did not answer
as expected, 5 port error, 6 a file could not be read or written.
)");
}

int run(const QStringList &arguments)
{
    Request request;
    try {
        request = readRequest(arguments);
    } catch (const Failure &failure) {
        print(stderr, QStringLiteral("canbrevix: %1 Try 'canbrevix --help'.\n").arg(failure.text));
        return failure.status;
    }
#ifdef Q_OS_UNIX
    // A reader that goes away fails the recording's write, which ends the search
    // properly, rather than killing the program with the port as the exchange left it.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    Command command(request);
    bool ended = false;
    adapter::onEndingSignals(QCoreApplication::instance(), [&](int) {
        command.interrupt();
        if (request.command != u"search")
            adapter::Wait::cancelAll(); // nothing to finish: the exchange ends now
    });
    adapter::start(command.run(), [&](std::exception_ptr) {
        ended = true;
        QCoreApplication::exit(0);
    });
    if (!ended)
        QCoreApplication::exec();
    return command.status();
}

} // namespace cli
