// The DBC reader, which takes whatever file an operator hands it, and the decoder over what
// it read.
//
// Input: the file's bytes, as they are. A file that is refused must say where (a line and
// column within the text) and leave no database. A file that is read must give a database
// whose look-ups, multiplexer order and columns hold together, and frames of every length
// decoded by it must only give signals whose bits lie within the frame.

#include "dbc/dbcreader.h"
#include "dbc/decoder.h"
#include "fuzzcheck.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using fuzzing::check;

// The text names a line and column of the file.
void checkPlace(const QString &message, QByteArrayView text)
{
    static const QRegularExpression form(QStringLiteral("^line (\\d+), column (\\d+): .+"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(message);
    check(match.hasMatch(), "an error names its line and column");
    const qsizetype line = match.captured(1).toLongLong();
    const qsizetype column = match.captured(2).toLongLong();
    check(line >= 1 && line <= text.count('\n') + 1, "the error's line is in the file");
    qsizetype start = 0;
    for (qsizetype n = 1; n < line; ++n)
        start = text.indexOf('\n', start) + 1;
    qsizetype end = text.indexOf('\n', start);
    if (end < 0)
        end = text.size();
    check(column >= 1 && column <= end - start + 1, "the error's column is in its line");
}

void checkError(const dbc::ReadResult &result, QByteArrayView text)
{
    check(!result.database, "a refused file gives no database");
    checkPlace(result.error, text);
}

void checkDatabase(const dbc::Database &db)
{
    check(qsizetype(db.messages.size()) == db.byKey.size(), "one key a message");
    int column = 0;
    for (const dbc::Message &message : db.messages) {
        check(db.message(message.identifier, message.extended) == &message,
              "a message is found by its identifier");
        check(message.identifier <= (message.extended ? 0x1FFFFFFFu : 0x7FFu),
              "identifier within its kind");
        check(message.firstColumn == column, "columns follow the messages");
        column += int(message.signalList.size());
        const size_t count = message.signalList.size();
        check(message.decodeOrder.size() == count, "every signal is decoded once");
        std::vector<bool> placed(count, false);
        for (const int i : message.decodeOrder) {
            check(i >= 0 && size_t(i) < count && !placed[size_t(i)], "the order is a permutation");
            const int multiplexer = message.signalList[size_t(i)].multiplexer;
            check(multiplexer < int(count), "a multiplexer in the message");
            check(multiplexer < 0 || placed[size_t(multiplexer)],
                  "a multiplexer is decoded before what it selects");
            placed[size_t(i)] = true;
        }
        for (const dbc::Signal &signal : message.signalList) {
            check(signal.field.length >= 1, "a signal has bits");
            check(std::is_sorted(signal.values.begin(), signal.values.end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; }),
                  "value tables are sorted");
        }
    }
    check(dbc::csvColumns(db).size() == column, "a column for each signal");
}

void checkDecoding(const dbc::Database &db, QByteArrayView text)
{
    std::vector<dbc::DecodedSignal> out;
    const size_t messages = std::min<size_t>(db.messages.size(), 32);
    for (size_t m = 0; m < messages; ++m) {
        const dbc::Message &message = db.messages[m];
        for (int length = 0; length <= 8; ++length) {
            capture::FrameRecord record;
            record.identifier = message.identifier;
            record.length = quint8(length);
            for (int i = 0; i < 8; ++i)
                record.data[size_t(i)] =
                    text.isEmpty()
                        ? 0
                        : quint8(
                              text[(m * 9 + size_t(length) * 8 + size_t(i)) % size_t(text.size())]);
            check(dbc::decode(db, record, message.extended, out) == &message,
                  "a frame is decoded as its message");
            check(out.size() == message.signalList.size(), "a result for each signal");
            for (size_t i = 0; i < out.size(); ++i) {
                const dbc::Signal &signal = message.signalList[i];
                const dbc::DecodedSignal &decoded = out[i];
                const int needed = capture::bytesNeeded(signal.field);
                switch (decoded.state) {
                case dbc::SignalState::Decoded:
                    check(needed >= 1 && needed <= length, "a decoded signal's bits fit");
                    check(signal.field.length >= 64 || decoded.bits >> signal.field.length == 0,
                          "no bits beyond the signal's length");
                    check(signal.multiplexer < 0 ||
                              out[size_t(signal.multiplexer)].state == dbc::SignalState::Decoded,
                          "a selected signal's multiplexer is decoded");
                    check(decoded.text == nullptr ||
                              dbc::valueText(signal.values, decoded.integer) == decoded.text,
                          "the value's text is from the signal's table");
                    check(!dbc::physicalText(signal, decoded).contains(u','), "no decimal comma");
                    check(!signal.hasRange() || !decoded.outOfRange ||
                              !(decoded.physical >= signal.minimum &&
                                decoded.physical <= signal.maximum),
                          "a value within the range is not out of it");
                    break;
                case dbc::SignalState::NotSelected:
                    check(signal.multiplexer >= 0, "only a multiplexed signal is not selected");
                    break;
                case dbc::SignalState::DoesNotFit:
                    check(needed == 0 || needed > length ||
                              (signal.multiplexer >= 0 && out[size_t(signal.multiplexer)].state ==
                                                              dbc::SignalState::DoesNotFit),
                          "a signal that fits is not refused");
                    break;
                }
            }
            const QStringList row = dbc::csvValues(db, record, message.extended);
            for (size_t i = 0; i < out.size(); ++i)
                check(row[message.firstColumn + qsizetype(i)].isEmpty() ==
                          (out[i].state != dbc::SignalState::Decoded),
                      "a value in the row for each decoded signal");
        }
        capture::FrameRecord remote;
        remote.identifier = message.identifier;
        remote.rtr = 1;
        check(dbc::decode(db, remote, message.extended, out) == nullptr,
              "a remote frame carries no signals");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const dbc::ReadResult result = dbc::readDbc(text);
    if (!result.database) {
        checkError(result, text);
        return 0;
    }
    check(result.error.isEmpty(), "no error with a database");
    check(result.warnings.size() == std::min(result.warningCount, 100), "the warnings counted");
    for (const QString &warning : result.warnings)
        checkPlace(warning, text);
    checkDatabase(*result.database);
    checkDecoding(*result.database, text);
    return 0;
}
