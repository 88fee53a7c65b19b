// "Record": the search recorded to a file as it goes (candump log, ASC or
// CSV); "Save Launch Set" and "Open Launch Set": the launch rows in a file.

#include "Unit1.h"

#include "launch/launchset.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>

namespace {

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
    if (m_session->recording()) {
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
    // Begun mid-search, its first poll holds only what came since the poll before.
    QString error;
    if (!m_session->beginRecording(QFileInfo(*path).absoluteFilePath(), &error)) {
        m_op.cue(app::Cue::Failure);
        m_op.message(error);
        return;
    }
    Button10->setChecked(true);
    if (!m_recordingShown) {
        m_recordingShown = new QTimer(this);
        m_recordingShown->setInterval(250);
        connect(m_recordingShown, &QTimer::timeout, this, &TForm1::showRecording);
    }
    m_recordingShown->start();
    showRecording();
}

void TForm1::endRecording()
{
    if (m_recordingShown)
        m_recordingShown->stop();
    Button10->setChecked(false);
    if (!m_session->recorder())
        return;
    QString why;
    const bool whole = m_session->endRecording(&why);
    showRecording();
    if (!whole)
        QTimer::singleShot(0, this, [this, why] {
            m_op.cue(app::Cue::Failure);
            m_op.message(QStringLiteral("The recording has ended. ") + why);
        });
}

void TForm1::showRecording()
{
    // A recording ends with the search, whatever ended it.
    if (m_session->recording() && !Timer3->isActive() && !portBusy()) {
        endRecording();
        return;
    }
    const record::Recorder *recorder = m_session->recorder();
    if (!recorder) {
        Label12->clear();
        Label12->setToolTip(QString());
        Label12->setAccessibleName(QString());
        return;
    }
    // The row is the overload warning's too: while that shows, it has the row.
    Label12->setVisible(Label4->text().isEmpty() && Label2->text().isEmpty());
    const qint64 s = recorder->elapsedUs() / 1000000;
    const QString counts = QStringLiteral("  %1 lines  %2  %3:%4")
                               .arg(recorder->linesWritten())
                               .arg(sizeText(recorder->bytesWritten()))
                               .arg(s / 60)
                               .arg(s % 60, 2, 10, QLatin1Char('0'));
    const QString state =
        recorder->isRecording() ? QStringLiteral("Recording ") : QStringLiteral("Recorded ");
    const QFontMetrics metrics(Label12->font());
    const int room = Label12->width() - metrics.horizontalAdvance(state + counts);
    const QString name =
        metrics.elidedText(QFileInfo(recorder->path()).fileName(), Qt::ElideMiddle, room);
    Label12->setText(state + name + counts);
    Label12->setToolTip(recorder->path());
    // A screen reader reads the whole line, the file's name not shortened.
    Label12->setAccessibleName(state + QFileInfo(recorder->path()).fileName() + counts);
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
