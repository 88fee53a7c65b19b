#include "dbcreader.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace dbc {

namespace {

// The identifier under which a DBC file keeps its signals that belong to no message.
constexpr quint32 IndependentSignalsId = 0xC0000000u;
constexpr quint32 ExtendedFlag = 0x80000000u;
// Limits of a message's length in bytes and a signal's start bit and length in bits. Files
// for J1939 and CAN FD describe messages longer than a frame of 8 bytes (up to 1785 bytes);
// their signals beyond the frame's 8 bytes are never decoded, since no frame holds them.
constexpr quint64 MaxLength = 0xFFFF;

QString tooLarge()
{
    return QStringLiteral("larger than a DBC file may be (%1 MiB)").arg(MaxDbcBytes >> 20);
}

struct ReadFailure
{
    int line;
    int column;
    QString what;
};

bool isWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Keywords that begin a statement: where a statement that is passed over ends
// at the latest.
bool isStatementKeyword(QByteArrayView word)
{
    if (word.size() < 3 || word.back() != '_')
        return word == "VERSION";
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

QString decodeText(QByteArrayView bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Where a signal's multiplexing was written, for the errors found once the
// whole file is read.
struct SignalPlace
{
    int line = 0;
    int column = 0;
    // Where its start bit is written.
    int bitsLine = 0;
    int bitsColumn = 0;
};

struct AttributeDefinition
{
    QStringList enumValues;
    bool hasDefault = false;
    double defaultNumber = 0;
    QString defaultText;
};

class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_p(text.data()), m_end(text.data() + text.size()), m_lineStart(text.data())
    {
        // The byte order mark some editors write at the start of a UTF-8 file.
        if (text.startsWith("\xEF\xBB\xBF"))
            m_lineStart = m_p += 3;
    }

    Database read();

private:
    // Reading pieces
    [[noreturn]] void fail(const char *at, const QString &what) const
    {
        throw ReadFailure{m_line, int(at - m_lineStart) + 1, what};
    }
    [[noreturn]] void expected(const char *what) const
    {
        fail(m_p, QStringLiteral("expected ") + QLatin1String(what));
    }
    // Skips blanks and line ends; returns whether a line ended.
    bool skipSpace();
    // Skips blanks within the line.
    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r'))
            ++m_p;
    }
    bool atLineEnd()
    {
        skipBlanks();
        return m_p == m_end || *m_p == '\n';
    }
    void skipLine()
    {
        while (m_p < m_end && *m_p != '\n')
            ++m_p;
    }
    bool accept(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    void expectChar(char c)
    {
        if (!accept(c)) {
            const char quoted[] = {'\'', c, '\'', '\0'};
            expected(quoted);
        }
    }
    bool peek(char c)
    {
        skipSpace();
        return m_p < m_end && *m_p == c;
    }
    QByteArrayView word()
    {
        skipSpace();
        const char *start = m_p;
        while (m_p < m_end && isWordChar(*m_p))
            ++m_p;
        return QByteArrayView(start, m_p - start);
    }
    QByteArrayView expectWord(const char *what)
    {
        const QByteArrayView w = word();
        if (w.isEmpty())
            expected(what);
        return w;
    }
    quint64 unsignedNumber(const char *what, quint64 max = ~quint64(0));
    quint32 messageIdentifier()
    {
        return quint32(unsignedNumber("a message identifier", 0xFFFFFFFFu));
    }
    qint64 integer(const char *what);
    double number(const char *what, int *decimals = nullptr);
    // A number a double holds (not one beyond it, read as infinity or zero).
    double finiteNumber(const char *what, int *decimals = nullptr);
    // The value of the attributes read as numbers ("GenMsgCycleTime", an index of
    // "VFrameFormat"'s values): beyond [low, high] is an error at `at`.
    void checkNumberAttribute(const char *at, const QString &name, double value) const
    {
        // Whole milliseconds as a 64-bit number, an index as an int.
        if (name == QLatin1String("GenMsgCycleTime") && !(value > -9.2e18 && value < 9.2e18))
            fail(at, QStringLiteral("expected a cycle time in milliseconds (out of range)"));
        if (name == QLatin1String("VFrameFormat") && !(value > -2.1e9 && value < 2.1e9))
            fail(at, QStringLiteral("expected a frame format's index (out of range)"));
    }
    QString string(const char *what);
    ValueTable valuePairs();
    void skipStatement();

    // Statements
    void readNewSymbols();
    void readNodes();
    void readMessage();
    void readSignal();
    void readComment();
    void readAttributeDefinition();
    void readAttributeDefault();
    void readAttribute();
    void readValueTable();
    void readValues();
    void readValueType();
    void readMultiplexRanges();
    void finish();
    void warnNeverFits(const Message &message, const Signal &signal, SignalPlace place);

    Message *messageFor(quint32 dbcId)
    {
        const auto it = m_byDbcId.constFind(dbcId);
        return it == m_byDbcId.cend() ? nullptr : &m_db.messages[size_t(*it)];
    }
    // The message's signal of that name as the file writes it (the first, for a name given
    // twice), found in constant time.
    Signal *signalIn(Message *message, QByteArrayView name)
    {
        const int i = signalIndex(message, name);
        return i < 0 ? nullptr : &message->signalList[size_t(i)];
    }
    int signalIndex(const Message *message, QByteArrayView name) const
    {
        if (message == nullptr)
            return -1;
        return m_signalNames.value({int(message - m_db.messages.data()), name}, -1);
    }

    const char *m_p;
    const char *m_end;
    const char *m_lineStart;
    int m_line = 1;
    // The last number() was beyond what a double holds.
    bool m_outOfRange = false;

    Database m_db;
    QHash<quint32, int> m_byDbcId;
    // The message whose signals follow (-1: none), or whether they are the placeholder's.
    int m_current = -1;
    bool m_inIndependent = false;
    std::vector<std::vector<SignalPlace>> m_places;
    // Each message's signals by the name the file gives them (the names are views of the
    // file's text, which outlives the reader): message index and name to signal index.
    QHash<std::pair<int, QByteArrayView>, int> m_signalNames;
    std::vector<std::optional<qint64>> m_cycleTimes;
    std::vector<std::optional<QString>> m_frameFormats;
    QHash<QString, AttributeDefinition> m_attributes;
    struct LongName
    {
        int message;
        int signal; // -1: the message's own
        QString name;
    };
    std::vector<LongName> m_longNames;

public:
    // Signals that no frame of their message can hold.
    QStringList warnings;
    int warningCount = 0;
};

bool Reader::skipSpace()
{
    bool newLine = false;
    while (m_p < m_end) {
        const char c = *m_p;
        if (c == '\n') {
            ++m_p;
            ++m_line;
            m_lineStart = m_p;
            newLine = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++m_p;
        } else {
            break;
        }
    }
    return newLine;
}

quint64 Reader::unsignedNumber(const char *what, quint64 max)
{
    skipSpace();
    const char *start = m_p;
    quint64 value = 0;
    const auto [end, ec] = std::from_chars(m_p, m_end, value);
    if (ec == std::errc::invalid_argument || (end < m_end && isWordChar(*end)))
        expected(what);
    if (ec == std::errc::result_out_of_range || value > max)
        fail(start, QStringLiteral("expected %1 (out of range)").arg(QLatin1String(what)));
    m_p = end;
    return value;
}

qint64 Reader::integer(const char *what)
{
    skipSpace();
    const char *start = m_p;
    qint64 whole = 0;
    const auto [end, ec] = std::from_chars(m_p, m_end, whole);
    if (ec == std::errc() && (end == m_end || !(isWordChar(*end) || *end == '.'))) {
        m_p = end;
        return whole;
    }
    const double value = number(what);
    if (!(value >= -9.2e18 && value <= 9.2e18) || value != double(qint64(value)))
        fail(start, QStringLiteral("expected %1 (a whole number)").arg(QLatin1String(what)));
    return qint64(value);
}

double Reader::number(const char *what, int *decimals)
{
    skipSpace();
    const char *start = m_p;
    const char *q = m_p;
    if (q < m_end && (*q == '+' || *q == '-'))
        ++q;
    const char *digits = q;
    while (q < m_end && isDigit(*q))
        ++q;
    int places = 0;
    if (q < m_end && *q == '.') {
        ++q;
        const char *fraction = q;
        while (q < m_end && isDigit(*q))
            ++q;
        places = int(q - fraction);
    }
    if (q == digits || (q == digits + 1 && *digits == '.'))
        expected(what);
    int exponent = 0;
    if (q < m_end && (*q == 'e' || *q == 'E')) {
        const char *e = q + 1;
        if (e < m_end && (*e == '+' || *e == '-'))
            ++e;
        if (e < m_end && isDigit(*e)) {
            const auto [end, ec] =
                std::from_chars(*(q + 1) == '+' ? q + 2 : q + 1, m_end, exponent);
            if (ec != std::errc())
                fail(start, QStringLiteral("expected ") + QLatin1String(what));
            q = end;
        }
    }
    if (q < m_end && isWordChar(*q))
        expected(what);
    // from_chars reads no leading '+', and never looks at the locale.
    double value = 0;
    const char *from = *start == '+' ? start + 1 : start;
    const auto [end, ec] = std::from_chars(from, q, value);
    if (end != q || (ec != std::errc() && ec != std::errc::result_out_of_range))
        fail(start, QStringLiteral("expected ") + QLatin1String(what));
    m_outOfRange = ec == std::errc::result_out_of_range;
    if (m_outOfRange) {
        // Beyond what a double holds (a maximum such as 4.4E+481): infinity, or zero.
        const bool large = exponent > 0 || (q - digits) - places > 300;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
        if (*start == '-')
            value = -value;
    }
    if (decimals != nullptr)
        *decimals = int(std::clamp(qint64(places) - qint64(exponent), qint64(0), qint64(30)));
    m_p = q;
    return value;
}

double Reader::finiteNumber(const char *what, int *decimals)
{
    skipSpace();
    const char *start = m_p;
    const double value = number(what, decimals);
    // Beyond the double's range (read as infinity or zero) is an error here.
    if (m_outOfRange)
        fail(start, QStringLiteral("expected %1 (out of range)").arg(QLatin1String(what)));
    return value;
}

QString Reader::string(const char *what)
{
    skipSpace();
    if (m_p == m_end || *m_p != '"')
        expected(what);
    const int line = m_line;
    const char *open = m_p;
    const char *lineStart = m_lineStart;
    ++m_p;
    QByteArray bytes;
    const char *run = m_p;
    while (m_p < m_end && *m_p != '"') {
        if (*m_p == '\\' && m_p + 1 < m_end && (m_p[1] == '"' || m_p[1] == '\\')) {
            bytes.append(run, m_p - run);
            bytes.append(m_p[1]);
            m_p += 2;
            run = m_p;
            continue;
        }
        if (*m_p == '\n') {
            ++m_line;
            m_lineStart = m_p + 1;
        }
        ++m_p;
    }
    if (m_p == m_end)
        throw ReadFailure{line, int(open - lineStart) + 1,
                          QStringLiteral("text without its closing '\"'")};
    bytes.append(run, m_p - run);
    ++m_p;
    return decodeText(bytes);
}

void Reader::skipStatement()
{
    for (;;) {
        const bool newLine = skipSpace();
        if (m_p == m_end)
            return;
        if (*m_p == ';') {
            ++m_p;
            return;
        }
        if (*m_p == '"') {
            string("text");
        } else if (isWordChar(*m_p)) {
            const char *start = m_p;
            const QByteArrayView w = word();
            if (newLine && isStatementKeyword(w)) {
                m_p = start;
                return;
            }
        } else {
            ++m_p;
        }
    }
}

Database Reader::read()
{
    for (;;) {
        skipSpace();
        if (m_p == m_end)
            break;
        const char *at = m_p;
        const QByteArrayView keyword = word();
        if (keyword.isEmpty())
            fail(at, QStringLiteral("expected a keyword"));
        if (keyword == "SG_") {
            readSignal();
            continue;
        }
        m_current = -1;
        m_inIndependent = false;
        if (keyword == "VERSION")
            m_db.version = string("the version text");
        else if (keyword == "NS_")
            readNewSymbols();
        else if (keyword == "BS_")
            skipLine();
        else if (keyword == "BU_")
            readNodes();
        else if (keyword == "BO_")
            readMessage();
        else if (keyword == "CM_")
            readComment();
        else if (keyword == "BA_DEF_")
            readAttributeDefinition();
        else if (keyword == "BA_DEF_DEF_")
            readAttributeDefault();
        else if (keyword == "BA_")
            readAttribute();
        else if (keyword == "VAL_TABLE_")
            readValueTable();
        else if (keyword == "VAL_")
            readValues();
        else if (keyword == "SIG_VALTYPE_")
            readValueType();
        else if (keyword == "SG_MUL_VAL_")
            readMultiplexRanges();
        else
            skipStatement();
    }
    finish();
    return std::move(m_db);
}

// "NS_ :" and the new symbols the file uses, one a line (indented, as a rule): every line
// that holds a single word or nothing. A statement never is one word alone.
void Reader::readNewSymbols()
{
    skipLine();
    while (m_p < m_end) {
        const char *next = m_p + 1; // past the line end
        const char *q = next;
        while (q < m_end && (*q == ' ' || *q == '\t' || *q == '\r'))
            ++q;
        while (q < m_end && isWordChar(*q))
            ++q;
        while (q < m_end && (*q == ' ' || *q == '\t' || *q == '\r'))
            ++q;
        if (q < m_end && *q != '\n')
            return; // the next statement
        m_p = next;
        ++m_line;
        m_lineStart = m_p;
        skipLine();
    }
}

void Reader::readNodes()
{
    accept(':');
    while (!atLineEnd()) {
        const QByteArrayView name = word();
        if (name.isEmpty())
            expected("a node name");
        m_db.nodes.append(QString::fromLatin1(name));
    }
}

void Reader::readMessage()
{
    skipSpace();
    const char *idAt = m_p;
    const quint32 dbcId = quint32(unsignedNumber("a message identifier", 0xFFFFFFFFu));
    Message message;
    message.extended = (dbcId & ExtendedFlag) != 0 || dbcId > 0x7FF;
    message.identifier = dbcId & ~ExtendedFlag;
    const quint32 key = Database::key(message.identifier, message.extended);
    if (dbcId != IndependentSignalsId) {
        if (message.identifier > 0x1FFFFFFF)
            fail(idAt, QStringLiteral("expected a message identifier (out of range)"));
        if (const auto it = m_db.byKey.constFind(key); it != m_db.byKey.cend())
            fail(idAt, QStringLiteral("message identifier %1 already belongs to %2")
                           .arg(dbcId)
                           .arg(m_db.messages[size_t(*it)].name));
    }
    message.name = QString::fromLatin1(expectWord("a message name"));
    expectChar(':');
    message.length = int(unsignedNumber("a message length", MaxLength));
    if (!atLineEnd())
        message.transmitter = QString::fromLatin1(expectWord("a transmitter"));

    if (dbcId == IndependentSignalsId) {
        // Its signals are read, and left out with it.
        m_inIndependent = true;
        return;
    }
    m_current = int(m_db.messages.size());
    m_db.byKey.insert(key, m_current);
    m_byDbcId.insert(dbcId, m_current);
    m_db.messages.push_back(std::move(message));
    m_places.emplace_back();
    m_cycleTimes.emplace_back();
    m_frameFormats.emplace_back();
}

void Reader::readSignal()
{
    if (m_current < 0 && !m_inIndependent)
        fail(m_p - 3, QStringLiteral("expected BO_ before SG_"));
    Signal signal;
    const QByteArrayView name = expectWord("a signal name");
    signal.name = QString::fromLatin1(name);
    SignalPlace place;
    skipSpace();
    if (m_p < m_end && *m_p != ':') {
        place = {m_line, int(m_p - m_lineStart) + 1};
        const char *at = m_p;
        const QByteArrayView mux = word();
        if (mux == "M") {
            signal.isMultiplexer = true;
        } else if (mux.size() >= 2 && mux[0] == 'm' && isDigit(mux[1])) {
            QByteArrayView digits = mux.sliced(1);
            if (digits.back() == 'M') {
                signal.isMultiplexer = true;
                digits.chop(1);
            }
            qint64 value = 0;
            const auto [end, ec] = std::from_chars(digits.begin(), digits.end(), value);
            if (ec != std::errc() || end != digits.end())
                fail(at, QStringLiteral("expected ':' or a multiplexer indicator (M, mN or mNM)"));
            signal.multiplexValue = value;
        } else {
            fail(at, QStringLiteral("expected ':' or a multiplexer indicator (M, mN or mNM)"));
        }
    }
    expectChar(':');
    skipSpace();
    place.bitsLine = m_line;
    place.bitsColumn = int(m_p - m_lineStart) + 1;
    signal.field.startBit = int(unsignedNumber("a start bit", MaxLength));
    expectChar('|');
    skipSpace();
    const char *lengthAt = m_p;
    signal.field.length = int(unsignedNumber("a length in bits", MaxLength));
    if (signal.field.length == 0)
        fail(lengthAt, QStringLiteral("expected a length in bits (at least 1)"));
    skipSpace();
    if (m_end - m_p < 2 || m_p[0] != '@' || (m_p[1] != '0' && m_p[1] != '1'))
        expected("'@0' or '@1'");
    signal.field.order =
        m_p[1] == '0' ? capture::ByteOrder::BigEndian : capture::ByteOrder::LittleEndian;
    m_p += 2;
    if (m_p == m_end || (*m_p != '+' && *m_p != '-'))
        expected("'+' or '-'");
    signal.field.isSigned = *m_p == '-';
    ++m_p;
    expectChar('(');
    int factorDecimals = 0;
    int offsetDecimals = 0;
    signal.field.factor = finiteNumber("a factor", &factorDecimals);
    expectChar(',');
    signal.field.offset = finiteNumber("an offset", &offsetDecimals);
    signal.decimals = std::max(factorDecimals, offsetDecimals);
    expectChar(')');
    expectChar('[');
    signal.minimum = number("a minimum");
    expectChar('|');
    signal.maximum = number("a maximum");
    expectChar(']');
    signal.unit = string("the unit in quotes");
    while (!atLineEnd()) {
        if (*m_p == ',') {
            ++m_p;
            continue;
        }
        const QByteArrayView receiver = word();
        if (receiver.isEmpty())
            expected("a receiver");
        signal.receivers.append(QString::fromLatin1(receiver));
    }
    if (m_inIndependent)
        return;
    std::vector<Signal> &signalList = m_db.messages[size_t(m_current)].signalList;
    if (const std::pair key{m_current, name}; !m_signalNames.contains(key))
        m_signalNames.insert(key, int(signalList.size()));
    signalList.push_back(std::move(signal));
    m_places[size_t(m_current)].push_back(place);
}

void Reader::readComment()
{
    skipSpace();
    QString *target = nullptr;
    QString ignored;
    if (m_p < m_end && *m_p == '"') {
        target = &m_db.comment;
    } else {
        const QByteArrayView kind = expectWord("BU_, BO_, SG_, EV_ or a text");
        if (kind == "BO_") {
            Message *message = messageFor(messageIdentifier());
            target = message ? &message->comment : &ignored;
        } else if (kind == "SG_") {
            Message *message = messageFor(messageIdentifier());
            Signal *signal = signalIn(message, expectWord("a signal name"));
            target = signal ? &signal->comment : &ignored;
        } else if (kind == "BU_" || kind == "EV_") {
            expectWord("a name");
            target = &ignored;
        } else {
            fail(m_p - kind.size(), QStringLiteral("expected BU_, BO_, SG_, EV_ or a text"));
        }
    }
    *target = string("the comment in quotes");
    expectChar(';');
}

void Reader::readAttributeDefinition()
{
    skipSpace();
    if (m_p < m_end && *m_p != '"')
        word(); // BU_, BO_, SG_, EV_ (or none, for the network)
    const QString name = string("the attribute name in quotes");
    AttributeDefinition &definition = m_attributes[name];
    const QByteArrayView type = expectWord("the attribute's type");
    if (type == "ENUM") {
        definition.enumValues.clear();
        if (!peek(';')) {
            do
                definition.enumValues.append(string("an enumeration value in quotes"));
            while (accept(','));
        }
        expectChar(';');
    } else {
        skipStatement();
    }
}

void Reader::readAttributeDefault()
{
    const QString name = string("the attribute name in quotes");
    AttributeDefinition &definition = m_attributes[name];
    definition.hasDefault = true;
    if (peek('"')) {
        definition.defaultText = string("a value");
    } else {
        const char *at = m_p;
        definition.defaultNumber = number("a value");
        checkNumberAttribute(at, name, definition.defaultNumber);
    }
    expectChar(';');
}

void Reader::readAttribute()
{
    const QString name = string("the attribute name in quotes");
    skipSpace();
    Message *message = nullptr;
    Message *signalMessage = nullptr;
    Signal *signal = nullptr;
    QString node;
    if (m_p < m_end && *m_p != '"' && !isDigit(*m_p) && *m_p != '-' && *m_p != '+' && *m_p != '.') {
        const QByteArrayView kind = expectWord("BU_, BO_, SG_, EV_ or a value");
        if (kind == "BO_") {
            message = messageFor(messageIdentifier());
        } else if (kind == "SG_") {
            signalMessage = messageFor(messageIdentifier());
            signal = signalIn(signalMessage, expectWord("a signal name"));
        } else if (kind == "BU_") {
            node = QString::fromLatin1(expectWord("a name"));
        } else if (kind == "EV_") {
            expectWord("a name");
        } else {
            fail(m_p - kind.size(), QStringLiteral("expected BU_, BO_, SG_, EV_ or a value"));
        }
    }
    QString text;
    double value = 0;
    const bool isText = peek('"');
    if (isText) {
        text = string("a value");
    } else {
        const char *at = m_p;
        value = number("a value");
        if (message != nullptr)
            checkNumberAttribute(at, name, value);
    }
    expectChar(';');

    // Names longer than 32 characters, which the file's own names are cut to, are given as
    // attributes; they take the short names' place once the whole file is read.
    if (isText && !text.isEmpty()) {
        if (signal != nullptr && name == QLatin1String("SystemSignalLongSymbol")) {
            m_longNames.push_back({int(signalMessage - m_db.messages.data()),
                                   int(signal - signalMessage->signalList.data()), text});
        } else if (message != nullptr && name == QLatin1String("SystemMessageLongSymbol")) {
            m_longNames.push_back({int(message - m_db.messages.data()), -1, text});
        } else if (!node.isEmpty() && name == QLatin1String("SystemNodeLongSymbol")) {
            if (const qsizetype i = m_db.nodes.indexOf(node); i >= 0)
                m_db.nodes[i] = text;
        }
    }
    if (message == nullptr)
        return;
    const size_t index = size_t(message - m_db.messages.data());
    if (name == QLatin1String("GenMsgCycleTime") && !isText)
        m_cycleTimes[index] = qint64(value);
    else if (name == QLatin1String("VFrameFormat"))
        m_frameFormats[index] =
            isText ? text : m_attributes.value(name).enumValues.value(int(value));
}

// Values and their texts up to the ';', sorted by value (of a value given twice, the first
// text counts).
ValueTable Reader::valuePairs()
{
    ValueTable table;
    while (!accept(';')) {
        const qint64 value = integer("a value or ';'");
        table.emplace_back(value, string("the value's text in quotes"));
    }
    std::stable_sort(table.begin(), table.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return table;
}

void Reader::readValueTable()
{
    const QString name = QString::fromLatin1(expectWord("a value table name"));
    m_db.valueTables.insert(name, valuePairs());
}

void Reader::readValues()
{
    skipSpace();
    if (m_p < m_end && !isDigit(*m_p)) {
        skipStatement(); // an environment variable's values
        return;
    }
    Message *message = messageFor(messageIdentifier());
    Signal *signal = signalIn(message, expectWord("a signal name"));
    ValueTable table = valuePairs();
    if (signal != nullptr)
        signal->values = std::move(table);
}

void Reader::readValueType()
{
    Message *message = messageFor(messageIdentifier());
    const QByteArrayView name = expectWord("a signal name");
    accept(':');
    skipSpace();
    const SignalPlace typeAt{m_line, int(m_p - m_lineStart) + 1};
    const quint64 type = unsignedNumber("a value type (0, 1 or 2)", 2);
    expectChar(';');
    Signal *signal = signalIn(message, name);
    if (signal == nullptr)
        return;
    const int bits = type == 1 ? 32 : 64;
    if (type != 0 && signal->field.length != bits)
        throw ReadFailure{typeAt.line, typeAt.column,
                          QStringLiteral("signal %1 is %2 bits long, not %3 as its type needs")
                              .arg(signal->name)
                              .arg(signal->field.length)
                              .arg(bits)};
    signal->field.type = type == 0   ? capture::ValueType::Integer
                         : type == 1 ? capture::ValueType::Float32
                                     : capture::ValueType::Float64;
}

void Reader::readMultiplexRanges()
{
    Message *message = messageFor(messageIdentifier());
    Signal *signal = signalIn(message, expectWord("a signal name"));
    const QByteArrayView multiplexerName = expectWord("a multiplexer name");
    std::vector<MultiplexRange> ranges;
    do {
        MultiplexRange range;
        range.low = qint64(unsignedNumber("a multiplexer value", 0x7FFFFFFFFFFFFFFF));
        expectChar('-');
        range.high = qint64(unsignedNumber("a multiplexer value", 0x7FFFFFFFFFFFFFFF));
        ranges.push_back(range);
    } while (accept(','));
    expectChar(';');
    if (signal == nullptr || !signal->multiplexValue)
        return;
    if (const int i = signalIndex(message, multiplexerName); i >= 0) {
        signal->multiplexer = i;
        signal->multiplexRanges.insert(signal->multiplexRanges.end(), ranges.begin(), ranges.end());
    }
}

// Whether a message of `length` bytes holds all of the field's bits (at most 64 of them).
bool fitsMessage(const capture::BitField &field, int length)
{
    if (field.length < 1 || field.length > 64)
        return false;
    if (length <= 8) {
        const int needed = capture::bytesNeeded(field);
        return needed > 0 && needed <= length;
    }
    // Longer messages (J1939, CAN FD): their fields may lie beyond a frame's 8 bytes.
    const qint64 first = field.order == capture::ByteOrder::LittleEndian
                             ? field.startBit
                             : qint64(field.startBit / 8) * 8 + (7 - field.startBit % 8);
    return first + field.length <= qint64(length) * 8;
}

void Reader::warnNeverFits(const Message &message, const Signal &signal, SignalPlace place)
{
    ++warningCount;
    if (warnings.size() < 100)
        warnings << QStringLiteral("line %1, column %2: signal %3 (start bit %4, length %5) "
                                   "never fits message %6 of %7 bytes: it is never decoded")
                        .arg(place.bitsLine)
                        .arg(place.bitsColumn)
                        .arg(signal.name, QString::number(signal.field.startBit),
                             QString::number(signal.field.length), message.name,
                             QString::number(message.length));
}

// Long names, multiplexers, the attributes' defaults, columns.
void Reader::finish()
{
    for (const LongName &longName : m_longNames) {
        Message &message = m_db.messages[size_t(longName.message)];
        (longName.signal < 0 ? message.name : message.signalList[size_t(longName.signal)].name) =
            longName.name;
    }
    const AttributeDefinition cycle = m_attributes.value(QStringLiteral("GenMsgCycleTime"));
    const AttributeDefinition format = m_attributes.value(QStringLiteral("VFrameFormat"));
    int column = 0;
    for (size_t m = 0; m < m_db.messages.size(); ++m) {
        Message &message = m_db.messages[m];
        message.firstColumn = column;
        column += int(message.signalList.size());
        if (m_cycleTimes[m])
            message.cycleTime = m_cycleTimes[m];
        else if (cycle.hasDefault)
            message.cycleTime = qint64(cycle.defaultNumber);
        if (m_frameFormats[m])
            message.frameFormat = *m_frameFormats[m];
        else if (format.hasDefault)
            message.frameFormat = format.defaultText.isEmpty()
                                      ? format.enumValues.value(int(format.defaultNumber))
                                      : format.defaultText;

        std::vector<Signal> &signalList = message.signalList;
        const int count = int(signalList.size());
        for (int i = 0; i < count; ++i)
            if (!fitsMessage(signalList[size_t(i)].field, message.length))
                warnNeverFits(message, signalList[size_t(i)], m_places[m][size_t(i)]);
        int plainMultiplexer = -1;
        for (int i = 0; i < count && plainMultiplexer < 0; ++i)
            if (signalList[size_t(i)].isMultiplexer && !signalList[size_t(i)].multiplexValue)
                plainMultiplexer = i;
        for (int i = 0; i < count; ++i) {
            Signal &signal = signalList[size_t(i)];
            if (!signal.multiplexValue || signal.multiplexer >= 0)
                continue;
            signal.multiplexer = plainMultiplexer;
            if (plainMultiplexer < 0) {
                const SignalPlace place = m_places[m][size_t(i)];
                throw ReadFailure{place.line, place.column,
                                  QStringLiteral("signal %1 is multiplexed, but message %2 has "
                                                 "no multiplexer signal (M)")
                                      .arg(signal.name, message.name)};
            }
        }
        // Every multiplexer before the signals it selects: depth-first, a loop is an error.
        std::vector<char> state(size_t(count), 0); // 0 new, 1 on the path, 2 placed
        message.decodeOrder.clear();
        message.decodeOrder.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            std::vector<int> path;
            int at = i;
            while (at >= 0 && state[size_t(at)] == 0) {
                state[size_t(at)] = 1;
                path.push_back(at);
                at = signalList[size_t(at)].multiplexer;
            }
            if (at >= 0 && state[size_t(at)] == 1) {
                const SignalPlace place = m_places[m][size_t(at)];
                throw ReadFailure{place.line, place.column,
                                  QStringLiteral("signal %1 is its own multiplexer")
                                      .arg(signalList[size_t(at)].name)};
            }
            for (auto it = path.rbegin(); it != path.rend(); ++it) {
                state[size_t(*it)] = 2;
                message.decodeOrder.push_back(*it);
            }
        }
    }
}

} // namespace

const QString *valueText(const ValueTable &table, qint64 raw)
{
    const auto it = std::lower_bound(table.begin(), table.end(), raw,
                                     [](const auto &entry, qint64 v) { return entry.first < v; });
    return it != table.end() && it->first == raw ? &it->second : nullptr;
}

bool Signal::selectedBy(qint64 multiplexerValue) const
{
    if (multiplexRanges.empty())
        return multiplexValue && *multiplexValue == multiplexerValue;
    return std::any_of(multiplexRanges.begin(), multiplexRanges.end(), [&](const auto &range) {
        return multiplexerValue >= range.low && multiplexerValue <= range.high;
    });
}

ReadResult readDbc(QByteArrayView text)
{
    ReadResult result;
    if (text.size() > MaxDbcBytes) {
        result.error = tooLarge();
        return result;
    }
    try {
        Reader reader(text);
        result.database = reader.read();
        result.warnings = std::move(reader.warnings);
        result.warningCount = reader.warningCount;
    } catch (const ReadFailure &failure) {
        result.error = QStringLiteral("line %1, column %2: %3")
                           .arg(failure.line)
                           .arg(failure.column)
                           .arg(failure.what);
    } catch (const std::bad_alloc &) {
        // The caller goes on without the file.
        result.database.reset();
        result.error = QStringLiteral("not enough memory to read it");
    }
    return result;
}

ReadResult loadDbc(const QString &path)
{
    ReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    // Never more than the limit is read, whatever the path is (/dev/zero never ends).
    if (!file.isSequential() && file.size() > MaxDbcBytes) {
        result.error = QStringLiteral("%1: %2").arg(path, tooLarge());
        return result;
    }
    const QByteArray text = file.read(MaxDbcBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return result;
    }
    if (text.size() > MaxDbcBytes) {
        result.error = QStringLiteral("%1: %2").arg(path, tooLarge());
        return result;
    }
    return readDbc(text);
}

QString warningLine(const ReadResult &result)
{
    if (result.warnings.isEmpty())
        return {};
    QString line = result.warnings.first();
    if (result.warningCount > 1)
        line +=
            QStringLiteral(" (and %1 more signals that never fit)").arg(result.warningCount - 1);
    return line;
}

} // namespace dbc
