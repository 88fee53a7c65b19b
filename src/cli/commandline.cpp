#include "commandline.h"

#include "bus.h"
#include "options.h"
#include "output.h"

#include "adapter/endingsignals.h"
#include "adapter/exchanges.h"
#include "adapter/findadapter.h"
#include "commandhelp.h"
#include "dbc/dbcreader.h"
#include "dbc/decoder.h"
#include "filecommands.h"
#include "launch/launchset.h"
#include "link/discovery.h"
#include "link/settingscommand.h"
#include "link/systemports.h"
#include "link/wait.h"
#include "record/recorder.h"
#include "session/session.h"
#include "text/escaped.h"
#include "text/outputfile.h"
#include "text/readings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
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

const QStringList Commands{QStringLiteral("probe"),     QStringLiteral("search"),
                           QStringLiteral("launch"),    QStringLiteral("stop"),
                           QStringLiteral("read-back"), QStringLiteral("changes"),
                           QStringLiteral("decode"),    QStringLiteral("convert")};

// A failure's one line on standard error: what it quotes shown with its control characters
// written out, so that all of it shows, on one line.
void printFailure(const QString &text)
{
    print(stderr, QStringLiteral("canbrevix: %1\n").arg(text::escapedControls(text)));
}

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
            printFailure(failure.text);
        } catch (const adapter::WaitCancelled &) {
            // An ending signal ended the exchange under way (a search ends otherwise).
            m_status = PortFailed;
            printFailure(
                QStringLiteral("ended by a signal before the %1 was done").arg(m_request.command));
        } catch (const adapter::PortError &e) {
            m_status = PortFailed;
            printFailure(QStringLiteral("port %1: %2").arg(e.port(), portErrorText(e)));
        } catch (const std::exception &e) {
            // Out of memory, or anything else unforeseen: never a success.
            m_status = Failed;
            printFailure(QString::fromLocal8Bit(e.what()));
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
            printFailure(text);
    }

    // Opens --output, waiting for a reader of a named pipe until an ending signal; false
    // when the command ended meanwhile (nothing is sent then).
    adapter::Task<bool> openOutput(OutputFile &file)
    {
        co_return co_await cli::openOutput(
            file, [this] { return m_interrupted || adapter::Wait::cancelled(); },
            [this, &file] {
                verbose(QStringLiteral("waiting for a program to read %1").arg(file.path()));
            });
    }

    adapter::Task<> findAdapter()
    {
        const adapter::FoundAdapter found = co_await m_session.findAdapter(m_ports.portListText());
        if (found.position == 0)
            throw Failure{adapter::everyPortFailed(found) ? PortFailed : NoAdapter,
                          adapter::notFoundText(found)};
        m_found = found;
        verbose(
            QStringLiteral("adapter at %1").arg(adapter::portDescription(found.name, found.info)));
    }

    adapter::Task<> probe()
    {
        co_await findAdapter();
        const QString bitRate = adapter::bitRateText(m_found.answer.bitRateCode);
        writeStandardOutput(
            QStringLiteral("port: %1\ndevice: %2\nbit-rate: %3\nlaunched: %4\n"
                           "listening: %5\n")
                .arg(m_found.name,
                     m_found.info.device.isEmpty() ? m_found.name : m_found.info.device,
                     bitRate.isEmpty() ? QStringLiteral("unknown") : bitRate,
                     m_found.answer.launched ? QStringLiteral("yes") : QStringLiteral("no"),
                     m_found.answer.listening ? QStringLiteral("yes") : QStringLiteral("no"))
                .toLocal8Bit());
    }

    // The settings command through the session's queue, with the search's settings.
    adapter::Task<adapter::SettingsReply> settings(quint8 code, quint8 bitRateCode = 0)
    {
        m_session.setExtended(m_request.extended);
        m_session.setFilter(m_request.lowest(), m_request.highest());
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
        // The devices first: the recorder, which ends on them, ends before they go, whichever
        // way the search ends. It goes to the session once the search has started.
        QFile standardOutput;
        OutputFile output(m_request.output, OutputFile::Mode::Stream);
        auto ownRecorder = std::make_unique<record::Recorder>();
        record::Recorder &recorder = *ownRecorder;
        const auto endsBeforeItsDevice = qScopeGuard([&recorder] { recorder.end(); });
        if (!m_request.dbc.isEmpty())
            recorder.setExtraColumns(signalColumns());
        const qint64 started = m_session.now();
        if (m_request.output.isEmpty()) {
            if (!standardOutput.open(stdout, QIODevice::WriteOnly) ||
                !recorder.begin(m_request.format, &standardOutput, started,
                                QStringLiteral("standard output")))
                throw Failure{FileFailed, recorder.errorString()};
        } else {
            if (!co_await openOutput(output))
                co_return; // ended while a named pipe waited for its reader: nothing sent
            if (!recorder.begin(m_request.format, output.device(), started, m_request.output))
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
                    const session::Poll &taken =
                        m_session.lastPoll(session::Session::Lines::NotNeeded);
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
                printFailure(recorder.errorString());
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

    // The DBC file's signals as a CSV recording's columns: those of the messages whose
    // identifiers the search asks for (a file of thousands of messages adds only theirs).
    record::Recorder::ExtraColumns signalColumns() const
    {
        dbc::ReadResult read = dbc::loadDbc(m_request.dbc);
        if (!read.database)
            throw Failure{FileFailed, read.error.startsWith(m_request.dbc)
                                          ? read.error
                                          : m_request.dbc + QStringLiteral(": ") + read.error};
        if (read.warningCount > 0)
            printFailure(
                QStringLiteral("%1: warning: %2").arg(m_request.dbc, dbc::warningLine(read)));
        const quint32 low = m_request.lowest();
        const quint32 high = m_request.highest();
        const bool extended = m_request.extended;
        const auto database = std::make_shared<const dbc::Database>(
            dbc::onlyMessages(*read.database, [&](const dbc::Message &m) {
                return m.extended == extended && m.identifier >= low && m.identifier <= high;
            }));
        return {dbc::csvColumns(*database),
                [database](const capture::FrameRecord &r, bool extended) {
                    return dbc::csvValues(*database, r, extended);
                }};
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
        // The output is made ready before anything is sent: a regular file is written whole
        // once the list came, or left as it was.
        OutputFile output(m_request.output);
        if (!m_request.output.isEmpty() && !co_await openOutput(output))
            co_return; // ended while a named pipe waited for its reader: nothing sent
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
            writeStandardOutput(text.toUtf8());
            co_return;
        }
        if (!output.write(text.toUtf8()) || !output.commit())
            throw Failure{FileFailed, output.errorString()};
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

} // namespace

bool isCommand(const QStringList &arguments)
{
    return arguments.size() > 1 && (Commands.contains(arguments[1]) || arguments[1] == u"bus");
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
%1
Commands for recordings (candump, ASC or CSV, from this tool or any other),
read as the adapter would have reported them at 50 ms polls:
  changes FILE [--mark SECONDS] [--notch SECONDS] [--dbc FILE]
          [--format text|csv]
                        The Byte Changes table: each frame's data bytes, their
                        changes and changed bits; with --mark the notch's kept
                        bits. Without FILE, of a live search (search's options).
  decode FILE --dbc FILE [--output FILE]
                        Every signal's physical value, as search --dbc writes.
  convert IN OUT [--format candump|asc|csv]
                        Between candump, ASC and CSV (by OUT's suffix).
"canbrevix COMMAND --help" shows a command's options.
Exit status: 0 done, 2 usage, 3 no adapter found, 4 the adapter did not answer
as expected, 5 port error, 6 a file could not be read or written.
)")
        .arg(busHelp());
}

int run(const QStringList &arguments)
{
    if (asksForHelp(arguments)) {
        print(stdout, commandUsage(arguments.value(1)));
        return Done;
    }
    if (arguments.value(1) == u"bus")
        return runBus(arguments);
    if (isFileCommand(arguments.value(1)))
        return runFileCommand(arguments);
    Request request;
    try {
        request = readRequest(arguments);
    } catch (const Failure &failure) {
        printFailure(QStringLiteral("%1 Try 'canbrevix --help'.").arg(failure.text));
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
        // run() catches what the command throws.
        ended = true;
        QCoreApplication::exit(0);
    });
    if (!ended)
        QCoreApplication::exec();
    return command.status();
}

} // namespace cli
