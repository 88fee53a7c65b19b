#include "logfile.h"

#include "outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <stdexcept>

namespace logfile {

namespace {

[[noreturn]] void fail(const QString &path, const QString &error)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, error).toStdString());
}

// Only regular files are read as logs: a named pipe would keep the window waiting
// for a writer for good, and a device such as /dev/zero never ends.
void refuseSpecialFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        fail(path, QStringLiteral("Not a regular file"));
}

} // namespace

void save(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    // A regular file is written beside the target and renamed over it, so a failed write
    // never leaves a half-written log behind; where the folder cannot take a new file but the
    // file itself may be written, it is written in place. A device, or a named pipe that a
    // program reads, is written in place; one that nobody reads is an error, not a wait.
    OutputFile file(path);
    file.setDirectWriteFallback(true);
    file.setNeverWait(true);
    if (file.open() != OutputFile::Open::Ready || !file.write(bytes) || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

QStringList load(const QString &path)
{
    refuseSpecialFile(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    // Whatever was put at the path since it was looked at.
    if (file.isSequential())
        fail(path, QStringLiteral("Not a regular file"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(path, file.errorString());
    return splitLines(bytes);
}

QStringList splitLines(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (utf8.hasError())
        text = QString::fromLatin1(view.data(), view.size());

    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines << current;
            current.clear();
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

} // namespace logfile
