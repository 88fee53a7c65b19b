#pragma once

#include "adapter/actionqueue.h"
#include "adapter/exchanges.h"
#include "adapter/findadapter.h"
#include "capture/bytestats.h"
#include "capture/captureblock.h"
#include "capture/plotseries.h"
#include "link/discovery.h"
#include "record/recorder.h"

#include <QList>
#include <QObject>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace dbc {
struct Database;
}

// What the program knows of the adapter and of the search, held once for
// every face and every view: the window's handlers and the command line call
// it and show what its signals tell; the views read the same facts from it.
//
// Where polls come from. Every poll enters through takePoll(): it is decoded
// there once (records, frames, the capture view's lines) and every consumer
// reads that one decoding (the period tracker, the change statistics and the
// time line, the plot's series, the history, the recording, and through
// polled() the faces). The adapter's poll() calls it with the block it read;
// anything else that has blocks (a recording played back) calls it the same
// way after setSource(Source::Playback). Nothing past takePoll() knows where
// a poll came from, except what source() says.
namespace session {

// The search's settings as one value, as the settings command carries them.
struct SearchSettings
{
    quint32 minimum = 1;
    quint32 maximum = 2;
    bool extended = false;
    quint8 bitRateCode = 0; // the rate to set (see adapter::bitRateCode); 0: none chosen
    bool listening = false;

    capture::IdMode mode() const
    {
        return extended ? capture::IdMode::Extended29 : capture::IdMode::Standard11;
    }
    static std::array<quint8, 4> bigEndian(quint32 v)
    {
        return {quint8(v >> 24), quint8(v >> 16), quint8(v >> 8), quint8(v)};
    }
    // The settings message for command `code` (start or stop the search, bit
    // rate, listening on or off).
    QByteArray message(quint8 code) const;
};

// One poll, decoded once.
struct Poll
{
    qint64 timeUs = 0; // microseconds since the epoch, on the session's clock
    capture::IdMode mode = capture::IdMode::Standard11;
    int announcedSize = 0;
    capture::CaptureBuffer block{};
    // Records, their frames and the capture columns' lines.
    capture::CaptureView view;

    bool extended() const { return mode == capture::IdMode::Extended29; }
    int recordCount() const { return int(view.records.size()); }
};

enum class Source { Adapter, Playback };

class Session : public QObject
{
    Q_OBJECT
public:
    using FrameKey = capture::PeriodTracker::FrameKey;
    using Clock = std::function<qint64()>;
    // Changes of frame data the history keeps; beyond it the oldest are dropped (and counted).
    static constexpr int HistoryLimit = 500000;

    explicit Session(adapter::PortProvider &ports, QObject *parent = nullptr);
    ~Session() override;

    // --- Ports -----------------------------------------------------------------
    adapter::PortProvider &ports() { return m_ports; }
    // The port list as listed, read into the port table; no port is chosen.
    void setPortList(const QString &listed);
    const adapter::PortTable &portTable() const { return m_portTable; }
    int selectedPort() const { return m_selectedPort; }
    void selectPort(int position) { m_selectedPort = position; }
    // "COM<n>" of the chosen port; PortError (NotSelected) before one is chosen.
    QString selectedPortName() const;
    // The bit rate the adapter last confirmed, in kbit/s (0: none yet).
    int confirmedBitRate() const { return m_confirmedBitRate; }
    void setConfirmedBitRate(int kbit) { m_confirmedBitRate = kbit; }

    // --- Settings --------------------------------------------------------------
    const SearchSettings &settings() const { return m_settings; }
    void setFilter(quint32 minimum, quint32 maximum);
    void setBitRateCode(quint8 code) { m_settings.bitRateCode = code; }
    void setListening(bool on) { m_settings.listening = on; }
    // A switch of the identifier mode: the mark goes, since no frame is the same.
    void setExtended(bool extended);

    // --- Actions ---------------------------------------------------------------
    // The one queue every action that needs the port goes through.
    adapter::ActionQueue &actions() { return *m_actions; }
    // Waits for its turn in the queue, runs `action` and ends when it has; what
    // escaped the action is thrown here. WaitCancelled when the program ends first.
    // `action` must not be a coroutine lambda with captures (the queue keeps the
    // lambda only until it has started): a lambda that returns a coroutine's task.
    adapter::Task<> inTurn(const void *source, adapter::ActionQueue::Action action);
    // The same for an exchange with a result, which is returned.
    template <typename T>
    adapter::Task<T> inTurn(const void *source, std::function<adapter::Task<T>()> exchange)
    {
        auto result = std::make_shared<std::optional<T>>();
        // Named first: no temporary with captures lives across the wait.
        const adapter::ActionQueue::Action action = [exchange, result] {
            return keep(exchange, result);
        };
        co_await inTurn(source, action);
        co_return std::move(**result);
    }
    // The program ends: nothing starts any more, the action under way ends at
    // its next wait (its port closed and restored), a recording is closed whole.
    void end();
    bool ending() const { return m_actions->ending(); }

    // --- The clock -------------------------------------------------------------
    // Microseconds since the epoch: the system clock unless set.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    qint64 now() const;
    static qint64 systemNowUs();

    // --- Exchanges on the chosen port -----------------------------------------
    // Discovery: probes every listed port; the last that answers is chosen.
    adapter::Task<adapter::FoundAdapter>
    findAdapter(QString listed,
                std::function<void(int position, const adapter::ProbeResult &)> answered = {});
    // The settings command `code` with the settings in force when it starts.
    adapter::Task<adapter::SettingsReply> sendSettings(quint8 code);
    // One poll of the adapter; a data block goes to takePoll().
    adapter::Task<adapter::PollResult> poll();
    // The launch request as it is when the exchange starts.
    adapter::Task<adapter::ListResult> sendList();
    adapter::Task<adapter::ReadBackResult> readBack(quint8 code,
                                                    std::function<void(int size)> accepted = {});

    // --- The search -------------------------------------------------------------
    // A new search: the statistics, the time line, the history and the series'
    // samples start again; the mark is kept.
    void beginSearch();
    // The search ended (stopped, failed, or the adapter stopped it): a recording ends with it.
    void endSearch();
    bool searching() const { return m_searching; }
    // The search clock: one tick a second once the adapter has announced data.
    bool tickSearchClock();
    void resetSearchClock();
    int searchMinutes() const { return m_minutes; }
    int searchSeconds() const { return m_seconds; }
    qint32 elapsedSearchMs() const { return m_elapsedMs; }
    void setElapsedSearchMs(qint32 ms) { m_elapsedMs = ms; }
    void setSearchClock(int minutes, int seconds)
    {
        m_minutes = minutes;
        m_seconds = seconds;
    }
    // Record bytes the adapter last announced (0 before any).
    int announcedSize() const { return m_announcedSize; }
    void setAnnouncedSize(int size) { m_announcedSize = size; }
    // The buffer the adapter's poll reads its block into (what came, whole or not).
    const capture::CaptureBuffer &pollBuffer() const { return m_buffer; }

    // --- Polls ------------------------------------------------------------------
    void setSource(Source source) { m_source = source; }
    Source source() const { return m_source; }
    // Frame lines only for frames whose count did not change (the capture view's choice).
    void setMissingOnly(bool on) { m_missingOnly = on; }
    // Takes one poll's block: decoded once in the settings' identifier mode, then
    // fed to every consumer, then told through polled().
    void takePoll(qint64 timeUs, const capture::CaptureBuffer &block, int announcedSize);
    // The same for records that come decoded (a recording played back).
    void takePoll(qint64 timeUs, const QList<capture::FrameRecord> &records);
    // The last poll taken (empty before any). The capture columns' lines are written
    // when a poll is first asked for with them: a poll nobody shows (the command line's,
    // or one a recording played fastest passes over) never has them.
    enum class Lines { Written, NotNeeded };
    const Poll &lastPoll(Lines lines = Lines::Written) const;
    capture::PeriodTracker &periods() { return m_periods; }

    // --- What the views show ----------------------------------------------------
    const capture::ByteStats &stats() const { return m_stats; }
    capture::PlotSeries &series() { return m_series; }
    // A series for `source`, named from the DBC where it gives names; one already
    // plotted is not added again. Its samples start with the history since the
    // search began. Its index.
    int plot(const capture::PlotSeries::Source &source);
    // Changes of frame data since the search began, oldest first, and how many
    // older ones were dropped.
    struct Step
    {
        qint64 timeUs = 0;
        FrameKey frame = 0;
        quint8 length = 0;
        std::array<quint8, 8> data{};
    };
    // The changes of one frame, oldest first.
    const std::deque<Step> &history(FrameKey frame) const;
    qint64 historySize() const { return qint64(m_historyOrder.size()); }
    qint64 historyDropped() const { return m_historyDropped; }

    // --- The mark ---------------------------------------------------------------
    // At the last poll; kept by a new search, cleared by a switch of identifier mode.
    void takeMark();
    void clearMark();
    bool hasMark() const { return m_stats.hasMark(); }

    // --- DBC --------------------------------------------------------------------
    bool openDbc(const QString &path, QString *error = nullptr, QString *warning = nullptr);
    void closeDbc();
    const dbc::Database *dbc() const { return m_dbc.get(); }
    std::shared_ptr<const dbc::Database> sharedDbc() const { return m_dbc; }
    // The frame's name in the DBC ("AC_Status"), empty without one.
    QString frameName(FrameKey frame) const;
    // The frame's name, or its identifier text without one.
    QString frameLabel(FrameKey frame) const;
    QString seriesName(const capture::PlotSeries::Source &source) const;

    // --- Recording --------------------------------------------------------------
    // Starts recording the search into `path`, in the format its suffix names.
    // Started during a search, its first poll holds only the frames received
    // since the poll before. False with the reason in `error`.
    bool beginRecording(const QString &path, QString *error);
    // The same with a recorder the caller has begun (on a device or a file of its choice).
    void beginRecording(std::unique_ptr<record::Recorder> recorder);
    // Ends the recording; false with the reason when its last write failed.
    bool endRecording(QString *error = nullptr);
    const record::Recorder *recorder() const { return m_recorder.get(); }
    bool recording() const { return m_recorder && m_recorder->isRecording(); }

    // --- Launch list --------------------------------------------------------------
    // The request the next launch exchange sends (a launch with its list, or a stop).
    adapter::LaunchRequest &launchRequest() { return m_launchRequest; }
    // The last read-back: the size announced and the list as read.
    const adapter::ReadBackResult &readBackList() const { return m_readBack; }

Q_SIGNALS:
    // A poll was taken and every view's facts hold it: lastPoll().
    void polled();
    void searchBegan();
    void searchEnded();
    void markChanged();
    void dbcChanged();
    // A series was added or the series' names changed.
    void seriesChanged();
    // The recording ended by itself (a write failed): why.
    void recordingFailed(const QString &why);
    void recordingChanged();

private:
    template <typename T>
    static adapter::Task<> keep(std::function<adapter::Task<T>()> exchange,
                                std::shared_ptr<std::optional<T>> result)
    {
        *result = co_await exchange();
    }
    void remember(qint64 timeUs, const Poll &poll);
    void fillFromHistory(int series);

    void resumeEnded();

    adapter::PortProvider &m_ports;
    adapter::ActionQueue *m_actions;
    // The callers whose turns have ended, resumed at the event loop's next turn by a zero
    // timer: unlike a queued call, it does not wake the loop through its descriptor (two
    // system calls a poll).
    QTimer *m_resumer;
    QList<std::coroutine_handle<>> m_resuming;
    adapter::PortTable m_portTable;
    int m_selectedPort = 0;
    int m_confirmedBitRate = 0;
    SearchSettings m_settings;
    Clock m_clock;
    Source m_source = Source::Adapter;
    bool m_missingOnly = false;

    bool m_searching = false;
    int m_minutes = 0;
    int m_seconds = 0;
    qint32 m_elapsedMs = 0;
    int m_announcedSize = 0;
    capture::CaptureBuffer m_buffer{};
    // Its lines are written when first asked for (lastPoll()).
    mutable Poll m_lastPoll;
    // The last poll whose lines were written: the next takes the lines that stay from it.
    mutable capture::CaptureView m_linesBefore;
    mutable capture::IdMode m_linesBeforeMode = capture::IdMode::Standard11;
    bool m_havePoll = false;

    capture::PeriodTracker m_periods;
    capture::ByteStats m_stats;
    capture::PlotSeries m_series;
    // Each frame's changes, and the frames of all changes in order (to drop the oldest).
    QHash<FrameKey, std::deque<Step>> m_history;
    std::deque<FrameKey> m_historyOrder;
    qint64 m_historyDropped = 0;
    QHash<FrameKey, Step> m_latest; // each frame's data as last seen in this search

    std::shared_ptr<const dbc::Database> m_dbc;
    std::unique_ptr<record::Recorder> m_recorder;

    adapter::LaunchRequest m_launchRequest;
    adapter::ReadBackResult m_readBack;
};

} // namespace session
