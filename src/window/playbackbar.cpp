#include "playbackbar.h"

#include "session/recordingplayer.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace app {

namespace {
constexpr int Speeds[] = {session::RecordingPlayer::Fastest, 1, 2, 5, 10};
}

PlaybackBar::PlaybackBar(session::RecordingPlayer &player, QWidget *parent)
    : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("PlaybackBar"));
    setWindowTitle(QStringLiteral("Playback"));
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("PlaybackFile"));
    m_held = new QLabel(QStringLiteral("A recording is open: close it to use the adapter."), this);
    m_play = new QPushButton(QStringLiteral("Play"), this);
    m_play->setObjectName(QStringLiteral("PlaybackPlay"));
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("PlaybackSpeed"));
    for (int speed : Speeds)
        m_speed->addItem(speed == session::RecordingPlayer::Fastest
                             ? QStringLiteral("Fastest")
                             : QStringLiteral("%1\u00d7").arg(speed),
                         speed);
    m_position = new QSlider(Qt::Horizontal, this);
    m_position->setObjectName(QStringLiteral("PlaybackPosition"));
    m_position->setRange(0, 0);
    m_position->setSingleStep(1000);
    m_position->setPageStep(10000);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("PlaybackTime"));
    m_time->setMinimumWidth(
        m_time->fontMetrics().horizontalAdvance(QStringLiteral("000:00.0 / 000:00.0")));
    m_close = new QPushButton(QStringLiteral("Close Recording"), this);
    m_close->setObjectName(QStringLiteral("PlaybackClose"));

    m_play->setAccessibleName(QStringLiteral("Play"));
    m_speed->setAccessibleName(QStringLiteral("Playback speed"));
    m_speed->setToolTip(QStringLiteral("Fastest: as fast as the views take the polls; or "
                                       "1, 2, 5 or 10 times the recording's pace"));
    m_position->setAccessibleName(QStringLiteral("Position"));
    m_position->setToolTip(QStringLiteral("The recording's time; drag or use the arrow keys "
                                          "(1 s) and Page Up/Down (10 s) to move"));
    m_time->setAccessibleName(QStringLiteral("Playback time"));
    m_close->setAccessibleName(QStringLiteral("Close Recording"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_play);
    controls->addWidget(m_speed);
    controls->addWidget(m_position, 1);
    controls->addWidget(m_time);
    controls->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addLayout(controls);
    layout->addWidget(m_held);
    resize(640, sizeHint().height());

    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_player.playing())
            m_player.pause();
        else if (m_player.atEnd()) {
            m_player.seek(0);
            m_player.play();
        } else
            m_player.play();
    });
    connect(m_speed, &QComboBox::currentIndexChanged, this,
            [this] { m_player.setSpeed(m_speed->currentData().toInt()); });
    connect(m_close, &QPushButton::clicked, this, &PlaybackBar::closeRequested);
    connect(m_position, &QSlider::sliderReleased, this,
            [this] { seekTo(m_position->sliderPosition()); });
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            seekTo(m_position->sliderPosition());
    });
    connect(&m_player, &session::RecordingPlayer::positionChanged, this,
            &PlaybackBar::showPosition);
    connect(&m_player, &session::RecordingPlayer::durationKnown, this,
            [this] { showPosition(m_player.position()); });
    connect(&m_player, &session::RecordingPlayer::stateChanged, this, &PlaybackBar::showState);
    showState();
}

QString PlaybackBar::timeText(qint64 us)
{
    const qint64 tenths = us / 100000;
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

void PlaybackBar::showState()
{
    m_file->setText(QFileInfo(m_player.path()).fileName());
    m_file->setToolTip(m_player.path());
    const QString action = m_player.playing() ? QStringLiteral("Pause") : QStringLiteral("Play");
    m_play->setText(action);
    m_play->setAccessibleName(action);
    {
        const QSignalBlocker quiet(m_speed);
        m_speed->setCurrentIndex(std::max(0, m_speed->findData(m_player.speed())));
    }
    showPosition(m_player.position());
}

void PlaybackBar::showPosition(qint64 us)
{
    const std::optional<qint64> duration = m_player.duration();
    const int ms = int(us / 1000);
    if (!m_position->isSliderDown()) {
        const QSignalBlocker quiet(m_position);
        // Until the file has been read through, the slider reaches as far as played.
        m_position->setMaximum(duration  ? int(*duration / 1000)
                               : us == 0 ? 0
                                         : std::max(m_position->maximum(), ms));
        m_position->setValue(ms);
    }
    m_time->setText(duration ? QStringLiteral("%1 / %2").arg(timeText(us), timeText(*duration))
                             : timeText(us));
}

void PlaybackBar::seekTo(int ms)
{
    m_player.seek(qint64(ms) * 1000);
}

void PlaybackBar::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (m_player.isOpen())
        Q_EMIT closeRequested();
}

} // namespace app
