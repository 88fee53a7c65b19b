// "Record": the search recorded to a file as it goes (candump log, ASC or
// CSV); "Save Launch Set" and "Open Launch Set": the launch rows in a file.

#include "Unit1.h"

#include "launch/launchset.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <chrono>

namespace {

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

record::Format formatOfPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"asc")
        return record::Format::Asc;
    if (suffix == u"csv")
        return record::Format::Csv;
    return record::Format::Candump;
}

QString sizeText(qint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 10 * 1024 * 1024)
        return QStringLiteral("%1 kB").arg(bytes / 1024);
    return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
}

} // namespace

void TForm1::Button10Click(QObject *)
{
    if (m_recorder && m_recorder->isRecording()) {
        endRecording();
        return;
    }
    Button10->setChecked(false);
    if (!Timer3->isActive()) {
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("Start a search first: a recording holds what the search "
                                    "sees."));
        return;
    }
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Save;
    request.title = QStringLiteral("Record the search to");
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("candump log (*.log)"), QStringLiteral("Vector ASC (*.asc)"),
                       QStringLiteral("CSV (*.csv)")};
    request.defaultSuffix = QStringLiteral("log");
    const auto path = m_op.chooseFile(request);
    if (!path)
        return;
    // The search may have ended while the dialog was open.
    if (!Timer3->isActive())
        return;
    const QString fullPath = QFileInfo(*path).absoluteFilePath();
    auto recorder = std::make_unique<record::Recorder>();
    if (!recorder->begin(formatOfPath(fullPath), fullPath, nowUs())) {
        m_op.cue(app::Cue::Failure);
        m_op.message(recorder->errorString());
        return;
    }
    m_recorder = std::move(recorder);
    Button10->setChecked(true);
    if (!m_recordingShown) {
        m_recordingShown = new QTimer(this);
        m_recordingShown->setInterval(250);
        connect(m_recordingShown, &QTimer::timeout, this, &TForm1::showRecording);
    }
    m_recordingShown->start();
    showRecording();
}

void TForm1::recordBlock()
{
    if (!m_recorder || !m_recorder->isRecording())
        return;
    const auto mode = st.shownMode;
    const QList<capture::FrameRecord> records =
        capture::blockRecords(st.shownBlock, st.announcedSize, mode);
    if (m_recorder->addPoll(nowUs(), records, mode))
        return;
    // The disk is full or the folder gone: the recording ends, the search goes on.
    // The report waits for the poll to end, so that the polls go on under it.
    const QString why = m_recorder->errorString();
    endRecording();
    QTimer::singleShot(0, this, [this, why] {
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("The recording has ended. ") + why);
    });
}

void TForm1::endRecording()
{
    if (m_recordingShown)
        m_recordingShown->stop();
    Button10->setChecked(false);
    if (!m_recorder)
        return;
    const bool whole = !m_recorder->isRecording() || m_recorder->end();
    showRecording();
    const QString why = m_recorder->errorString();
    m_recorder.reset();
    if (!whole)
        QTimer::singleShot(0, this, [this, why] {
            m_op.cue(app::Cue::Failure);
            m_op.message(QStringLiteral("The recording has ended. ") + why);
        });
}

void TForm1::showRecording()
{
    // A recording ends with the search, whatever ended it.
    if (m_recorder && m_recorder->isRecording() && !Timer3->isActive() && !portBusy()) {
        endRecording();
        return;
    }
    if (!m_recorder) {
        Label12->clear();
        Label12->setToolTip(QString());
        return;
    }
    // The row is the overload warning's too: while that shows, it has the row.
    Label12->setVisible(Label4->text().isEmpty() && Label2->text().isEmpty());
    const qint64 s = m_recorder->elapsedUs() / 1000000;
    const QString counts = QStringLiteral("  %1 lines  %2  %3:%4")
                               .arg(m_recorder->linesWritten())
                               .arg(sizeText(m_recorder->bytesWritten()))
                               .arg(s / 60)
                               .arg(s % 60, 2, 10, QLatin1Char('0'));
    const QString state =
        m_recorder->isRecording() ? QStringLiteral("Recording ") : QStringLiteral("Recorded ");
    const QFontMetrics metrics(Label12->font());
    const int room = Label12->width() - metrics.horizontalAdvance(state + counts);
    const QString name =
        metrics.elidedText(QFileInfo(m_recorder->path()).fileName(), Qt::ElideMiddle, room);
    Label12->setText(state + name + counts);
    Label12->setToolTip(m_recorder->path());
}

void TForm1::Button11Click(QObject *)
{
    QString error;
    const std::optional<QString> text = launch::writeLaunchSet(launchRowTexts(), &error);
    if (!text) {
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("The launch set was not saved: ") + error);
        return;
    }
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Save;
    request.title = QStringLiteral("Save the launch set");
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("Launch set (*.cbl)"), QStringLiteral("Text file (*.txt)")};
    request.defaultSuffix = QStringLiteral("cbl");
    const auto path = m_op.chooseFile(request);
    if (!path)
        return;
    if (!launch::saveLaunchSet(QFileInfo(*path).absoluteFilePath(), *text, &error)) {
        m_op.cue(app::Cue::Failure);
        m_op.message(error);
        return;
    }
    m_op.cue(app::Cue::Success);
}

void TForm1::Button12Click(QObject *)
{
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Open;
    request.title = QStringLiteral("Open a launch set");
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("Launch set (*.cbl)"), QStringLiteral("Text file (*.txt)"),
                       QStringLiteral("All files (*)")};
    const auto path = m_op.chooseFile(request);
    if (!path)
        return;
    QString error;
    const std::optional<launch::LaunchSet> set =
        launch::loadLaunchSet(QFileInfo(*path).absoluteFilePath(), &error);
    if (!set) {
        // Nothing in the rows changes.
        m_op.cue(app::Cue::Failure);
        m_op.message(error);
        return;
    }
    // The rows take the set as typing fills them.
    resetLaunchTable();
    for (int k = 1; k <= launch::Rows; ++k) {
        setRowVisible(k, k == 1 || k <= set->used + (set->used < launch::Rows ? 1 : 0));
        launchRow(k).setTexts(set->rows[size_t(k - 1)]);
    }
    m_op.cue(app::Cue::Success);
}
