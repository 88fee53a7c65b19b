#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace session {
class RecordingPlayer;
}

namespace app {

// The window "Playback" of an open recording: play and pause, the speed (fastest, 1x, 2x,
// 5x, 10x), the position with its time (moved by dragging or the keys), and Close Recording.
// It shows what the player says and asks the player for what the operator chooses.
class PlaybackBar : public QWidget
{
    Q_OBJECT
public:
    PlaybackBar(session::RecordingPlayer &player, QWidget *parent = nullptr);

    QPushButton *playButton() const { return m_play; }
    QComboBox *speedBox() const { return m_speed; }
    QSlider *positionSlider() const { return m_position; }
    QLabel *timeLabel() const { return m_time; }
    QPushButton *closeButton() const { return m_close; }
    // "m:ss.s" of `us` microseconds.
    static QString timeText(qint64 us);

Q_SIGNALS:
    // The operator asks to close the recording (the button or the window's close).
    void closeRequested();

public Q_SLOTS:
    // The player's file, state and position, shown again.
    void showState();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showPosition(qint64 us);
    void seekTo(int ms);

    session::RecordingPlayer &m_player;
    QLabel *m_file;
    QLabel *m_held;
    QPushButton *m_play;
    QComboBox *m_speed;
    QSlider *m_position;
    QLabel *m_time;
    QPushButton *m_close;
};

} // namespace app
