#include "recordingplayer.h"

#include <QMetaObject>
#include <QSignalBlocker>

namespace session {

namespace {
// Fastest: how long the polls are fed before the event loop runs again.
constexpr qint64 FastestSliceMs = 15;
// Paced: how often the clock is looked at, and how long one look may feed polls.
constexpr int PacedIntervalMs = 10;
constexpr qint64 PacedSliceMs = 50;
// The end of a recording read for its duration: a few thousand lines.
constexpr qint64 TailBytes = 256 * 1024;
} // namespace

RecordingPlayer::RecordingPlayer(Session &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    connect(&m_timer, &QTimer::timeout, this, &RecordingPlayer::tick);
}

RecordingPlayer::~RecordingPlayer()
{
    stopScan();
}

void RecordingPlayer::stopScan()
{
    if (m_stopScan)
        *m_stopScan = true;
    if (m_scan.joinable())
        m_scan.join();
    m_stopScan.reset();
}

bool RecordingPlayer::restart(QString *error)
{
    auto polls = std::make_unique<record::RecordingPolls>();
    record::RecordingPoll first;
    QString why;
    if (!polls->open(m_path))
        why = polls->errorString();
    else {
        switch (polls->next(first)) {
        case record::RecordingReader::Status::Frame:
            break;
        case record::RecordingReader::Status::End:
            why = QStringLiteral("%1: expected CAN frames, the file holds none.").arg(m_path);
            break;
        case record::RecordingReader::Status::Error:
            why = polls->errorString();
            break;
        }
    }
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    m_polls = std::move(polls);
    m_next = std::move(first);
    m_firstUs = m_next->timeUs;
    m_positionUs = 0;
    m_ended = false;
    m_failed = false;
    m_untold = false;
    return true;
}

bool RecordingPlayer::open(const QString &path, QString *error)
{
    const QString before = m_path;
    auto kept = std::move(m_polls);
    m_path = path;
    if (!restart(error)) {
        m_path = before;
        m_polls = std::move(kept);
        return false;
    }
    m_timer.stop();
    stopScan();
    m_durationUs.reset();
    // The identifier mode: the session's, unless the recording begins with the other kind only.
    const bool extended = m_session.settings().extended;
    const auto &mine = extended ? m_next->extended : m_next->standard;
    const auto &other = extended ? m_next->standard : m_next->extended;
    if (mine.isEmpty() && !other.isEmpty())
        m_session.setExtended(!extended);
    m_session.setSource(Source::Playback);
    m_session.beginSearch();

    // The duration: the file read again (its end, where that is enough) on a thread of its own.
    m_stopScan = std::make_shared<std::atomic_bool>(false);
    m_scan = std::thread([this, path, stop = m_stopScan, first = m_firstUs] {
        record::RecordingReader reader;
        if (!reader.open(path))
            return;
        record::RecordedFrame frame;
        const auto latest = [&] {
            std::optional<qint64> time;
            while (!*stop && reader.next(frame) == record::RecordingReader::Status::Frame)
                time = std::max(time.value_or(frame.timeUs), frame.timeUs);
            return time;
        };
        // The last frames of the file are its last times (a time that goes back by more than
        // a moment is an error): where they can be read alone, only they are read, and the
        // file is read through where they hold no frame.
        std::optional<qint64> last;
        if (reader.next(frame) == record::RecordingReader::Status::Frame &&
            reader.skipToTail(TailBytes))
            last = latest();
        if (!last && reader.open(path))
            last = latest();
        if (*stop)
            return;
        const qint64 span = std::max(first, last.value_or(first)) - first;
        const qint64 step = record::RecordingPolls::PollUs;
        const qint64 polled = reader.pollTimes() ? span : (span + step - 1) / step * step;
        QMetaObject::invokeMethod(
            this,
            [this, polled] {
                m_durationUs = polled;
                Q_EMIT durationKnown(polled);
            },
            Qt::QueuedConnection);
    });
    Q_EMIT positionChanged(0);
    Q_EMIT stateChanged();
    return true;
}

void RecordingPlayer::close()
{
    if (!m_polls)
        return;
    m_timer.stop();
    stopScan();
    m_polls.reset();
    m_next.reset();
    m_path.clear();
    m_durationUs.reset();
    m_ended = false;
    m_session.endSearch();
    m_session.setSource(Source::Adapter);
    Q_EMIT stateChanged();
}

void RecordingPlayer::play()
{
    if (!m_polls || m_ended)
        return;
    m_paceFileUs = m_positionUs;
    m_clock.start();
    m_paceClockMs = 0;
    m_timer.start(m_speed == Fastest ? 0 : PacedIntervalMs);
    Q_EMIT stateChanged();
}

void RecordingPlayer::pause()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    Q_EMIT stateChanged();
}

void RecordingPlayer::setSpeed(int speed)
{
    if (speed == m_speed)
        return;
    m_speed = speed;
    if (m_timer.isActive())
        play(); // the pace starts again from here
    else
        Q_EMIT stateChanged();
}

bool RecordingPlayer::feedNext()
{
    if (!m_next)
        return false;
    const record::RecordingPoll &poll = *m_next;
    const QList<capture::FrameRecord> &records =
        m_session.settings().extended ? poll.extended : poll.standard;
    m_positionUs = poll.timeUs - m_firstUs;
    // A poll without a frame of the session's kind: the adapter would have announced nothing.
    if (!records.isEmpty()) {
        // The periods are measured on the search's clock: the recording's time.
        m_session.setElapsedSearchMs(qint32(m_positionUs / 1000));
        m_session.takePoll(poll.timeUs, records);
        m_untold = m_session.signalsBlocked();
    }
    record::RecordingPoll next;
    switch (m_polls->next(next)) {
    case record::RecordingReader::Status::Frame:
        m_next = std::move(next);
        return true;
    case record::RecordingReader::Status::End:
        m_next.reset();
        m_ended = true;
        return false;
    case record::RecordingReader::Status::Error:
        m_next.reset();
        m_ended = true;
        m_failed = true;
        m_timer.stop();
        Q_EMIT failed(m_polls->errorString());
        return false;
    }
    return false;
}

void RecordingPlayer::tellLast()
{
    // The last poll was taken with the session's signals held (the file ended there): the
    // views are told of it now.
    if (m_untold) {
        m_untold = false;
        Q_EMIT m_session.polled();
    }
}

void RecordingPlayer::tick()
{
    QElapsedTimer slice;
    slice.start();
    if (m_speed == Fastest) {
        // Every poll is taken; the views are told of the slice's last, the one they show.
        // The slice is at least nine times what the views took for the last poll told, so
        // that views slower than the polls (a long time line, a plot of the whole hour) take
        // a tenth of the time at most.
        const qint64 sliceMs = std::max(FastestSliceMs, 9 * m_viewsMs);
        {
            const QSignalBlocker quiet(&m_session);
            while (m_next && slice.elapsed() < sliceMs)
                feedNext();
        }
        QElapsedTimer views;
        views.start();
        if (m_next)
            feedNext();
        tellLast();
        m_viewsMs = views.elapsed();
    } else {
        const qint64 target = m_paceFileUs + (m_clock.elapsed() - m_paceClockMs) * 1000 * m_speed;
        while (m_next && m_next->timeUs - m_firstUs <= target && slice.elapsed() < PacedSliceMs)
            feedNext();
    }
    Q_EMIT positionChanged(m_positionUs);
    if (m_ended) {
        m_timer.stop();
        Q_EMIT stateChanged();
        if (!m_failed)
            Q_EMIT finished();
    }
}

bool RecordingPlayer::seek(qint64 timeUs)
{
    if (!m_polls)
        return false;
    const bool wasPlaying = m_timer.isActive();
    m_timer.stop();
    QString why;
    if (!restart(&why)) {
        m_ended = true;
        Q_EMIT failed(why);
        Q_EMIT stateChanged();
        return false;
    }
    m_session.beginSearch();
    m_fastForwarding = true;
    bool ok = true;
    {
        const QSignalBlocker quiet(&m_session);
        while (ok && m_next && m_next->timeUs - m_firstUs < timeUs)
            ok = feedNext();
    }
    m_fastForwarding = false;
    // The poll at the position is shown.
    if (ok && m_next)
        feedNext();
    tellLast();
    Q_EMIT positionChanged(m_positionUs);
    if (wasPlaying && !m_ended)
        play();
    else
        Q_EMIT stateChanged();
    return !m_failed;
}

} // namespace session
