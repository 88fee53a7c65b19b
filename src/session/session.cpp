#include "session.h"

#include "dbc/database.h"
#include "dbc/dbcreader.h"
#include "dbc/decoder.h"
#include "link/exchange.h"
#include "link/settingscommand.h"
#include "link/wait.h"
#include "record/formats.h"

#include <QPointer>
#include <QSerialPort>
#include <QTimer>
#include <chrono>

namespace session {

QByteArray SearchSettings::message(quint8 code) const
{
    return adapter::settingsMessage(code, bigEndian(minimum), bigEndian(maximum), bitRateCode,
                                    extended);
}

Session::Session(adapter::PortProvider &ports, QObject *parent)
    : QObject(parent), m_ports(ports), m_actions(new adapter::ActionQueue(this)),
      m_resumer(new QTimer(this))
{
    m_resumer->setSingleShot(true);
    m_resumer->setInterval(0);
    connect(m_resumer, &QTimer::timeout, this, &Session::resumeEnded);
}

void Session::resumeEnded()
{
    const QPointer<Session> alive(this);
    for (const std::coroutine_handle<> h : std::exchange(m_resuming, {})) {
        if (!alive)
            return;
        h.resume();
    }
}

Session::~Session()
{
    if (m_recorder && m_recorder->isRecording())
        m_recorder->end();
}

void Session::setPortList(const QString &listed)
{
    m_portTable.fill(listed);
    m_selectedPort = 0;
}

QString Session::selectedPortName() const
{
    const QString name = adapter::portName(m_portTable.at(m_selectedPort));
    // Until discovery has found an adapter there is no port to open: say so,
    // rather than what the system says of a port called COM0.
    if (m_selectedPort == 0)
        throw adapter::PortError(name, QSerialPort::DeviceNotFoundError,
                                 QStringLiteral("no adapter selected, press Connect"),
                                 adapter::PortError::NotSelected);
    return name;
}

void Session::setFilter(quint32 minimum, quint32 maximum)
{
    m_settings.minimum = minimum;
    m_settings.maximum = maximum;
}

void Session::setExtended(bool extended)
{
    if (extended == m_settings.extended)
        return;
    m_settings.extended = extended;
    clearMark();
}

// The turn of an action awaited by a face that runs its steps in sequence (the
// command line): the awaiting coroutine goes on from the event loop once the
// action has ended, or with WaitCancelled when the program ends first.
namespace {
struct Turn
{
    bool done = false;
    bool cancelled = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiting;
};

// The action in its turn; what it needs is kept in its own frame.
adapter::Task<> runTurn(adapter::ActionQueue::Action action, std::shared_ptr<Turn> turn,
                        std::function<void()> finish)
{
    try {
        co_await action();
    } catch (...) {
        turn->error = std::current_exception();
    }
    finish();
}
} // namespace

adapter::Task<> Session::inTurn(const void *source, adapter::ActionQueue::Action action)
{
    if (ending())
        throw adapter::WaitCancelled();
    auto turn = std::make_shared<Turn>();
    struct Awaiter
    {
        std::shared_ptr<Turn> turn;
        bool await_ready() const noexcept { return turn->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { turn->waiting = h; }
        void await_resume() const {}
    };
    const auto finish = [this, turn] {
        turn->done = true;
        if (const std::coroutine_handle<> h = std::exchange(turn->waiting, {})) {
            m_resuming.append(h);
            m_resumer->start();
        }
    };
    // Dropped by the program's ending before its turn came.
    const QMetaObject::Connection ended =
        connect(m_actions, &adapter::ActionQueue::waitingChanged, this, [this, turn, finish] {
            if (ending() && !turn->done) {
                turn->cancelled = true;
                finish();
            }
        });
    m_actions->request(source, [action, turn, finish] { return runTurn(action, turn, finish); });
    if (!turn->done)
        co_await Awaiter{turn};
    disconnect(ended);
    if (turn->error)
        std::rethrow_exception(turn->error);
    if (turn->cancelled)
        throw adapter::WaitCancelled();
}

void Session::end()
{
    if (ending())
        return;
    m_actions->end();
    // What was recorded so far stays, complete.
    endRecording();
}

qint64 Session::systemNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 Session::now() const
{
    return m_clock ? m_clock() : systemNowUs();
}

adapter::Task<adapter::FoundAdapter>
Session::findAdapter(QString listed,
                     std::function<void(int position, const adapter::ProbeResult &)> answered)
{
    setPortList(listed);
    // Named first: a temporary in the awaited call would not outlive it alike in every compiler.
    const std::function<void(int, const adapter::ProbeResult &)> told =
        [this, answered](int position, const adapter::ProbeResult &answer) {
            m_selectedPort = position;
            const QString bitRate = adapter::bitRateText(answer.bitRateCode);
            if (!bitRate.isEmpty())
                m_confirmedBitRate = bitRate.toInt();
            m_settings.listening = answer.listening;
            if (answered)
                answered(position, answer);
        };
    adapter::FoundAdapter found = co_await adapter::findAdapter(m_ports, listed, told);
    co_return found;
}

adapter::Task<adapter::SettingsReply> Session::sendSettings(quint8 code)
{
    const QString port = selectedPortName();
    // Everything the message carries is read now, when the exchange starts.
    const SearchSettings sent = m_settings;
    const adapter::SettingsReply reply =
        co_await adapter::sendSettings(m_ports, port, sent.message(code));
    using Reply = adapter::SettingsReply;
    switch (reply) {
    case Reply::BitRateSet:
        // The adapter runs at the rate sent, whatever was chosen meanwhile.
        if (const int kbit = adapter::bitRateText(sent.bitRateCode).toInt(); kbit > 0)
            m_confirmedBitRate = kbit;
        break;
    case Reply::ListeningOn:
    case Reply::ListeningOff:
        m_settings.listening = reply == Reply::ListeningOn;
        break;
    case Reply::SearchStarted:
        m_searching = true;
        break;
    case Reply::SearchStopped:
        resetSearchClock();
        break;
    default:
        break;
    }
    co_return reply;
}

adapter::Task<adapter::PollResult> Session::poll()
{
    using Kind = adapter::PollResult::Kind;
    const adapter::PollResult result =
        co_await adapter::poll(m_ports, selectedPortName(), m_buffer);
    if (result.kind != Kind::NoAnnouncement && result.kind != Kind::NotAnnounced)
        m_announcedSize = result.announcedSize;
    if (result.kind == Kind::Stopped)
        resetSearchClock();
    if (result.kind == Kind::Data)
        takePoll(now(), m_buffer, result.announcedSize);
    co_return result;
}

adapter::Task<adapter::ListResult> Session::sendList()
{
    m_launchRequest.listCode =
        m_settings.extended ? adapter::code::ListExtended : adapter::code::ListStandard;
    co_return co_await adapter::sendList(m_ports, selectedPortName(), m_launchRequest);
}

adapter::Task<adapter::ReadBackResult> Session::readBack(quint8 code,
                                                         std::function<void(int size)> accepted)
{
    const QString port = selectedPortName();
    const std::function<void(int)> told = [this, accepted](int size) {
        m_readBack.size = size;
        if (accepted)
            accepted(size);
    };
    const adapter::ReadBackResult result = co_await adapter::readBack(m_ports, port, code, told);
    m_readBack = result;
    co_return result;
}

void Session::beginSearch()
{
    resetSearchClock();
    m_elapsedMs = 0;
    m_searching = true;
    m_havePoll = false;
    m_lastPoll = Poll{};
    m_linesBefore = capture::CaptureView{};
    m_stats.newSearch(true);
    m_series.newSearch();
    m_history.clear();
    m_historyOrder.clear();
    m_historyDropped = 0;
    m_latest.clear();
    Q_EMIT searchBegan();
}

void Session::endSearch()
{
    m_searching = false;
    // No line is drawn across the time the search did not run.
    m_series.stop();
    if (recording()) {
        QString why;
        if (!endRecording(&why))
            Q_EMIT recordingFailed(why);
    }
    Q_EMIT searchEnded();
}

bool Session::tickSearchClock()
{
    // The clock waits until the adapter has announced data.
    if (m_announcedSize <= 0)
        return false;
    if (++m_seconds == 60) {
        m_seconds = 0;
        ++m_minutes;
    }
    m_elapsedMs = (m_minutes * 60 + m_seconds) * 1000;
    return true;
}

void Session::resetSearchClock()
{
    m_minutes = 0;
    m_seconds = 0;
}

void Session::takePoll(qint64 timeUs, const capture::CaptureBuffer &block, int announcedSize)
{
    const capture::IdMode mode = m_settings.mode();
    m_lastPoll.timeUs = timeUs;
    m_lastPoll.mode = mode;
    m_lastPoll.announcedSize = announcedSize;
    m_lastPoll.block = block;
    m_lastPoll.view = capture::decodeRecords(block, announcedSize, mode, m_periods, m_elapsedMs);
    m_havePoll = true;
    m_announcedSize = announcedSize;
    const capture::CaptureView &view = m_lastPoll.view;
    m_stats.addBlock(timeUs, view.frames, view.records);
    m_series.addBlock(timeUs, view.frames, view.records);
    remember(timeUs, m_lastPoll);
    if (recording() && !m_recorder->addPoll(timeUs, view.records, mode)) {
        // The disk is full or the folder gone: the recording ends, the search goes on.
        QString why = m_recorder->errorString();
        endRecording();
        Q_EMIT recordingFailed(why);
    }
    Q_EMIT polled();
}

void Session::takePoll(qint64 timeUs, const QList<capture::FrameRecord> &records)
{
    const capture::IdMode mode = m_settings.mode();
    const capture::RecordLayout layout = capture::recordLayout(mode);
    capture::CaptureBuffer block{};
    block[0] = 0xFF;
    block[1] = 0x00;
    int size = 0;
    for (const capture::FrameRecord &r : records) {
        if (2 + size + layout.size > capture::CaptureBufferSize)
            break;
        quint8 *b = block.data() + 2 + size;
        for (int i = 0; i < layout.identifierBytes; ++i)
            b[i] = quint8(r.identifier >> (8 * (layout.identifierBytes - 1 - i)));
        b[layout.rtr] = r.rtr;
        b[layout.length] = r.length;
        std::copy(r.data.cbegin(), r.data.cend(), b + layout.data);
        b[layout.count] = quint8(r.count >> 8);
        b[layout.count + 1] = quint8(r.count);
        size += layout.size;
    }
    takePoll(timeUs, block, size);
}

void Session::remember(qint64 timeUs, const Poll &poll)
{
    const qsizetype n = std::min(poll.view.frames.size(), poll.view.records.size());
    for (qsizetype k = 0; k < n; ++k) {
        const capture::FrameRecord &r = poll.view.records.at(k);
        Step step{timeUs, poll.view.frames.at(k), quint8(r.length <= 8 ? r.length : 0), r.data};
        const auto seen = m_latest.constFind(step.frame);
        if (seen != m_latest.cend() && seen->length == step.length && seen->data == step.data)
            continue;
        m_latest.insert(step.frame, step);
        if (m_historyOrder.size() >= size_t(HistoryLimit)) {
            m_history[m_historyOrder.front()].pop_front();
            m_historyOrder.pop_front();
            ++m_historyDropped;
        }
        m_history[step.frame].push_back(step);
        m_historyOrder.push_back(step.frame);
    }
}

const Poll &Session::lastPoll(Lines lines) const
{
    if (lines == Lines::Written && m_havePoll && !m_lastPoll.view.hasLines) {
        const bool sameMode = m_linesBefore.hasLines && m_linesBeforeMode == m_lastPoll.mode;
        capture::writeLines(m_lastPoll.view, m_lastPoll.mode, m_missingOnly,
                            sameMode ? &m_linesBefore : nullptr);
        m_linesBefore = m_lastPoll.view;
        m_linesBeforeMode = m_lastPoll.mode;
    }
    return m_lastPoll;
}

const std::deque<Session::Step> &Session::history(FrameKey frame) const
{
    static const std::deque<Step> none;
    const auto it = m_history.constFind(frame);
    return it == m_history.cend() ? none : *it;
}

int Session::plot(const capture::PlotSeries::Source &source)
{
    if (const int existing = m_series.find(source); existing >= 0)
        return existing;
    const int series = m_series.addSeries(source, seriesName(source));
    fillFromHistory(series);
    Q_EMIT seriesChanged();
    return series;
}

void Session::fillFromHistory(int series)
{
    // What the search saw before the series was added, up to the last poll: the
    // polls to come add the rest.
    m_series.addHistory(series, history(m_series.source(series).frame));
}

void Session::takeMark()
{
    m_stats.takeMark(m_havePoll ? m_lastPoll.timeUs : now());
    Q_EMIT markChanged();
}

void Session::clearMark()
{
    if (!m_stats.hasMark())
        return;
    m_stats.clearMark();
    Q_EMIT markChanged();
}

bool Session::openDbc(const QString &path, QString *error, QString *warning)
{
    dbc::ReadResult read = dbc::loadDbc(path);
    if (!read.database) {
        if (error)
            *error =
                read.error.startsWith(path) ? read.error : path + QStringLiteral(": ") + read.error;
        return false;
    }
    // Signals that no frame can hold are read and never decoded: the face says so.
    if (warning)
        *warning = read.warningCount > 0
                       ? path + QStringLiteral(": warning: ") + dbc::warningLine(read)
                       : QString();
    m_dbc = std::make_shared<const dbc::Database>(std::move(*read.database));
    Q_EMIT dbcChanged();
    return true;
}

void Session::closeDbc()
{
    if (!m_dbc)
        return;
    m_dbc.reset();
    Q_EMIT dbcChanged();
}

QString Session::frameName(FrameKey frame) const
{
    if (!m_dbc)
        return QString();
    const bool extended = frame >> 40 & 1;
    const dbc::Message *message = m_dbc->message(quint32(frame), extended);
    return message ? message->name : QString();
}

QString Session::frameLabel(FrameKey frame) const
{
    const QString name = frameName(frame);
    return name.isEmpty() ? capture::ByteStats::frameName(frame) : name;
}

QString Session::seriesName(const capture::PlotSeries::Source &source) const
{
    const QString frame = frameName(source.frame);
    if (frame.isEmpty())
        return capture::PlotSeries::nameOf(source);
    if (!source.field)
        return QStringLiteral("%1 byte %2").arg(frame).arg(source.byte);
    // A signal of the DBC file is named as the file names it.
    const bool extended = source.frame >> 40 & 1;
    if (const dbc::Message *message = m_dbc->message(quint32(source.frame), extended)) {
        for (const dbc::Signal &s : message->signalList) {
            const capture::BitField &f = s.field;
            const capture::BitField &g = *source.field;
            if (f.startBit == g.startBit && f.length == g.length && f.order == g.order &&
                f.isSigned == g.isSigned && f.factor == g.factor && f.offset == g.offset)
                return frame + u'.' + s.name;
        }
    }
    const QString bits = capture::PlotSeries::nameOf(source);
    return frame + bits.mid(bits.indexOf(u' '));
}

bool Session::beginRecording(const QString &path, QString *error)
{
    auto recorder = std::make_unique<record::Recorder>();
    if (!recorder->begin(record::formatOfPath(path), path, now())) {
        if (error)
            *error = recorder->errorString();
        return false;
    }
    beginRecording(std::move(recorder));
    return true;
}

void Session::beginRecording(std::unique_ptr<record::Recorder> recorder)
{
    if (m_havePoll && m_searching)
        recorder->joinSearch(m_lastPoll.view.records, m_lastPoll.mode);
    if (recording())
        m_recorder->end();
    m_recorder = std::move(recorder);
    Q_EMIT recordingChanged();
}

bool Session::endRecording(QString *error)
{
    if (!m_recorder || !m_recorder->isRecording())
        return true;
    const bool whole = m_recorder->end();
    if (!whole && error)
        *error = m_recorder->errorString();
    Q_EMIT recordingChanged();
    return whole;
}

} // namespace session
