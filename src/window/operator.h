#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace app {

enum class Cue {
    Success, // the system's "SYSTEMASTERISK" sound
    Failure, // the system's "SYSTEMHAND" sound
};

QString cueName(Cue cue);

struct FileDialogRequest
{
    enum Kind { Save, Open } kind = Save;
    QString title;
    QString folder;
    QStringList filters; // Qt name filters, "Text file (*.txt)"
    int selectedFilter = 0;
    QString defaultSuffix;
};

// Everything that waits for the operator or makes a sound. The desktop
// implementation shows modal boxes and dialogs; tests record instead.
class Operator
{
public:
    virtual ~Operator() = default;
    // Plays without waiting; never fails.
    virtual void cue(Cue cue) = 0;
    // A modal box with OK.
    virtual void message(const QString &text) = 0;
    // The report of an error no handler caught. True: go on; false: end the program.
    virtual bool errorReport(const QString &text) = 0;
    // The chosen file's path, or nothing when the operator cancels.
    virtual std::optional<QString> chooseFile(const FileDialogRequest &request) = 0;
};

class DesktopOperator final : public Operator
{
public:
    explicit DesktopOperator(QWidget *window = nullptr);
    ~DesktopOperator() override;
    void setWindow(QWidget *window) { m_window = window; }

    void cue(Cue cue) override;
    void message(const QString &text) override;
    bool errorReport(const QString &text) override;
    std::optional<QString> chooseFile(const FileDialogRequest &request) override;

private:
    QWidget *m_window;
    void *m_sound = nullptr; // ca_context, where the desktop has one
};

// The file an export of a finding window writes, asked through `op`, or without one through
// Qt's own dialog over `parent`; empty when the operator cancels. `chosenFilter` (Qt's dialog
// only) is the filter the operator left chosen.
QString askExportFile(Operator *op, QWidget *parent, const QString &title,
                      const QStringList &filters, const QString &defaultSuffix = {},
                      QString *chosenFilter = nullptr);
// Tells the operator that the export `title` could not write `name`.
void tellExportFailed(Operator *op, QWidget *parent, const QString &title, const QString &name);

// Drops Qt's debug, info, warning and critical messages, so that nothing but a
// fatal error reaches the console (release builds install it at start-up).
void silenceQtMessages();

} // namespace app
