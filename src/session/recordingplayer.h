#pragma once

#include "record/recordingreader.h"
#include "session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

// A recording played into the session as the adapter's polls would have come: each poll of
// the file (record::RecordingPolls, 50 ms apart, or the file's own poll times) goes to
// Session::takePoll() with the file's time, with the session's source set to Playback, so
// that every view shows the recording as it shows a search.
//
// The block fed is the one of the session's identifier mode (11-bit or 29-bit); when the
// recording opens, a file whose first poll holds frames of the other kind only switches the
// session to that kind.
//
// Speeds: Fastest plays as fast as the views take the polls: the polls are fed for a few
// milliseconds, the session's signals held, and then the slice's last with them, so that the
// session's own consumers (statistics, time line, series, history, a recording) take every
// poll and the views show one per turn of the event loop. 1x to 10x follow the file's times
// and tell every poll. A position is reached by reading the file again from its start up to
// that time, silently, and then telling the poll at the position.
namespace session {

class RecordingPlayer : public QObject
{
    Q_OBJECT
public:
    // 0: fastest.
    static constexpr int Fastest = 0;

    explicit RecordingPlayer(Session &session, QObject *parent = nullptr);
    ~RecordingPlayer() override;

    // Opens `path` and takes its first poll; the session begins a new search with its source
    // Playback. False with "PATH:LINE: what was expected" in `error` when the file cannot be
    // read (the session is left as it was).
    bool open(const QString &path, QString *error = nullptr);
    // Stops playing; the session's source is the adapter again.
    void close();
    bool isOpen() const { return m_polls != nullptr; }
    QString path() const { return m_path; }

    void play();
    void pause();
    bool playing() const { return m_timer.isActive(); }
    bool atEnd() const { return m_ended; }
    // Fastest (0) or 1, 2, 5, 10 times the file's pace.
    void setSpeed(int speed);
    int speed() const { return m_speed; }

    // Times in microseconds from the recording's first poll.
    qint64 position() const { return m_positionUs; }
    // The last poll's time; nullopt until the file has been read through (a thread reads it
    // ahead when the recording opens).
    std::optional<qint64> duration() const { return m_durationUs; }
    // Plays on from the first poll at or after `timeUs` (the polls before it are taken again
    // from the start). False (failed() told) when the file can no longer be read.
    bool seek(qint64 timeUs);
    bool fastForwarding() const { return m_fastForwarding; }
    qint64 firstTimeUs() const { return m_firstUs; }

Q_SIGNALS:
    void positionChanged(qint64 timeUs);
    void durationKnown(qint64 timeUs);
    void stateChanged();
    // The end of the file was reached.
    void finished();
    // A line could not be read: "PATH:LINE: what was expected"; the player has paused.
    void failed(const QString &why);

private:
    bool restart(QString *error);
    // Feeds the poll held, reads the next; false at the end or on an error.
    bool feedNext();
    void tick();
    void tellLast();
    void stopScan();

    Session &m_session;
    QString m_path;
    std::unique_ptr<record::RecordingPolls> m_polls;
    std::optional<record::RecordingPoll> m_next;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_speed = Fastest;
    bool m_ended = false;
    bool m_failed = false;
    bool m_untold = false; // the last poll taken was not told to the views
    qint64 m_viewsMs = 0;  // how long the views took for the last poll told
    bool m_fastForwarding = false;
    qint64 m_firstUs = 0;
    qint64 m_positionUs = 0;
    // Paced play: the file's time and the clock's when it last started or changed speed.
    qint64 m_paceFileUs = 0;
    qint64 m_paceClockMs = 0;
    std::optional<qint64> m_durationUs;
    std::thread m_scan;
    std::shared_ptr<std::atomic_bool> m_stopScan;
};

} // namespace session
