/*
 * Turns a recorded text trace into classic CAN frames, handed out one at a time. open() reads
 * lines until one tells the format and then rewinds, so the lines used for detection are parsed
 * again as part of the trace. From then on next() takes lines from readLine() and gives them to
 * the parser of that format, which passes the line over, fails, or ends in stamp(), where file
 * times become offsets that never go down. Lines and tokens are views into one shared buffer and
 * hold only until the next readLine(). checkTrace() drives all of this once over a whole file.
 */
#include "trace.h"

#include "digits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace va {

namespace {

// Must not be smaller than kMaxLineLength: readLine() refills while it holds less than that, and a
// full buffer without a line end would ask for zero bytes and take the result for the end of the
// file.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
// candump writes error frames as 8 digits with this flag set.
constexpr std::uint64_t kErrorFlag = 0x20000000;
// Flags of an ASC "CANFD" line: a CAN FD frame (else a classic frame on a CAN FD channel), and
// a remote frame.
constexpr std::uint64_t kAscFdFrame = 0x1000;
constexpr std::uint64_t kAscRemote = 0x10;

// '\n' is absent because readLine() has already cut the line there. '\r' counts as blank, so the
// rest of a CRLF line end disappears in trimmed(). readLine() also uses this list to tell which
// control characters a text file may hold.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The next run of non-blank characters of `rest`, which moves past it; empty at the end.
std::string_view nextToken(std::string_view &rest)
{
    std::size_t from = 0;
    while (from < rest.size() && isSpace(rest[from])) {
        ++from;
    }
    std::size_t to = from;
    while (to < rest.size() && !isSpace(rest[to])) {
        ++to;
    }
    const std::string_view token = rest.substr(from, to - from);
    rest.remove_prefix(to);
    return token;
}

bool allDigits(std::string_view s)
{
    // std::all_of is true for an empty range, so a missing token has to be refused separately.
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Setting bit 0x20 folds ASCII letters: 'R' (0x52) and 'r' (0x72) both give 0x72. The sizes
    // are compared first because std::equal takes the length from `a` alone and would read past a
    // shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

bool startsNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// A whole token as a number in base 16 or 10, at most `max`.
std::optional<std::uint64_t> number(std::string_view text, int base, std::uint64_t max)
{
    // Sixteen hex digits already fill 64 bits. Longer tokens are refused even when the extra
    // digits are leading zeros.
    if (text.size() > 16) {
        return std::nullopt;
    }
    return digitsValue(text, base, max);
}

// "1678840579.438060" or "0.001234": seconds, with any number of decimals; in microseconds.
std::optional<std::uint64_t> seconds(std::string_view text)
{
    const std::size_t dot = text.find('.');
    // Without a dot, `dot` is npos and this takes the whole text.
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Both sides of a dot need a digit, so ".5" and "5." are refused. Twelve digits of seconds
    // times 1,000,000 stay below 10^18, which fits in 64 bits.
    if (whole.empty() || whole.size() > 12 || (dot != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    std::uint64_t us = 0;
    for (const char c : whole) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        us = us * 10 + static_cast<unsigned>(c - '0');
    }
    std::uint64_t micro = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (!isDigit(fraction[i])) {
            return std::nullopt;
        }
        // Digits after the sixth are still checked but then dropped, not rounded: "0.0012349"
        // gives 1234.
        if (i < 6) {
            micro = micro * 10 + static_cast<unsigned>(fraction[i] - '0');
        }
    }
    // Scales a short fraction up to microseconds: "0.5" leaves the loop above as 5 and becomes
    // 500000 here.
    for (std::size_t i = fraction.size(); i < 6; ++i) {
        micro *= 10;
    }
    return us * 1'000'000 + micro;
}

// An ASC identifier without the "x" that marks a 29-bit one.
std::string_view withoutX(std::string_view id)
{
    if (!id.empty() && (id.back() == 'x' || id.back() == 'X')) {
        id.remove_suffix(1);
    }
    return id;
}

bool isDirection(std::string_view s)
{
    return equalsNoCase(s, "Rx") || equalsNoCase(s, "Tx") || equalsNoCase(s, "TxRq");
}

std::string secondsText(std::uint64_t us)
{
    char text[32];
    // The remainder is padded to six digits, so 1000020 reads "1.000020" and not "1.20". The
    // largest 64-bit value needs 21 characters, well within the array.
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return text;
}

std::string quoted(std::string_view text)
{
    // A line can run to thousands of characters, so messages show only its start.
    constexpr std::size_t kShown = 40;
    std::string q = "'";
    q += text.substr(0, kShown);
    if (text.size() > kShown) {
        q += "...";
    }
    return q + "'";
}

} // namespace

TraceReader::~TraceReader()
{
    if (file_) {
        std::fclose(file_);
    }
}

bool TraceReader::open(const std::string &path)
{
    // The reader can be opened again; the old handle has to go before file_ is overwritten. If the
    // new open fails, file_ is null, and next() then returns Error.
    if (file_) {
        std::fclose(file_);
    }
    // Binary mode hands over the bytes unchanged; the parsers deal with '\r' themselves.
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        fail(std::string("cannot open: ") + std::strerror(errno), false);
        return false;
    }
    buffer_.resize(kBufferSize);
    // Has to come before detectFormat(), which would otherwise start with bytes left over from an
    // earlier file.
    resetState();
    // Detection consumes lines, possibly the first frame among them, so the reader goes back to
    // the start before next() is called.
    return detectFormat() && rewind();
}

bool TraceReader::rewind()
{
    if (!file_ || std::fseek(file_, 0, SEEK_SET) != 0) {
        fail(std::string("cannot read: ") + std::strerror(errno), false);
        return false;
    }
    resetState();
    return true;
}

// Leaves format_ alone, because rewind() comes after detection and next() depends on its result.
// The number base and the time mode are cleared, since the header line that sets them will be read
// again.
void TraceReader::resetState()
{
    begin_ = end_ = 0;
    eof_ = false;
    line_ = 0;
    decimal_ = false;
    relativeTimes_ = false;
    lastStampUs_ = 0;
    firstUs_.reset();
    latestUs_ = 0;
    skippedFd_ = 0;
    skippedErrorFrames_ = 0;
}

// Returns Parsed::Error so that a parser can store the message and leave in one statement. Callers
// with another return type ignore the value. With `ofLine` false the line number is 0, meaning the
// whole file.
TraceReader::Parsed TraceReader::fail(std::string message, bool ofLine)
{
    error_ = std::move(message);
    errorLine_ = ofLine ? line_ : 0;
    return Parsed::Error;
}

// Looks for a line end in the bytes held and, if there is none, moves the unfinished line to the
// front of the buffer, reads more and looks again. That move overwrites the buffer, so a returned
// view must not be kept past the next call.
TraceReader::LineRead TraceReader::readLine(std::string_view &line)
{
    for (;;) {
        const char *from = buffer_.data() + begin_;
        const std::size_t held = end_ - begin_;
        if (const void *newline = std::memchr(from, '\n', held)) {
            const auto length = static_cast<std::size_t>(static_cast<const char *>(newline) - from);
            line = {from, length};
            // The view leaves out the '\n', and begin_ steps over it.
            begin_ += length + 1;
            break;
        }
        // With kMaxLineLength bytes held and still no line end, reading on is pointless: the piece
        // is handed down as a line, and the checks below refuse it.
        if (eof_ || held >= kMaxLineLength) {
            // A file that ends in a line end has nothing left here, so it yields no extra empty
            // line.
            if (held == 0) {
                return LineRead::End;
            }
            line = {from, held}; // the last line, without a line end (or one far too long)
            begin_ = end_;
            break;
        }
        // Fewer than 4096 bytes are kept, which leaves over 61,000 free for the read. The two
        // ranges can overlap, hence memmove and not memcpy.
        std::memmove(buffer_.data(), from, held);
        begin_ = 0;
        end_ = held;
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        // Only a read of zero bytes counts as the end; a short one just goes round the loop. fread
        // gives zero for a failure too, so ferror has to tell them apart. After the end the loop
        // runs once more to hand out a last line without a line end.
        if (got == 0) {
            if (std::ferror(file_)) {
                fail(std::string("cannot read: ") + std::strerror(errno), false);
                return LineRead::Error;
            }
            eof_ = true;
        }
        end_ += got;
    }
    ++line_;
    // The mark would hide the first real character from detectFormat() and the parsers.
    if (line_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") {
        line.remove_prefix(3); // UTF-8 byte-order mark
    }
    // Comes before the length check, so a binary file is reported as such and not as an overlong
    // line. Bytes from 0x80 up pass, so names in UTF-8 do not stop the trace.
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !isSpace(c)) || byte == 0x7F) {
            char what[64];
            std::snprintf(what, sizeof what, "not a text file (control byte 0x%02X)", byte);
            fail(what);
            return LineRead::Error;
        }
    }
    // Also catches long lines whose line end was already in the buffer: 4095 bytes pass, 4096 do
    // not.
    if (line.size() >= kMaxLineLength) {
        fail("line longer than " + std::to_string(kMaxLineLength - 1) + " characters");
        return LineRead::Error;
    }
    return LineRead::Line;
}

// The first line that is not blank decides: '(' or '#' means candump, while a digit, "//" or a
// known header word means ASC. Only the start of the line is looked at; whether it is well formed
// is left to the parsers.
bool TraceReader::detectFormat()
{
    std::string_view line;
    for (;;) {
        switch (readLine(line)) {
        case LineRead::Error:
            return false;
        case LineRead::End:
            return true; // nothing but blank lines: no frames, which the caller reports
        case LineRead::Line:
            break;
        }
        line = trimmed(line);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '(' || line.front() == '#') {
            format_ = TraceFormat::CandumpLog;
            return true;
        }
        if (isDigit(line.front()) || line.substr(0, 2) == "//" || startsNoCase(line, "date ") ||
            startsNoCase(line, "base ") || startsNoCase(line, "begin triggerblock") ||
            startsNoCase(line, "internal events logged") ||
            startsNoCase(line, "no internal events logged")) {
            format_ = TraceFormat::Asc;
            return true;
        }
        fail("neither a candump log line '(seconds) interface ID#data' nor an ASC trace: " +
             quoted(line));
        return false;
    }
}

TraceReader::Status TraceReader::next(TraceFrame &frame)
{
    if (!file_) {
        return Status::Error;
    }
    std::string_view line;
    for (;;) {
        switch (readLine(line)) {
        case LineRead::End:
            return Status::End;
        case LineRead::Error:
            return Status::Error;
        case LineRead::Line:
            break;
        }
        // Parsers fill in the frame before they know whether the line counts, so each line starts
        // from a clean one. What `frame` holds after End or Error is not a frame of the trace.
        frame = TraceFrame{};
        const Parsed parsed =
            format_ == TraceFormat::CandumpLog ? parseCandump(line, frame) : parseAsc(line, frame);
        if (parsed == Parsed::Frame) {
            return Status::Frame;
        }
        if (parsed == Parsed::Error) {
            return Status::Error;
        }
    }
}

// Last step of a frame that is accepted. With a first stamp of 10.0 s, 10.5 gives offset 500000,
// and a following 10.2 is also given 500000. A 9.4 after that lies 1.1 s behind the latest and is
// an error.
TraceReader::Parsed TraceReader::stamp(std::uint64_t timeUs, TraceFrame &frame)
{
    // An optional and not a zero marks "none yet", because 0 is a valid first timestamp. Lines
    // passed over do not get here, so time zero is the first frame actually returned.
    if (!firstUs_) {
        firstUs_ = timeUs;
        latestUs_ = timeUs;
    }
    // The allowance is added on the left because latestUs_ minus one second would wrap around
    // early in a trace. Comparing with the latest time, not the previous one, keeps many small
    // steps back from adding up.
    if (timeUs + kMaxStepBackUs < latestUs_) {
        return fail("timestamp " + secondsText(timeUs) + " goes back " +
                    secondsText(latestUs_ - timeUs) + " s (at most 1 s is taken)");
    }
    latestUs_ = std::max(latestUs_, timeUs);
    frame.offsetUs = latestUs_ - *firstUs_;
    return Parsed::Frame;
}

// (1678840579.438060) can0 29E#00000000000000A0
// (1678840579.438060) can0 123#R  123#R4  12345678#1122  123##1AABB (CAN FD)
TraceReader::Parsed TraceReader::parseCandump(std::string_view line, TraceFrame &frame)
{
    line = trimmed(line);
    if (line.empty() || line.front() == '#') {
        return Parsed::Skip;
    }
    const std::size_t close = line.find(')');
    if (line.front() != '(' || close == std::string_view::npos) {
        return fail("expected '(seconds) interface ID#data', got " + quoted(line));
    }
    // The front is '(', so `close` is at least 1 and the length cannot wrap; "()" gives an empty
    // text, which seconds() refuses.
    const std::optional<std::uint64_t> time = seconds(line.substr(1, close - 1));
    if (!time) {
        return fail("bad timestamp " + quoted(line.substr(0, close + 1)));
    }
    std::string_view rest = line.substr(close + 1);
    const std::string_view interface = nextToken(rest);
    const std::string_view text = nextToken(rest);
    const std::string_view direction = nextToken(rest); // newer candump: R or T
    if (interface.empty() || text.empty()) {
        return fail("expected an interface and a frame after the timestamp");
    }
    // A fourth token, or a third that is no direction, is an error and not ignored.
    if (!nextToken(rest).empty() ||
        !(direction.empty() || equalsNoCase(direction, "R") || equalsNoCase(direction, "T"))) {
        return fail("unexpected text after the frame " + quoted(text));
    }

    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        return fail("frame " + quoted(text) + " has no '#'");
    }
    const std::string_view idText = text.substr(0, hash);
    const std::optional<std::uint64_t> id = number(idText, 16, 0xFFFFFFFF);
    // The number of digits carries meaning: "123" is an 11-bit identifier, "00000123" a 29-bit one
    // with the same value. Other lengths would be ambiguous.
    if (!id || (idText.size() != 3 && idText.size() != 8)) {
        return fail("identifier " + quoted(idText) +
                    " must be 3 hex digits (11-bit) or 8 hex digits (29-bit)");
    }
    std::string_view payload = text.substr(hash + 1);
    // The text was split at the first '#', so "123##1AABB" leaves "#1AABB" here.
    const bool fd = !payload.empty() && payload.front() == '#';

    frame.extended = idText.size() == 8;
    if (!frame.extended && *id > kMaxStandardId) {
        return fail("identifier " + std::string(idText) + " out of range (11-bit: 000 to 7FF)");
    }
    // Matches 20000000 to 3FFFFFFF. It has to come before the range check, which would turn these
    // frames into errors; 40000000 and up do fall through to that check.
    if (frame.extended && (*id & kErrorFlag) && *id < 2 * kErrorFlag && !fd) {
        ++skippedErrorFrames_;
        return Parsed::Skip;
    }
    if (frame.extended && *id > kMaxExtendedId) {
        return fail("identifier " + std::string(idText) +
                    " out of range (29-bit: 00000000 to 1FFFFFFF)");
    }
    frame.id = static_cast<std::uint32_t>(*id);

    // Data bytes as hex pairs, which may be separated by dots; then an optional "_" and the
    // DLC of an 8-byte frame (9 to F).
    std::size_t bytes = 0;
    // Counts in `bytes` every pair it reads but stores only the first `max`, so the callers can
    // check the true length without writing past frame.data.
    auto dataBytes = [&](std::string_view hex, std::size_t max) -> bool {
        for (std::size_t i = 0; i < hex.size();) {
            if (hex[i] == '.') {
                ++i;
                continue;
            }
            // Only a "_" in the last place but one, after exactly eight bytes, is taken, as in
            // "1122334455667788_B". The digit is accepted and dropped; the length stays 8.
            // Elsewhere a "_" fails as a bad hex digit.
            if (hex[i] == '_' && i + 2 == hex.size() && bytes == 8 && digitValue(hex[i + 1]) > 8) {
                break;
            }
            // The size test comes first: it refuses an odd digit at the end and keeps hex[i + 1]
            // within the text.
            if (i + 1 >= hex.size() || digitValue(hex[i]) < 0 || digitValue(hex[i + 1]) < 0) {
                return false;
            }
            if (bytes < max) {
                frame.data[bytes] =
                    static_cast<std::uint8_t>(digitValue(hex[i]) * 16 + digitValue(hex[i + 1]));
            }
            ++bytes;
            i += 2;
        }
        return true;
    };

    if (fd) {
        // ID##<flags><data>: a classic CAN adapter never receives it.
        if (payload.size() < 2 || digitValue(payload[1]) < 0 || !dataBytes(payload.substr(2), 0) ||
            bytes > 64) {
            return fail("bad CAN FD frame " + quoted(text));
        }
        ++skippedFd_;
        return Parsed::Skip;
    }
    if (!payload.empty() && (payload.front() == 'R' || payload.front() == 'r')) {
        frame.remote = true;
        payload.remove_prefix(1);
        // One digit at most: "R4" asks for 4 bytes, a plain "R" for 0. In "R12" the 2 is left over
        // and fails the check below.
        if (!payload.empty() && isDigit(payload.front())) {
            frame.len = static_cast<std::uint8_t>(payload.front() - '0');
            payload.remove_prefix(1);
            if (frame.len > 8) {
                return fail("length " + std::to_string(frame.len) + " above 8 in " + quoted(text));
            }
        }
        if (!payload.empty() &&
            !(payload.size() == 2 && payload[0] == '_' && digitValue(payload[1]) > 8)) {
            return fail("bad remote frame " + quoted(text));
        }
    } else {
        if (!dataBytes(payload, 8)) {
            return fail("data of " + quoted(text) + " are not pairs of hex digits");
        }
        // dataBytes() went on counting past the eighth byte, so the message can give the real
        // length.
        if (bytes > 8) {
            return fail("length " + std::to_string(bytes) + " above 8 in " + quoted(text) +
                        " (a CAN FD frame is written ID##...)");
        }
        frame.len = static_cast<std::uint8_t>(bytes);
    }
    return stamp(*time, frame);
}

//    0.001234 1  123             Rx   d 8 11 22 33 44 55 66 77 88
//    0.002000 1  18DAF110x       Tx   d 2 01 02  Length = 228000 BitCount = 117 ID = 417001744x
//    0.003000 1  7DFx            Rx   r 8
TraceReader::Parsed TraceReader::parseAsc(std::string_view line, TraceFrame &frame)
{
    line = trimmed(line);
    if (line.empty() || line.substr(0, 2) == "//") {
        return Parsed::Skip;
    }
    std::string_view rest = line;
    // The line is trimmed and not empty, so `first` has at least one character and first.front()
    // below is valid.
    const std::string_view first = nextToken(rest);
    if (equalsNoCase(first, "base")) {
        const std::string_view base = nextToken(rest);
        if (!equalsNoCase(base, "hex") && !equalsNoCase(base, "dec")) {
            return fail("unknown number base " + quoted(base) + " (hex or dec)");
        }
        decimal_ = equalsNoCase(base, "dec");
        // A base line without the word "timestamps" leaves the time mode as it was.
        if (equalsNoCase(nextToken(rest), "timestamps")) {
            relativeTimes_ = equalsNoCase(nextToken(rest), "relative");
        }
        return Parsed::Skip;
    }
    if (!isDigit(first.front())) {
        return Parsed::Skip; // date, Begin/End Triggerblock and other header lines
    }

    const std::optional<std::uint64_t> stamped = seconds(first);
    if (!stamped) {
        return fail("bad timestamp " + quoted(first));
    }
    // Each stamp is added up before it is known whether the line holds a frame. In relative mode
    // the next line counts from this one even if it is an event: 0.1, 0.2 (an event) and 0.3 put
    // the last line at 0.6 s.
    const std::uint64_t time = relativeTimes_ ? lastStampUs_ + *stamped : *stamped;
    lastStampUs_ = time;

    const std::string_view channel = nextToken(rest);
    if (channel.empty()) {
        return fail("nothing after the timestamp");
    }
    // Has to come before the digit test, which would pass the line over as an event.
    if (equalsNoCase(channel, "CANFD")) {
        return parseAscFd(rest, time, frame);
    }
    if (!allDigits(channel)) {
        return Parsed::Skip; // "Start of measurement", "CAN 1 Status:...", and the like
    }
    const std::string_view idText = nextToken(rest);
    if (idText.empty()) {
        return fail("nothing after the channel");
    }
    if (equalsNoCase(idText, "ErrorFrame")) {
        ++skippedErrorFrames_;
        return Parsed::Skip;
    }
    const std::string_view direction = nextToken(rest);
    // Without a direction, the word in the identifier's place decides: if it does not read as a
    // number, the line is an event; if it does, the line is a damaged frame and an error.
    if (!isDirection(direction)) {
        if (!number(withoutX(idText), decimal_ ? 10 : 16, 0xFFFFFFFF)) {
            return Parsed::Skip; // an event of the channel other than a frame ("Statistic: ...")
        }
        return fail("expected Rx or Tx after the identifier");
    }
    if (ascIdentifier(idText, frame) == Parsed::Error) {
        return Parsed::Error;
    }

    const int base = decimal_ ? 10 : 16;
    const std::string_view kind = nextToken(rest);
    const std::string_view lengthText = nextToken(rest);
    // Read in the number base of the file, like the data bytes below. `length` stays empty when
    // the token is missing or no number, which only a data frame treats as an error.
    const std::optional<std::uint64_t> length = number(lengthText, base, 0xFF);
    if (equalsNoCase(kind, "r")) {
        frame.remote = true;
        // The length is optional after "r".
        if (length && *length > 8) {
            return fail("length " + std::to_string(*length) + " above 8");
        }
        frame.len = length ? static_cast<std::uint8_t>(*length) : 0;
    } else if (equalsNoCase(kind, "d")) {
        if (!length) {
            return fail(lengthText.empty() ? std::string("no data length after 'd'")
                                           : "bad data length " + quoted(lengthText));
        }
        if (*length > 8) {
            return fail("length " + std::to_string(*length) + " above 8");
        }
        frame.len = static_cast<std::uint8_t>(*length);
        // Reads exactly frame.len bytes and ignores what follows, such as "Length = 228000
        // BitCount = 117".
        for (std::size_t i = 0; i < frame.len; ++i) {
            const std::string_view byteText = nextToken(rest);
            const std::optional<std::uint64_t> byte = number(byteText, base, 0xFF);
            if (byteText.empty()) {
                return fail("length " + std::to_string(frame.len) + " but " + std::to_string(i) +
                            " data bytes");
            }
            if (!byte) {
                return fail("bad data byte " + quoted(byteText));
            }
            frame.data[i] = static_cast<std::uint8_t>(*byte);
        }
    } else {
        return fail("expected 'd' (data) or 'r' (remote) after the direction, got " + quoted(kind));
    }
    // Tested only now so that a malformed request is still reported, yet before stamp(), so that a
    // request does not set time zero.
    if (equalsNoCase(direction, "TxRq")) {
        return Parsed::Skip; // a request to send, not a frame on the bus
    }
    return stamp(time, frame);
}

// An identifier in the number base of the file, with an "x" after a 29-bit one.
TraceReader::Parsed TraceReader::ascIdentifier(std::string_view text, TraceFrame &frame)
{
    // The two differ only if an "x" was removed, and that alone makes the identifier 29-bit,
    // however small its value. Under "base dec", 417001744x gives 0x18DAF110.
    frame.extended = text != withoutX(text);
    text = withoutX(text);
    const std::optional<std::uint64_t> id = number(text, decimal_ ? 10 : 16, 0xFFFFFFFF);
    if (!id) {
        return fail("identifier " + quoted(text) + " is not a " +
                    (decimal_ ? "decimal" : "hexadecimal") + " number");
    }
    if (*id > (frame.extended ? kMaxExtendedId : kMaxStandardId)) {
        return fail("identifier " + std::string(text) + (frame.extended ? "x" : "") +
                    " out of range (" +
                    (frame.extended ? "29-bit: up to 1FFFFFFFx" : "11-bit: up to 7FF") + ")");
    }
    frame.id = static_cast<std::uint32_t>(*id);
    return Parsed::Frame;
}

//    0.045522 CANFD   1 Rx  7d  BrakeData   1 0 f 64 01 1b ... 104812  132   323000 a800f6c9 ...
// <channel> <direction> <identifier> [<name>] <BRS> <ESI> <DLC> <data length> <data...>
// <duration> <bit count> <flags> ...: a CAN FD frame, which a classic CAN adapter never receives,
// or (flags without the FD bit) a classic data or remote frame on a CAN FD channel. A line
// that does not read as such a classic frame counts as a CAN FD frame.
TraceReader::Parsed TraceReader::parseAscFd(std::string_view rest, std::uint64_t timeUs,
                                            TraceFrame &frame)
{
    // Shared exit for lines that are, or are taken for, CAN FD frames: they are counted and do not
    // stop the trace.
    const auto passOver = [this] {
        ++skippedFd_;
        return Parsed::Skip;
    };
    const std::string_view channel = nextToken(rest);
    const std::string_view direction = nextToken(rest);
    const std::string_view idText = nextToken(rest);
    std::string_view brs = nextToken(rest);
    // In "7d BrakeData 1 0 f 64" the first token after the identifier is the name, so the next one
    // is taken; without a name the "1" is already there.
    if (!allDigits(brs)) {
        brs = nextToken(rest); // after a symbolic name
    }
    const std::string_view esi = nextToken(rest);
    // The DLC is read as hex and the data length as decimal whatever the base of the file: "f 64"
    // means DLC 15 and 64 bytes.
    const std::optional<std::uint64_t> dlc = number(nextToken(rest), 16, 15);
    const std::optional<std::uint64_t> dataLength = number(nextToken(rest), 10, 64);
    // Tokens past the end of the line are empty and fail these tests too, so a line cut short is
    // passed over.
    if (!allDigits(channel) || !isDirection(direction) || !allDigits(brs) || !allDigits(esi) ||
        !dlc || !dataLength) {
        return passOver();
    }
    for (std::size_t i = 0; i < *dataLength; ++i) {
        const std::optional<std::uint64_t> byte = number(nextToken(rest), decimal_ ? 10 : 16, 0xFF);
        if (!byte) {
            return passOver();
        }
        // Up to 64 bytes must be read to reach the flags behind them, but only the first eight fit
        // in the frame.
        if (i < frame.data.size()) {
            frame.data[i] = static_cast<std::uint8_t>(*byte);
        }
    }
    nextToken(rest); // duration
    nextToken(rest); // bit count
    const std::optional<std::uint64_t> flags = number(nextToken(rest), 16, 0xFFFFFFFF);
    // The flags 323000 of the example above contain 0x1000, so that line is a CAN FD frame.
    if (!flags || (*flags & kAscFdFrame)) {
        return passOver();
    }
    // Checked only once the frame is known to be classic, so the identifier of a CAN FD frame
    // cannot stop the trace.
    if (ascIdentifier(idText, frame) == Parsed::Error) {
        return Parsed::Error;
    }
    frame.remote = (*flags & kAscRemote) != 0;
    // A remote frame carries no data, so the length it asks for comes from the DLC.
    const std::uint64_t length = frame.remote ? *dlc : *dataLength;
    if (length > 8) {
        return fail("length " + std::to_string(length) + " above 8 in a classic CAN frame");
    }
    frame.len = static_cast<std::uint8_t>(length);
    // The data bytes were stored before the flags were known; this keeps the promise that remote
    // frames hold zeros.
    if (frame.remote) {
        frame.data = {};
    }
    if (equalsNoCase(direction, "TxRq")) {
        return Parsed::Skip;
    }
    return stamp(timeUs, frame);
}

std::optional<TraceSummary> checkTrace(const std::string &path, TraceError &error)
{
    TraceReader reader;
    if (!reader.open(path)) {
        error = {reader.lineOfError(), reader.error()};
        return std::nullopt;
    }
    TraceSummary summary;
    summary.format = reader.format();
    TraceFrame frame;
    for (;;) {
        const TraceReader::Status status = reader.next(frame);
        // One bad line rejects the whole trace, however many good frames came before it; no
        // partial summary is returned.
        if (status == TraceReader::Status::Error) {
            error = {reader.lineOfError(), reader.error()};
            return std::nullopt;
        }
        if (status == TraceReader::Status::End) {
            break;
        }
        // The first frame has offset 0, so the offset of the second is itself the gap between
        // them.
        if (++summary.frames == 2) {
            summary.secondOffsetUs = frame.offsetUs;
        }
        summary.lastOffsetUs = frame.offsetUs;
    }
    summary.skippedFd = reader.skippedFd();
    summary.skippedErrorFrames = reader.skippedErrorFrames();
    if (summary.frames == 0) {
        std::string message = "empty trace: no CAN frames";
        if (summary.skippedFd + summary.skippedErrorFrames > 0) {
            message = "no classic CAN frames to replay (only CAN FD or error frames)";
        }
        error = {0, message};
        return std::nullopt;
    }
    return summary;
}

} // namespace va
