#pragma once

#include "window/operator.h"

#include <QStringList>
#include <functional>

// Records cues, messages and error reports as "cue:SYSTEMHAND",
// "msg:No response!", "error:<text>" instead of showing anything.
class RecordingOperator : public app::Operator
{
public:
    QStringList events;
    QList<app::FileDialogRequest> dialogs;
    std::optional<QString> fileAnswer; // what the next file dialog returns
    bool endOnError = false;           // the operator's choice in the error report
    // Runs while a message box would be open (its nested event loop).
    std::function<void(const QString &)> whileMessageOpen;

    void cue(app::Cue cue) override { events << QStringLiteral("cue:") + app::cueName(cue); }
    void message(const QString &text) override
    {
        events << QStringLiteral("msg:") + text;
        if (whileMessageOpen)
            whileMessageOpen(text);
    }
    bool errorReport(const QString &text) override
    {
        events << QStringLiteral("error:") + text;
        if (whileMessageOpen)
            whileMessageOpen(text);
        return !endOnError;
    }
    // Runs while a file dialog would be open (its nested event loop).
    std::function<void()> whileDialogOpen;
    std::optional<QString> chooseFile(const app::FileDialogRequest &request) override
    {
        dialogs << request;
        if (whileDialogOpen)
            whileDialogOpen();
        return fileAnswer;
    }
    QStringList take()
    {
        QStringList all = events;
        events.clear();
        return all;
    }
};
