#include "recorder.h"

namespace record {

Recorder::~Recorder()
{
    if (isRecording())
        end();
}

bool Recorder::begin(Format format, QIODevice *device, qint64 startUs, const QString &name)
{
    if (isRecording())
        end();
    m_path.clear();
    m_name = name;
    if (!device || !device->isWritable()) {
        m_error = QStringLiteral("Cannot write: the device is not open for writing");
        return false;
    }
    return start(format, device, startUs);
}

bool Recorder::begin(Format format, const QString &path, qint64 startUs)
{
    m_name.clear();
    if (isRecording())
        end();
    m_path = path;
    // A regular file is emptied and written as the search goes; a pipe or a device is written
    // in place. Nothing here waits: a pipe without a reader, or one that takes nothing more,
    // is an error.
    auto output = std::make_unique<OutputFile>(path, OutputFile::Mode::Stream);
    output->setNeverWait(true);
    if (output->open() != OutputFile::Open::Ready) {
        m_error = output->errorString();
        return false;
    }
    m_output = std::move(output);
    return start(format, m_output->device(), startUs);
}

bool Recorder::start(Format format, QIODevice *device, qint64 startUs)
{
    m_error.clear();
    m_format = format;
    m_counter.restart();
    m_startUs = m_lastUs = startUs;
    m_lines = m_bytes = m_leftOut = 0;
    m_device = device;
    m_fileDevice = qobject_cast<QFileDevice *>(device);
    m_offset = device->isSequential() ? -1 : device->pos();
    QByteArray text = header(format, startUs);
    if (format == Format::Csv && !m_extra.names.isEmpty()) {
        text.chop(1);
        text += ',' + m_extra.names.join(u',').toUtf8() + '\n';
    }
    return write(text);
}

bool Recorder::addPoll(qint64 timeUs, const QList<capture::FrameRecord> &records,
                       capture::IdMode mode)
{
    if (!isRecording())
        return false;
    const bool extended = mode == capture::IdMode::Extended29;
    QByteArray text;
    // Room for a line of each frame at once (a candump line is about 45 characters).
    text.reserve(records.size() * 64);
    qint64 lines = 0;
    for (const ReceptionCounter::Rise &rise : m_counter.poll(records, mode)) {
        const capture::FrameRecord &r = records[rise.index];
        if (!writable(r, extended)) {
            ++m_leftOut;
            continue;
        }
        appendLine(text, m_format, m_startUs, {timeUs, r, extended, rise.receptions});
        if (m_format == Format::Csv && m_extra.values) {
            text.chop(1);
            text += ',' + m_extra.values(r, extended).join(u',').toUtf8() + '\n';
        }
        ++lines;
    }
    if (!write(text))
        return false;
    m_lines += lines;
    m_lastUs = qMax(m_lastUs, timeUs);
    return true;
}

void Recorder::joinSearch(const QList<capture::FrameRecord> &previous, capture::IdMode mode)
{
    m_counter.restart();
    m_counter.poll(previous, mode);
}

void Recorder::restartSearch()
{
    m_counter.restart();
}

bool Recorder::end()
{
    if (!isRecording())
        return m_error.isEmpty();
    const bool written = write(footer(m_format));
    close();
    return written;
}

bool Recorder::write(const QByteArray &text)
{
    if (text.isEmpty())
        return true;
    const qint64 n = m_device->write(text);
    if (n == text.size() && (!m_fileDevice || m_fileDevice->flush())) {
        m_bytes += n;
        return true;
    }
    // A full disk may take part of the text: cut the file back to whole lines.
    QString reason = m_device->errorString();
    if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
        reason =
            QStringLiteral("only %1 of %2 bytes written").arg(qMax<qint64>(n, 0)).arg(text.size());
    if (m_fileDevice && m_offset >= 0)
        m_fileDevice->resize(m_offset + m_bytes);
    fail(reason);
    return false;
}

void Recorder::fail(const QString &reason)
{
    QString where = m_path.isEmpty() && m_fileDevice ? m_fileDevice->fileName() : m_path;
    if (where.isEmpty())
        where = m_name;
    m_error = where.isEmpty() ? QStringLiteral("Cannot write: %1").arg(reason)
                              : QStringLiteral("Cannot write %1: %2").arg(where, reason);
    close();
}

void Recorder::close()
{
    m_device = nullptr;
    m_fileDevice = nullptr;
    if (m_output)
        m_output->commit();
    m_output.reset();
}

} // namespace record
