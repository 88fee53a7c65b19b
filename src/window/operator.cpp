#include "operator.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_WIN)
#define NOMINMAX
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>
#elif defined(CANBREVIX_HAVE_CANBERRA)
#include <canberra.h>
#if defined(CANBREVIX_HAVE_ALSA)
#include <alsa/asoundlib.h>
#endif
#endif

namespace app {

QString cueName(Cue cue)
{
    return cue == Cue::Success ? QStringLiteral("SYSTEMASTERISK") : QStringLiteral("SYSTEMHAND");
}

#if !defined(Q_OS_WIN) && defined(CANBREVIX_HAVE_CANBERRA) && defined(CANBREVIX_HAVE_ALSA)
namespace {

// ALSA reports every failed open (no sound card, no default device) on stderr
// itself; the cue falls back to a beep, so there is nothing to say.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}

} // namespace
#endif

QString askExportFile(Operator *op, QWidget *parent, const QString &title,
                      const QStringList &filters, const QString &defaultSuffix,
                      QString *chosenFilter)
{
    if (op) {
        FileDialogRequest request;
        request.title = title;
        request.folder = QDir::currentPath();
        request.filters = filters;
        request.defaultSuffix = defaultSuffix;
        return op->chooseFile(request).value_or(QString());
    }
    return QFileDialog::getSaveFileName(parent, title, QString(), filters.join(u";;"),
                                        chosenFilter);
}

void tellExportFailed(Operator *op, QWidget *parent, const QString &title, const QString &name)
{
    const QString text = QObject::tr("Could not write %1.").arg(name);
    if (op) {
        op->cue(Cue::Failure);
        op->message(text);
    } else {
        QMessageBox::warning(parent, title, text);
    }
}

void silenceQtMessages()
{
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            // The wire trace, when switched on, is asked for.
            if (context.category && qstrcmp(context.category, "canbrevix.wire") == 0) {
                std::fputs(qPrintable(text + u'\n'), stderr);
                return;
            }
            if (type == QtFatalMsg) {
                std::fputs(qPrintable(text + u'\n'), stderr);
                std::abort();
            }
        });
}

namespace {

// The tool keeps nothing between runs, but two libraries it uses would: Qt's
// file dialog reads its history, last folder and view from the user's
// QtProject settings when it opens and writes them back when it closes, and
// the sound library keeps a lookup cache of theme sounds under XDG_CACHE_HOME
// (else ~/.cache), made at the first cue. Both places of this process are
// pointed at a folder that can never be made: the settings read as empty, the
// sounds are looked up in their theme each time, and every write fails
// quietly. (On Windows the settings live in the registry, which no path moves.)
void keepNothingBetweenRuns()
{
#if !defined(Q_OS_WIN)
    const QString nowhere = QStringLiteral("/dev/null/none");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    qputenv("XDG_CACHE_HOME", nowhere.toLocal8Bit());
#endif
}

} // namespace

DesktopOperator::DesktopOperator(QWidget *window) : m_window(window)
{
    keepNothingBetweenRuns();
#if !defined(Q_OS_WIN) && defined(CANBREVIX_HAVE_CANBERRA)
#if defined(CANBREVIX_HAVE_ALSA)
    snd_lib_error_set_handler(quietAlsa);
#endif
    ca_context *context = nullptr;
    if (ca_context_create(&context) == CA_SUCCESS)
        m_sound = context;
#endif
}

DesktopOperator::~DesktopOperator()
{
#if !defined(Q_OS_WIN) && defined(CANBREVIX_HAVE_CANBERRA)
    if (m_sound)
        ca_context_destroy(static_cast<ca_context *>(m_sound));
#endif
}

void DesktopOperator::cue(Cue cue)
{
#if defined(Q_OS_WIN)
    PlaySoundA(cue == Cue::Success ? "SYSTEMASTERISK" : "SYSTEMHAND", nullptr,
               SND_ALIAS | SND_ASYNC | SND_NODEFAULT);
#else
#if defined(CANBREVIX_HAVE_CANBERRA)
    // The freedesktop sound theme's events for the same two outcomes; the call
    // returns at once and fails at once where there is no sound device.
    const char *event = cue == Cue::Success ? "dialog-information" : "dialog-error";
    if (m_sound && ca_context_play(static_cast<ca_context *>(m_sound), 0, CA_PROP_EVENT_ID, event,
                                   nullptr) == CA_SUCCESS)
        return;
#endif
    QApplication::beep();
#endif
}

void DesktopOperator::message(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    m_window);
    box.exec();
}

bool DesktopOperator::errorReport(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text,
                    QMessageBox::NoButton, m_window);
    box.setInformativeText(QStringLiteral("Continue to go on working, or end the program."));
    QPushButton *goOn = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("End Program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.exec();
    return box.clickedButton() == goOn;
}

std::optional<QString> DesktopOperator::chooseFile(const FileDialogRequest &request)
{
    QFileDialog dialog(m_window, request.title, request.folder);
    dialog.setNameFilters(request.filters);
    if (request.selectedFilter < request.filters.size())
        dialog.selectNameFilter(request.filters.at(request.selectedFilter));
    if (request.kind == FileDialogRequest::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(request.defaultSuffix);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace app
