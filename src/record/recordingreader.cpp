#include "recordingreader.h"

#include "text/escaped.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstring>

namespace record {

namespace {

constexpr qsizetype BufferSize = 256 * 1024;
constexpr quint32 MaxStandard = 0x7FF;
constexpr quint32 MaxExtended = 0x1FFFFFFF;
// candump writes error frames as 8 digits with this flag set.
constexpr quint64 ErrorFlag = 0x20000000;
// Flags of an ASC "CANFD" line: a CAN FD frame (else a classic frame on a CAN FD channel),
// and a remote frame.
constexpr quint64 AscFdFrame = 0x1000;
constexpr quint64 AscRemote = 0x10;
constexpr QByteArrayView CsvHeader = "time,identifier,extended,rtr,length,data,count,receptions";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArrayView trimmed(QByteArrayView s)
{
    while (!s.isEmpty() && isSpace(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isSpace(s.back()))
        s.chop(1);
    return s;
}

// The next run of non-blank characters of `rest`, which moves past it; empty at the end.
QByteArrayView nextToken(QByteArrayView &rest)
{
    qsizetype from = 0;
    while (from < rest.size() && isSpace(rest[from]))
        ++from;
    qsizetype to = from;
    while (to < rest.size() && !isSpace(rest[to]))
        ++to;
    const QByteArrayView token = rest.sliced(from, to - from);
    rest = rest.sliced(to);
    return token;
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    }
    return true;
}

bool startsNoCase(QByteArrayView s, QByteArrayView prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.first(prefix.size()), prefix);
}

bool allDigits(QByteArrayView s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isDigit);
}

// A whole token as a number in base 16 or 10, at most `max`.
std::optional<quint64> number(QByteArrayView text, int base, quint64 max)
{
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    quint64 v = 0;
    for (const char c : text) {
        const int d = digitValue(c);
        if (d < 0 || d >= base)
            return std::nullopt;
        v = v * quint64(base) + quint64(d);
    }
    if (v > max)
        return std::nullopt;
    return v;
}

// "1678840579.438060" or "0.001234": seconds with any number of decimals, in microseconds.
std::optional<qint64> seconds(QByteArrayView text)
{
    const qsizetype dot = text.indexOf('.');
    const QByteArrayView whole = dot < 0 ? text : text.first(dot);
    const QByteArrayView fraction = dot < 0 ? QByteArrayView() : text.sliced(dot + 1);
    if (whole.isEmpty() || whole.size() > 12 || (dot >= 0 && fraction.isEmpty()))
        return std::nullopt;
    qint64 us = 0;
    for (const char c : whole) {
        if (!isDigit(c))
            return std::nullopt;
        us = us * 10 + (c - '0');
    }
    qint64 micro = 0;
    for (qsizetype i = 0; i < fraction.size(); ++i) {
        if (!isDigit(fraction[i]))
            return std::nullopt;
        if (i < 6)
            micro = micro * 10 + (fraction[i] - '0');
    }
    for (qsizetype i = fraction.size(); i < 6; ++i)
        micro *= 10;
    return us * 1000000 + micro;
}

QString quoted(QByteArrayView text)
{
    constexpr qsizetype Shown = 40;
    QString q =
        u'\'' + text::escapedControls(QString::fromUtf8(text.first(std::min(text.size(), Shown))));
    if (text.size() > Shown)
        q += QStringLiteral("...");
    return q + u'\'';
}

QString secondsText(qint64 us)
{
    return QStringLiteral("%1.%2").arg(us / 1000000).arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

bool isDirection(QByteArrayView s)
{
    return equalsNoCase(s, "Rx") || equalsNoCase(s, "Tx") || equalsNoCase(s, "TxRq");
}

QByteArrayView withoutX(QByteArrayView id)
{
    if (!id.isEmpty() && (id.back() == 'x' || id.back() == 'X'))
        id.chop(1);
    return id;
}

// The time an ASC "date" or "Begin Triggerblock" line names, in local time:
// "Wed Dec 16 10:20:30.123 am 2026", "Wed Dec 16 10:20:30 2026", German month names too.
std::optional<qint64> ascDate(QByteArrayView text)
{
    static constexpr std::array<const char *, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    static constexpr std::array<std::pair<const char *, int>, 4> german{
        {{"m\xC3\xA4r", 3}, {"mai", 5}, {"okt", 10}, {"dez", 12}}};
    QByteArrayView rest = text;
    nextToken(rest); // the day of the week
    const QByteArrayView monthText = nextToken(rest);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (equalsNoCase(monthText, months[size_t(i)]))
            month = i + 1;
    }
    for (const auto &[name, value] : german) {
        if (equalsNoCase(monthText, name))
            month = value;
    }
    const auto day = number(nextToken(rest), 10, 31);
    const QByteArrayView clock = nextToken(rest);
    QByteArrayView next = nextToken(rest);
    int hourShift = -1; // -1: a 24-hour clock
    if (equalsNoCase(next, "am") || equalsNoCase(next, "pm")) {
        hourShift = equalsNoCase(next, "pm") ? 12 : 0;
        next = nextToken(rest);
    }
    const auto year = number(next, 10, 9999);
    if (month == 0 || !day || !year || clock.size() < 8 || clock[2] != ':' || clock[5] != ':')
        return std::nullopt;
    const auto hour = number(clock.first(2), 10, 23);
    const auto minute = number(clock.sliced(3, 2), 10, 59);
    const auto second = number(clock.sliced(6, 2), 10, 60);
    if (!hour || !minute || !second)
        return std::nullopt;
    qint64 micro = 0;
    if (clock.size() > 8) {
        if (clock[8] != '.')
            return std::nullopt;
        const auto fraction = seconds(QByteArray("0") + clock.sliced(8).toByteArray());
        if (!fraction)
            return std::nullopt;
        micro = *fraction;
    }
    int h = int(*hour);
    if (hourShift >= 0) {
        if (h < 1 || h > 12)
            return std::nullopt;
        h = h % 12 + hourShift;
    }
    const QDateTime t(QDate(int(*year), month, int(*day)), QTime(h, int(*minute), int(*second)));
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch() * 1000 + micro;
}

} // namespace

RecordingReader::Parsed RecordingReader::fail(const QString &what, bool ofLine)
{
    m_error = ofLine ? QStringLiteral("%1:%2: %3").arg(m_path).arg(m_line).arg(what)
                     : QStringLiteral("%1: %2").arg(m_path, what);
    return Parsed::Error;
}

bool RecordingReader::open(const QString &path)
{
    m_path = path;
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot open: %1").arg(m_file.errorString()), false);
        return false;
    }
    m_buffer.resize(size_t(BufferSize));
    return detectFormat() && rewind();
}

bool RecordingReader::rewind()
{
    if (!m_file.seek(0)) {
        fail(QStringLiteral("cannot read: %1").arg(m_file.errorString()), false);
        return false;
    }
    m_begin = m_end = 0;
    m_eof = false;
    m_line = 0;
    m_decimal = m_relative = false;
    m_ascStartUs = m_lastStampUs = 0;
    m_heldLine = false;
    m_latestUs.reset();
    m_firstFrame = true;
    m_pollTimes = m_format == Format::Csv;
    m_skippedFd = m_skippedError = 0;
    return true;
}

bool RecordingReader::skipToTail(qint64 bytes)
{
    if (!m_file.isOpen() || (m_format == Format::Asc && m_relative))
        return false;
    // Where the lines still held in the buffer begin.
    const qint64 read = m_file.pos() - (m_end - m_begin);
    const qint64 tail = m_file.size() - bytes;
    if (tail <= read)
        return true;
    // From the byte before the tail: the line it ends, whole or cut (empty where the tail
    // begins a line), goes.
    if (!m_file.seek(tail - 1))
        return false;
    m_begin = m_end = 0;
    m_eof = false;
    m_heldLine = false;
    QByteArrayView cut;
    return readLine(cut) != LineRead::Error;
}

RecordingReader::LineRead RecordingReader::readLine(QByteArrayView &line)
{
    for (;;) {
        const char *from = m_buffer.data() + m_begin;
        const qsizetype held = m_end - m_begin;
        if (const void *newline = std::memchr(from, '\n', size_t(held))) {
            const qsizetype length = static_cast<const char *>(newline) - from;
            line = QByteArrayView(from, length);
            m_begin += length + 1;
            break;
        }
        if (m_eof || held >= MaxLineLength) {
            if (held == 0)
                return LineRead::End;
            line = QByteArrayView(from, held); // the last line, without a line end
            m_begin = m_end;
            break;
        }
        std::memmove(m_buffer.data(), from, size_t(held));
        m_begin = 0;
        m_end = held;
        const qint64 got = m_file.read(m_buffer.data() + m_end, BufferSize - m_end);
        if (got < 0) {
            fail(QStringLiteral("cannot read: %1").arg(m_file.errorString()), false);
            return LineRead::Error;
        }
        if (got == 0)
            m_eof = true;
        m_end += got;
    }
    ++m_line;
    if (m_line == 1 && line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3); // a UTF-8 byte-order mark
    if (line.size() >= MaxLineLength) {
        fail(QStringLiteral("expected a line of at most %1 characters").arg(MaxLineLength - 1));
        return LineRead::Error;
    }
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !isSpace(c)) || byte == 0x7F) {
            fail(QStringLiteral("expected text, got the control byte 0x%1")
                     .arg(byte, 2, 16, QLatin1Char('0')));
            return LineRead::Error;
        }
    }
    return LineRead::Line;
}

bool RecordingReader::detectFormat()
{
    QByteArrayView line;
    for (;;) {
        switch (readLine(line)) {
        case LineRead::Error:
            return false;
        case LineRead::End:
            m_format = Format::Candump; // nothing but blank lines: no frames
            return true;
        case LineRead::Line:
            break;
        }
        line = trimmed(line);
        if (line.isEmpty())
            continue;
        if (line.front() == '(') {
            m_format = Format::Candump;
            return true;
        }
        if (line.startsWith(CsvHeader)) {
            m_format = Format::Csv;
            return true;
        }
        if (isDigit(line.front()) || line.startsWith("//") || startsNoCase(line, "date ") ||
            startsNoCase(line, "base ") || startsNoCase(line, "begin triggerblock") ||
            startsNoCase(line, "internal events logged") ||
            startsNoCase(line, "no internal events logged")) {
            m_format = Format::Asc;
            return true;
        }
        fail(QStringLiteral("expected a candump line '(seconds) interface ID#data', an ASC "
                            "trace or this tool's CSV header '%1', got %2")
                 .arg(QString::fromLatin1(CsvHeader.toByteArray()), quoted(line)));
        return false;
    }
}

RecordingReader::Status RecordingReader::next(RecordedFrame &frame)
{
    if (!m_file.isOpen())
        return Status::Error;
    QByteArrayView line;
    for (;;) {
        if (m_heldLine) {
            m_heldLine = false;
            line = m_held;
        } else {
            switch (readLine(line)) {
            case LineRead::End:
                return Status::End;
            case LineRead::Error:
                return Status::Error;
            case LineRead::Line:
                break;
            }
        }
        frame = RecordedFrame{};
        Parsed parsed = Parsed::Skip;
        switch (m_format) {
        case Format::Candump:
            parsed = parseCandump(line, frame);
            break;
        case Format::Asc:
            parsed = parseAsc(line, frame);
            break;
        case Format::Csv:
            parsed = parseCsv(line, frame);
            break;
        }
        if (parsed == Parsed::Error)
            return Status::Error;
        if (parsed == Parsed::Skip)
            continue;
        if (m_format == Format::Asc) {
            // This tool writes how many receptions a frame stands for on the line after it.
            QByteArrayView after;
            switch (readLine(after)) {
            case LineRead::Error:
                return Status::Error;
            case LineRead::End:
                break;
            case LineRead::Line:
                if (!ascReceptions(after, frame)) {
                    m_held = after.toByteArray();
                    m_heldLine = true;
                } else if (m_firstFrame) {
                    m_pollTimes = true;
                }
                break;
            }
        }
        m_firstFrame = false;
        return Status::Frame;
    }
}

bool RecordingReader::ascReceptions(QByteArrayView line, RecordedFrame &frame)
{
    line = trimmed(line);
    if (!line.startsWith("// receptions "))
        return false;
    const QByteArrayView value = trimmed(line.sliced(14));
    if (value == "unknown") {
        frame.receptions.reset();
        return true;
    }
    const auto n = number(value, 10, 0xFFFFFFFF);
    if (!n)
        return false;
    frame.receptions = quint32(*n);
    return true;
}

RecordingReader::Parsed RecordingReader::stamp(qint64 timeUs, RecordedFrame &frame)
{
    if (!m_latestUs)
        m_latestUs = timeUs;
    if (timeUs + MaxStepBackUs < *m_latestUs)
        return fail(QStringLiteral("expected times in order (at most 1 s back), got %1 after %2")
                        .arg(secondsText(timeUs), secondsText(*m_latestUs)));
    m_latestUs = std::max(*m_latestUs, timeUs);
    frame.timeUs = *m_latestUs;
    return Parsed::Frame;
}

// (1678840579.438060) can0 29E#00000000000000A0
// (1678840579.438060) can0 123#R  123#R4  12345678#1122 R  123##1AABB (CAN FD)
RecordingReader::Parsed RecordingReader::parseCandump(QByteArrayView line, RecordedFrame &frame)
{
    line = trimmed(line);
    if (line.isEmpty() || line.front() == '#')
        return Parsed::Skip;
    const qsizetype close = line.indexOf(')');
    if (line.front() != '(' || close < 0)
        return fail(
            QStringLiteral("expected '(seconds) interface ID#data', got %1").arg(quoted(line)));
    const auto time = seconds(line.sliced(1, close - 1));
    if (!time)
        return fail(QStringLiteral("expected a time in seconds within '( )', got %1")
                        .arg(quoted(line.first(close + 1))));
    QByteArrayView rest = line.sliced(close + 1);
    const QByteArrayView interface = nextToken(rest);
    const QByteArrayView text = nextToken(rest);
    const QByteArrayView direction = nextToken(rest); // python-can and newer candump: R or T
    if (interface.isEmpty() || text.isEmpty())
        return fail(QStringLiteral("expected an interface and a frame after the time"));
    if (!nextToken(rest).isEmpty() ||
        !(direction.isEmpty() || equalsNoCase(direction, "R") || equalsNoCase(direction, "T")))
        return fail(
            QStringLiteral("expected the end of the line after the frame %1").arg(quoted(text)));

    const qsizetype hash = text.indexOf('#');
    if (hash < 0)
        return fail(QStringLiteral("expected ID#data, got %1").arg(quoted(text)));
    const QByteArrayView idText = text.first(hash);
    const auto id = number(idText, 16, 0xFFFFFFFF);
    if (!id || (idText.size() != 3 && idText.size() != 8))
        return fail(QStringLiteral("expected an identifier of 3 hex digits (11-bit) or 8 (29-bit), "
                                   "got %1")
                        .arg(quoted(idText)));
    QByteArrayView payload = text.sliced(hash + 1);
    const bool fd = payload.startsWith('#');
    frame.extended = idText.size() == 8;
    if (!frame.extended && *id > MaxStandard)
        return fail(QStringLiteral("expected an 11-bit identifier (000 to 7FF), got %1")
                        .arg(quoted(idText)));
    if (frame.extended && (*id & ErrorFlag) && *id < 2 * ErrorFlag && !fd) {
        ++m_skippedError;
        return Parsed::Skip;
    }
    if (frame.extended && *id > MaxExtended)
        return fail(QStringLiteral("expected a 29-bit identifier (00000000 to 1FFFFFFF), got %1")
                        .arg(quoted(idText)));
    frame.identifier = quint32(*id);
    if (fd) {
        ++m_skippedFd; // a CAN FD frame, which a classic CAN adapter never receives
        return Parsed::Skip;
    }
    if (payload.startsWith('R') || payload.startsWith('r')) {
        frame.rtr = 1;
        payload = payload.sliced(1);
        if (!payload.isEmpty() && isDigit(payload.front())) {
            frame.length = quint8(payload.front() - '0');
            payload = payload.sliced(1);
            if (frame.length > 8)
                return fail(QStringLiteral("expected a length of 0 to 8 in %1").arg(quoted(text)));
        }
        if (!payload.isEmpty() && !(payload.size() == 2 && payload[0] == '_'))
            return fail(QStringLiteral("expected R and a length for a remote frame, got %1")
                            .arg(quoted(text)));
    } else {
        int bytes = 0;
        for (qsizetype i = 0; i < payload.size();) {
            if (payload[i] == '.') {
                ++i;
                continue;
            }
            if (payload[i] == '_' && i + 2 == payload.size() && bytes == 8)
                break; // the DLC of an 8-byte frame
            if (i + 1 >= payload.size() || digitValue(payload[i]) < 0 ||
                digitValue(payload[i + 1]) < 0)
                return fail(QStringLiteral("expected data as pairs of hex digits, got %1")
                                .arg(quoted(text)));
            if (bytes >= 8)
                return fail(
                    QStringLiteral("expected at most 8 data bytes, got more in %1 (a CAN FD "
                                   "frame is written ID##...)")
                        .arg(quoted(text)));
            frame.data[size_t(bytes++)] =
                quint8(digitValue(payload[i]) * 16 + digitValue(payload[i + 1]));
            i += 2;
        }
        frame.length = quint8(bytes);
    }
    return stamp(*time, frame);
}

//    0.001234 1  123             Rx   d 8 11 22 33 44 55 66 77 88
//    0.002000 1  18DAF110x       Tx   d 2 01 02  Length = 228000 BitCount = 117
//    0.003000 1  7DFx            Rx   r 8
RecordingReader::Parsed RecordingReader::parseAsc(QByteArrayView line, RecordedFrame &frame)
{
    line = trimmed(line);
    if (line.isEmpty() || line.startsWith("//"))
        return Parsed::Skip;
    QByteArrayView rest = line;
    const QByteArrayView first = nextToken(rest);
    if (equalsNoCase(first, "base")) {
        const QByteArrayView base = nextToken(rest);
        if (!equalsNoCase(base, "hex") && !equalsNoCase(base, "dec"))
            return fail(
                QStringLiteral("expected 'base hex' or 'base dec', got %1").arg(quoted(line)));
        m_decimal = equalsNoCase(base, "dec");
        if (equalsNoCase(nextToken(rest), "timestamps"))
            m_relative = equalsNoCase(nextToken(rest), "relative");
        return Parsed::Skip;
    }
    if (equalsNoCase(first, "date")) {
        if (const auto start = ascDate(rest))
            m_ascStartUs = *start;
        return Parsed::Skip;
    }
    if (equalsNoCase(first, "begin") && equalsNoCase(nextToken(rest), "triggerblock")) {
        if (const auto start = ascDate(rest))
            m_ascStartUs = *start;
        return Parsed::Skip;
    }
    if (!isDigit(first.front()))
        return Parsed::Skip; // End TriggerBlock and other lines that are not events

    const auto stamped = seconds(first);
    if (!stamped)
        return fail(QStringLiteral("expected a time in seconds, got %1").arg(quoted(first)));
    const qint64 time = m_relative ? m_lastStampUs + *stamped : *stamped;
    m_lastStampUs = time;

    const QByteArrayView channel = nextToken(rest);
    if (channel.isEmpty())
        return fail(QStringLiteral("expected a channel after the time"));
    if (equalsNoCase(channel, "CANFD")) {
        frame.timeUs = time;
        return parseAscFd(rest, frame);
    }
    if (!allDigits(channel))
        return Parsed::Skip; // "Start of measurement", "CAN 1 Status:..." and the like
    const QByteArrayView idText = nextToken(rest);
    if (idText.isEmpty())
        return fail(QStringLiteral("expected an identifier after the channel"));
    if (equalsNoCase(idText, "ErrorFrame")) {
        ++m_skippedError;
        return Parsed::Skip;
    }
    const QByteArrayView direction = nextToken(rest);
    if (!isDirection(direction)) {
        if (!number(withoutX(idText), m_decimal ? 10 : 16, 0xFFFFFFFF))
            return Parsed::Skip; // an event of the channel other than a frame ("Statistic: ...")
        return fail(QStringLiteral("expected Rx or Tx after the identifier, got %1")
                        .arg(quoted(direction)));
    }
    if (parseAscIdentifier(idText, frame) == Parsed::Error)
        return Parsed::Error;

    const int base = m_decimal ? 10 : 16;
    const QByteArrayView kind = nextToken(rest);
    const QByteArrayView lengthText = nextToken(rest);
    const auto length = number(lengthText, base, 0xFF);
    if (equalsNoCase(kind, "r")) {
        frame.rtr = 1;
        if (length && *length > 8)
            return fail(
                QStringLiteral("expected a length of 0 to 8, got %1").arg(quoted(lengthText)));
        frame.length = length ? quint8(*length) : 0;
    } else if (equalsNoCase(kind, "d")) {
        if (!length || *length > 8)
            return fail(QStringLiteral("expected a data length of 0 to 8 after 'd', got %1")
                            .arg(quoted(lengthText)));
        frame.length = quint8(*length);
        for (int i = 0; i < frame.length; ++i) {
            const QByteArrayView byteText = nextToken(rest);
            const auto byte = number(byteText, base, 0xFF);
            if (!byte)
                return fail(
                    byteText.isEmpty()
                        ? QStringLiteral("expected %1 data bytes, got %2").arg(frame.length).arg(i)
                        : QStringLiteral("expected a data byte, got %1").arg(quoted(byteText)));
            frame.data[size_t(i)] = quint8(*byte);
        }
    } else {
        return fail(
            QStringLiteral("expected 'd' (data) or 'r' (remote) after the direction, got %1")
                .arg(quoted(kind)));
    }
    if (equalsNoCase(direction, "TxRq"))
        return Parsed::Skip; // a request to send, not a frame on the bus
    return stamp(m_ascStartUs + time, frame);
}

RecordingReader::Parsed RecordingReader::parseAscIdentifier(QByteArrayView text,
                                                            RecordedFrame &frame)
{
    frame.extended = text.size() != withoutX(text).size();
    text = withoutX(text);
    const auto id = number(text, m_decimal ? 10 : 16, 0xFFFFFFFF);
    if (!id)
        return fail(QStringLiteral("expected a %1 identifier, got %2")
                        .arg(m_decimal ? QStringLiteral("decimal") : QStringLiteral("hexadecimal"),
                             quoted(text)));
    if (*id > (frame.extended ? MaxExtended : MaxStandard))
        return fail(frame.extended
                        ? QStringLiteral("expected a 29-bit identifier (up to 1FFFFFFFx), got %1x")
                              .arg(text::escapedControls(QString::fromLatin1(text.toByteArray())))
                        : QStringLiteral("expected an 11-bit identifier (up to 7FF), got %1")
                              .arg(text::escapedControls(QString::fromLatin1(text.toByteArray()))));
    frame.identifier = quint32(*id);
    return Parsed::Frame;
}

// <channel> <direction> <identifier> [<name>] <BRS> <ESI> <DLC> <data length> <data...>
// <duration> <bit count> <flags> ...: a CAN FD frame, passed over, or (flags without the FD
// bit) a classic data or remote frame on a CAN FD channel.
RecordingReader::Parsed RecordingReader::parseAscFd(QByteArrayView rest, RecordedFrame &frame)
{
    const qint64 time = frame.timeUs;
    const auto passOver = [this] {
        ++m_skippedFd;
        return Parsed::Skip;
    };
    const QByteArrayView channel = nextToken(rest);
    const QByteArrayView direction = nextToken(rest);
    const QByteArrayView idText = nextToken(rest);
    QByteArrayView brs = nextToken(rest);
    if (!allDigits(brs))
        brs = nextToken(rest); // after a symbolic name
    const QByteArrayView esi = nextToken(rest);
    const auto dlc = number(nextToken(rest), 16, 15);
    const auto dataLength = number(nextToken(rest), 10, 64);
    if (!allDigits(channel) || !isDirection(direction) || !allDigits(brs) || !allDigits(esi) ||
        !dlc || !dataLength)
        return passOver();
    for (quint64 i = 0; i < *dataLength; ++i) {
        const auto byte = number(nextToken(rest), m_decimal ? 10 : 16, 0xFF);
        if (!byte)
            return passOver();
        if (i < 8)
            frame.data[size_t(i)] = quint8(*byte);
    }
    nextToken(rest); // duration
    nextToken(rest); // bit count
    const auto flags = number(nextToken(rest), 16, 0xFFFFFFFF);
    if (!flags || (*flags & AscFdFrame))
        return passOver();
    if (parseAscIdentifier(idText, frame) == Parsed::Error)
        return Parsed::Error;
    frame.rtr = (*flags & AscRemote) ? 1 : 0;
    const quint64 length = frame.rtr ? *dlc : *dataLength;
    if (length > 8)
        return fail(QStringLiteral("expected a length of 0 to 8 in a classic CAN frame, got %1")
                        .arg(length));
    frame.length = quint8(length);
    if (frame.rtr)
        frame.data = {};
    if (equalsNoCase(direction, "TxRq"))
        return Parsed::Skip;
    return stamp(m_ascStartUs + time, frame);
}

// time,identifier,extended,rtr,length,data,count,receptions[,more columns]
// 1765880430.123456,123,0,00,2,11 22,17,3
RecordingReader::Parsed RecordingReader::parseCsv(QByteArrayView line, RecordedFrame &frame)
{
    line = trimmed(line);
    if (line.isEmpty() || line.startsWith(CsvHeader))
        return Parsed::Skip;
    std::array<QByteArrayView, 8> fields;
    QByteArrayView rest = line;
    for (size_t i = 0; i < fields.size(); ++i) {
        const qsizetype comma = rest.indexOf(',');
        if (comma < 0 && i + 1 < fields.size())
            return fail(QStringLiteral("expected %1 fields (%2), got %3")
                            .arg(fields.size())
                            .arg(QString::fromLatin1(CsvHeader.toByteArray()), quoted(line)));
        fields[i] = comma < 0 ? rest : rest.first(comma);
        rest = comma < 0 ? QByteArrayView() : rest.sliced(comma + 1);
    }
    const auto time = seconds(fields[0]);
    if (!time)
        return fail(QStringLiteral("expected a time in seconds, got %1").arg(quoted(fields[0])));
    if (fields[2] != "0" && fields[2] != "1")
        return fail(QStringLiteral("expected extended 0 or 1, got %1").arg(quoted(fields[2])));
    frame.extended = fields[2] == "1";
    const auto id = number(fields[1], 16, frame.extended ? MaxExtended : MaxStandard);
    if (!id)
        return fail(QStringLiteral("expected a hexadecimal identifier up to %1, got %2")
                        .arg(frame.extended ? QStringLiteral("1FFFFFFF") : QStringLiteral("7FF"),
                             quoted(fields[1])));
    frame.identifier = quint32(*id);
    const auto rtr = number(fields[3], 16, 0xFF);
    if (!rtr)
        return fail(QStringLiteral("expected the RTR byte in hex, got %1").arg(quoted(fields[3])));
    frame.rtr = quint8(*rtr);
    const auto length = number(fields[4], 10, 8);
    if (!length)
        return fail(QStringLiteral("expected a length of 0 to 8, got %1").arg(quoted(fields[4])));
    frame.length = quint8(*length);
    QByteArrayView data = fields[5];
    int bytes = 0;
    for (QByteArrayView byteText = nextToken(data); !byteText.isEmpty();
         byteText = nextToken(data)) {
        const auto byte = number(byteText, 16, 0xFF);
        if (!byte || bytes >= 8)
            return fail(
                QStringLiteral("expected data as hex pairs, got %1").arg(quoted(fields[5])));
        frame.data[size_t(bytes++)] = quint8(*byte);
    }
    if (frame.rtr == 0 && bytes != frame.length)
        return fail(QStringLiteral("expected %1 data bytes, got %2").arg(frame.length).arg(bytes));
    if (frame.rtr != 0 && bytes != 0)
        return fail(
            QStringLiteral("expected no data for a remote frame, got %1").arg(quoted(fields[5])));
    const auto count = number(fields[6], 10, 0xFFFF);
    if (!count)
        return fail(
            QStringLiteral("expected a count of 0 to 65535, got %1").arg(quoted(fields[6])));
    frame.count = quint16(*count);
    if (fields[7].isEmpty()) {
        frame.receptions.reset();
    } else {
        const auto receptions = number(fields[7], 10, 0xFFFFFFFF);
        if (!receptions)
            return fail(QStringLiteral("expected a number of receptions or nothing, got %1")
                            .arg(quoted(fields[7])));
        frame.receptions = quint32(*receptions);
    }
    return stamp(*time, frame);
}

bool RecordingPolls::open(const QString &path)
{
    m_pending.reset();
    m_ended = false;
    m_firstUs.reset();
    m_standard.clear();
    m_extended.clear();
    m_frames = m_polls = m_framesLeftOut = 0;
    return m_reader.open(path);
}

void RecordingPolls::receive(const RecordedFrame &frame, QList<LeftOut> &received)
{
    ++m_frames;
    Table &table = frame.extended ? m_extended : m_standard;
    const size_t limit = size_t(frame.extended ? ExtendedLimit : StandardLimit);
    received.append({frame.identifier, frame.extended});
    auto it = table.find(frame.identifier);
    if (it == table.end()) {
        if (table.size() >= limit) {
            const auto highest = std::prev(table.end());
            if (frame.identifier > highest->first)
                return;
            table.erase(highest);
        }
        capture::FrameRecord fresh;
        fresh.identifier = frame.identifier;
        it = table.emplace(frame.identifier, fresh).first;
    }
    capture::FrameRecord &r = it->second;
    r.rtr = frame.rtr;
    r.length = frame.length;
    r.data = frame.data;
    if (frame.count)
        r.count = *frame.count;
    else if (!frame.receptions)
        r.count = 0xFFFF;
    else
        r.count = quint16(std::min<quint64>(quint64(r.count) + *frame.receptions, 0xFFFF));
}

RecordingReader::Status RecordingPolls::next(RecordingPoll &poll)
{
    using Status = RecordingReader::Status;
    poll = RecordingPoll{};
    if (!m_pending) {
        if (m_ended)
            return Status::End;
        RecordedFrame frame;
        const Status status = m_reader.next(frame);
        if (status != Status::Frame) {
            m_ended = status == Status::End;
            return status;
        }
        m_pending = frame;
    }
    if (!m_firstUs)
        m_firstUs = m_pending->timeUs;
    if (m_reader.pollTimes()) {
        poll.timeUs = m_pending->timeUs;
    } else {
        const qint64 since = m_pending->timeUs - *m_firstUs;
        poll.timeUs = *m_firstUs + (since + PollUs - 1) / PollUs * PollUs;
    }
    QList<LeftOut> received;
    while (m_pending && m_pending->timeUs <= poll.timeUs) {
        receive(*m_pending, received);
        ++poll.frames;
        RecordedFrame frame;
        const Status status = m_reader.next(frame);
        if (status == Status::Error)
            return status;
        if (status == Status::End) {
            m_pending.reset();
            m_ended = true;
        } else {
            m_pending = frame;
        }
    }
    ++m_polls;
    m_lastPollUs = poll.timeUs;
    poll.standard.reserve(qsizetype(m_standard.size()));
    for (const auto &[id, record] : m_standard)
        poll.standard.append(record);
    poll.extended.reserve(qsizetype(m_extended.size()));
    for (const auto &[id, record] : m_extended)
        poll.extended.append(record);
    for (const LeftOut &frame : received) {
        const Table &table = frame.extended ? m_extended : m_standard;
        if (table.count(frame.identifier))
            continue;
        ++m_framesLeftOut;
        const bool listed =
            std::any_of(poll.leftOut.cbegin(), poll.leftOut.cend(), [&](const LeftOut &o) {
                return o.identifier == frame.identifier && o.extended == frame.extended;
            });
        if (!listed)
            poll.leftOut.append(frame);
    }
    std::sort(poll.leftOut.begin(), poll.leftOut.end(), [](const LeftOut &a, const LeftOut &b) {
        return std::pair(a.extended, a.identifier) < std::pair(b.extended, b.identifier);
    });
    return Status::Frame;
}

} // namespace record
