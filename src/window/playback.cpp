// A recording opened as the session's source: "Open Recording..." and "Close Recording" in
// the capture columns' context menu and on their shortcuts, the Playback window, and the
// adapter's controls held while a recording is open (nothing is sent to any adapter then).

#include "Unit1.h"
#include "changemarks.h"
#include "playbackbar.h"

#include "session/recordingplayer.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>

namespace {
const QString HeldTip = QStringLiteral("A recording is open: close it to use the adapter");
}

void TForm1::buildPlaybackActions()
{
    m_player = new session::RecordingPlayer(*m_session, this);
    m_openRecording =
        windowAction(QStringLiteral("Open Recording..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    m_closeRecording = windowAction(QStringLiteral("Close Recording"),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    m_closeRecording->setEnabled(false);
    connect(m_openRecording, &QAction::triggered, this,
            [this] { runGuarded([this] { OpenRecordingClick(); }); });
    connect(m_closeRecording, &QAction::triggered, this, &TForm1::closeRecording);
    changeMarks->addMenuActions({m_openRecording, m_closeRecording});
    // The search clock reads the recording's time.
    connect(m_player, &session::RecordingPlayer::positionChanged, this, [this](qint64 timeUs) {
        const qint64 seconds = timeUs / 1000000;
        m_session->setSearchClock(int(seconds / 60), int(seconds % 60));
        Label1->setText(searchClockText());
    });
    connect(m_player, &session::RecordingPlayer::failed, this, [this](const QString &why) {
        // Told once the poll under way has ended; the window goes on with what was read.
        QTimer::singleShot(0, this, [this, why] {
            m_op.cue(app::Cue::Failure);
            m_op.message(QStringLiteral("The recording cannot be read on. ") + why);
        });
    });
}

QList<QWidget *> TForm1::adapterControls() const
{
    return {Button1, Button2, Button3, Button8, CheckBox2, Button6, Button7, Button9};
}

void TForm1::OpenRecordingClick()
{
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Open;
    request.title = QStringLiteral("Open a recording");
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("Recordings (*.log *.asc *.csv *.txt)"),
                       QStringLiteral("All files (*)")};
    const auto path = m_op.chooseFile(request);
    if (!path)
        return;
    QString error;
    if (!openRecording(QFileInfo(*path).absoluteFilePath(), &error)) {
        m_op.cue(app::Cue::Failure);
        m_op.message(error);
    }
}

bool TForm1::openRecording(const QString &path, QString *error)
{
    // The adapter's search and the recording cannot share the session's polls.
    if (m_session->searching() && m_session->source() == session::Source::Adapter) {
        if (error)
            *error = QStringLiteral("Stop the search before opening a recording.");
        return false;
    }
    if (portBusy()) {
        if (error)
            *error = QStringLiteral("Wait for the adapter's answer before opening a recording.");
        return false;
    }
    QString why;
    if (!m_player->open(path, &why)) {
        if (error)
            *error = QStringLiteral("The recording cannot be opened. ") + why;
        return false;
    }
    // The player may have chosen the other identifier mode for the file's frames.
    if (CheckBox3->isChecked() != m_session->settings().extended) {
        const QSignalBlocker quiet(CheckBox3);
        CheckBox3->setChecked(m_session->settings().extended);
        Edit7->setText(CheckBox3->isChecked() ? QStringLiteral("1FFFFFFF")
                                              : QStringLiteral("07FF"));
    }
    if (!m_heldControls) {
        m_heldControls = true;
        m_heldStates.clear();
        for (QWidget *w : adapterControls()) {
            m_heldStates.append({w->isEnabled(), w->toolTip()});
            w->setEnabled(false);
            w->setToolTip(HeldTip);
        }
    }
    m_closeRecording->setEnabled(true);
    if (!m_playbackBar) {
        m_playbackBar = new app::PlaybackBar(*m_player, this);
        m_playbackBar->setWindowFlag(Qt::Window);
        connect(m_playbackBar, &app::PlaybackBar::closeRequested, this, &TForm1::closeRecording);
    }
    m_playbackBar->showState();
    m_playbackBar->show();
    m_playbackBar->raise();
    m_player->play();
    return true;
}

void TForm1::closeRecording()
{
    if (!m_player || !m_player->isOpen())
        return;
    m_player->close();
    m_closeRecording->setEnabled(false);
    if (m_heldControls) {
        const QList<QWidget *> controls = adapterControls();
        for (qsizetype k = 0; k < controls.size(); ++k) {
            controls[k]->setEnabled(m_heldStates.value(k).enabled);
            controls[k]->setToolTip(m_heldStates.value(k).toolTip);
        }
        m_heldControls = false;
    }
    if (m_playbackBar)
        m_playbackBar->hide();
}
