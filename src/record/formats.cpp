#include "formats.h"

#include <QFileInfo>

#include <QDateTime>
#include <algorithm>
#include <array>

namespace record {

namespace {

constexpr char Digits[] = "0123456789ABCDEF";

// One line is put together here and appended to the recording at once: a
// byte at a time, the recording's array would be checked and grown for each.
class LineText
{
public:
    void append(char c)
    {
        if (m_size < Capacity)
            m_text[m_size++] = c;
    }
    void append(const char *text)
    {
        while (*text)
            append(*text++);
    }
    void append(const LineText &other)
    {
        const int n = std::min(other.m_size, Capacity - m_size);
        std::copy_n(other.m_text.data(), n, m_text.data() + m_size);
        m_size += n;
    }
    // Spaces up to column `width` of the line.
    void pad(int width)
    {
        while (m_size < width)
            append(' ');
    }
    int size() const { return m_size; }
    QByteArrayView view() const { return {m_text.data(), m_size}; }

private:
    // The longest line (ASC's two, with a 29-bit identifier and eight bytes) is
    // about 90 characters.
    static constexpr int Capacity = 192;
    std::array<char, Capacity> m_text;
    int m_size = 0;
};

template <class Out> void appendHex(Out &out, quint32 value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.append(Digits[(value >> shift) & 0xF]);
}

template <class Out> void appendDecimal(Out &out, quint64 value, int minDigits = 1)
{
    char text[24];
    int n = 0;
    do {
        text[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < minDigits);
    while (n > 0)
        out.append(text[--n]);
}

// Seconds with six decimals. Times before the epoch (or the start) are taken as 0.
// Every line of a poll has the poll's time: it is written out once.
void appendSeconds(LineText &out, qint64 us)
{
    thread_local qint64 lastUs = -1;
    thread_local LineText lastText;
    const quint64 t = us > 0 ? quint64(us) : 0;
    if (qint64(t) != lastUs) {
        lastText = LineText();
        appendDecimal(lastText, t / 1000000);
        lastText.append('.');
        appendDecimal(lastText, t % 1000000, 6);
        lastUs = qint64(t);
    }
    out.append(lastText);
}

bool isRemote(const capture::FrameRecord &r)
{
    return r.rtr != 0;
}

int significantDigits(quint32 value)
{
    int n = 1;
    while (value >>= 4)
        ++n;
    return n;
}

int idDigits(bool extended)
{
    return extended ? 8 : 3;
}

// Milliseconds are all the ASC date shows; its times count from there.
qint64 ascStartUs(qint64 startUs)
{
    return startUs - ((startUs % 1000) + 1000) % 1000;
}

// "Wed Dec 16 10:20:30.123 am 2026" in local time, English whatever the locale.
QByteArray ascDate(qint64 startUs)
{
    static constexpr std::array<const char *, 7> days{"Mon", "Tue", "Wed", "Thu",
                                                      "Fri", "Sat", "Sun"};
    static constexpr std::array<const char *, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ascStartUs(startUs) / 1000);
    const QDate d = t.date();
    const QTime tm = t.time();
    QByteArray out;
    out.append(days[d.dayOfWeek() - 1]).append(' ').append(months[d.month() - 1]).append(' ');
    appendDecimal(out, d.day(), 2);
    out.append(' ');
    appendDecimal(out, tm.hour() % 12 == 0 ? 12 : tm.hour() % 12, 2);
    out.append(':');
    appendDecimal(out, tm.minute(), 2);
    out.append(':');
    appendDecimal(out, tm.second(), 2);
    out.append('.');
    appendDecimal(out, tm.msec(), 3);
    out.append(tm.hour() < 12 ? " am " : " pm ");
    appendDecimal(out, d.year());
    return out;
}

// The data as hex pairs separated by spaces.
void appendData(LineText &out, const capture::FrameRecord &r)
{
    for (int i = 0; i < r.length; ++i) {
        if (i > 0)
            out.append(' ');
        appendHex(out, r.data[i], 2);
    }
}

void appendCandump(LineText &out, const Line &line)
{
    const capture::FrameRecord &r = line.record;
    out.append('(');
    appendSeconds(out, line.timeUs);
    out.append(") can0 ");
    appendHex(out, r.identifier, idDigits(line.extended));
    out.append('#');
    if (isRemote(r)) {
        out.append('R');
        if (r.length > 0)
            appendDecimal(out, r.length);
    } else {
        for (int i = 0; i < r.length; ++i)
            appendHex(out, r.data[i], 2);
    }
    out.append('\n');
}

void appendAsc(LineText &out, qint64 startUs, const Line &line)
{
    const capture::FrameRecord &r = line.record;
    // The time right-aligned in 11 characters, as the traces of other tools have it.
    LineText time;
    appendSeconds(time, line.timeUs - ascStartUs(startUs));
    out.pad(11 - time.size());
    out.append(time);
    out.append(" 1  ");
    const int idStart = out.size();
    appendHex(out, r.identifier, significantDigits(r.identifier));
    if (line.extended)
        out.append('x');
    out.pad(idStart + 15);
    out.append(" Rx   ");
    out.append(isRemote(r) ? "r " : "d ");
    appendDecimal(out, r.length);
    if (!isRemote(r)) {
        for (int i = 0; i < r.length; ++i) {
            out.append(' ');
            appendHex(out, r.data[i], 2);
        }
    }
    out.append("\n// receptions ");
    if (line.receptions)
        appendDecimal(out, *line.receptions);
    else
        out.append("unknown");
    out.append('\n');
}

void appendCsv(LineText &out, const Line &line)
{
    const capture::FrameRecord &r = line.record;
    appendSeconds(out, line.timeUs);
    out.append(',');
    appendHex(out, r.identifier, idDigits(line.extended));
    out.append(line.extended ? ",1," : ",0,");
    appendHex(out, r.rtr, 2);
    out.append(',');
    appendDecimal(out, r.length);
    out.append(',');
    if (!isRemote(r))
        appendData(out, r);
    out.append(',');
    appendDecimal(out, r.count);
    out.append(',');
    if (line.receptions)
        appendDecimal(out, *line.receptions);
    out.append('\n');
}

} // namespace

std::optional<Format> formatFromName(const QString &name)
{
    if (name == QLatin1String("candump"))
        return Format::Candump;
    if (name == QLatin1String("asc"))
        return Format::Asc;
    if (name == QLatin1String("csv"))
        return Format::Csv;
    return std::nullopt;
}

Format formatOfPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"asc")
        return Format::Asc;
    if (suffix == u"csv")
        return Format::Csv;
    return Format::Candump;
}

QString formatName(Format format)
{
    switch (format) {
    case Format::Candump:
        return QStringLiteral("candump");
    case Format::Asc:
        return QStringLiteral("asc");
    case Format::Csv:
        return QStringLiteral("csv");
    }
    return {};
}

QString fileSuffix(Format format)
{
    return format == Format::Candump ? QStringLiteral("log") : formatName(format);
}

bool writable(const capture::FrameRecord &record, bool extended)
{
    return record.length <= 8 && record.identifier <= (extended ? 0x1FFFFFFFu : 0x7FFu);
}

QByteArray header(Format format, qint64 startUs, Times times)
{
    switch (format) {
    case Format::Candump:
        return {};
    case Format::Asc: {
        const QByteArray date = ascDate(startUs);
        const QByteArray comment =
            times == Times::Poll
                ? "// the times are poll times: each frame is written at the poll that found it "
                  "received again, with its latest data\n"
                : "// the times are those of the recording this file was converted from\n";
        return "date " + date + "\nbase hex  timestamps absolute\n" + comment +
               "no internal events logged\nBegin Triggerblock " + date + '\n';
    }
    case Format::Csv:
        return "time,identifier,extended,rtr,length,data,count,receptions\n";
    }
    return {};
}

void appendLine(QByteArray &out, Format format, qint64 startUs, const Line &line)
{
    LineText text;
    switch (format) {
    case Format::Candump:
        appendCandump(text, line);
        break;
    case Format::Asc:
        appendAsc(text, startUs, line);
        break;
    case Format::Csv:
        appendCsv(text, line);
        break;
    }
    out.append(text.view());
}

QByteArray footer(Format format)
{
    return format == Format::Asc ? QByteArray("End TriggerBlock\n") : QByteArray();
}

} // namespace record
