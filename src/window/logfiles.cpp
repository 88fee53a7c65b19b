// "Save File" and "Open File": the log memo to and from a text file.

#include "Unit1.h"

#include "text/logfile.h"

#include <QDir>
#include <QFileInfo>

void TForm1::Button4Click(QObject *)
{
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Save;
    request.title = QStringLiteral("Save your text or word file");
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("Text file (*.txt)"), QStringLiteral("Word file (*.doc)")};
    request.selectedFilter = 0;
    request.defaultSuffix = QStringLiteral("txt");
    const auto path = m_op.chooseFile(request);
    if (!path) {
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("Save file was cancelled"));
        return;
    }
    const QString fullPath = QFileInfo(*path).absoluteFilePath();
    m_op.cue(app::Cue::Success);
    m_op.message(QStringLiteral("File : ") + fullPath);
    // The memo as it is now: a block decoded while the box was open is saved too.
    logfile::save(fullPath, app::memoLines(Memo7));
}

void TForm1::Button5Click(QObject *)
{
    app::FileDialogRequest request;
    request.kind = app::FileDialogRequest::Open;
    request.folder = QDir::currentPath();
    request.filters = {QStringLiteral("Word file (*.doc)"), QStringLiteral("Text file (*.txt)")};
    request.selectedFilter = 1;
    const auto path = m_op.chooseFile(request);
    if (!path) {
        m_op.message(QStringLiteral("Open file was cancelled"));
        return;
    }
    const QString fullPath = QFileInfo(*path).absoluteFilePath();
    m_op.message(QStringLiteral("File : ") + fullPath);
    app::setMemoLines(Memo7, logfile::load(fullPath));
}
