#pragma once

#include <QString>
#include <QStringList>

// The log file: the log memo's lines as plain UTF-8 text, each ended by CR LF.
namespace logfile {

// Both throw std::runtime_error with the file layer's error text. save()
// writes a device or a named pipe with a reader in place (see OutputFile);
// load() refuses anything that is not a regular file.
void save(const QString &path, const QStringList &lines);
QStringList load(const QString &path);

// Lines of a text: CR LF, LF and CR each end a line; a byte-order mark is
// dropped; bytes that are not UTF-8 are read as Latin-1.
QStringList splitLines(const QByteArray &bytes);

} // namespace logfile
