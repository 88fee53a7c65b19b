#include "launchset.h"

#include "text/escaped.h"
#include "text/outputfile.h"
#include "text/readings.h"

#include <QFile>
#include <QRegularExpression>

namespace launch {

namespace {

// The fields of one row as written, before they are checked.
struct Fields
{
    QString identifier;
    QString rtr;
    QString length;
    QStringList data;
    QString period;
};

bool isHex(const QString &text, int maxDigits)
{
    if (text.isEmpty() || (maxDigits > 0 && text.size() > maxDigits))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

RowTexts resetRow()
{
    return {QStringLiteral("0"), {}, {}, {}, {}, QStringLiteral("10")};
}

// Checks the fields of row `row` and gives its texts, or what is wrong with them.
std::optional<RowTexts> rowTexts(int row, const Fields &f, QString *error)
{
    const auto fail = [&](const QString &what) {
        *error = what;
        return std::nullopt;
    };
    const std::optional<quint32> identifier =
        isHex(f.identifier, 0) ? readings::hexReading(f.identifier) : std::nullopt;
    if (!identifier)
        return fail(QStringLiteral("identifier \"%1\" is not a hexadecimal number of up to 32 bits")
                        .arg(f.identifier));
    if (*identifier == 0)
        return fail(QStringLiteral("identifier 0 launches nothing"));
    if (!isHex(f.rtr, 2))
        return fail(QStringLiteral("RTR \"%1\" is not one or two hexadecimal digits").arg(f.rtr));
    if (!isHex(f.length, 2) || readings::hexValue(f.length) > 8)
        return fail(QStringLiteral("length \"%1\" is not 0 to 8").arg(f.length));
    const int length = int(readings::hexValue(f.length));
    for (const QString &byte : f.data) {
        if (!isHex(byte, 2))
            return fail(
                QStringLiteral("data byte \"%1\" is not one or two hexadecimal digits").arg(byte));
    }
    if (f.data.size() != length)
        return fail(QStringLiteral("length %1 but %2 data bytes").arg(length).arg(f.data.size()));
    const std::optional<qint32> period = readings::decimalReading(f.period);
    if (!period || *period < 10 || *period > 1000 || *period % 10 != 0 ||
        !f.period.front().isDigit())
        return fail(
            QStringLiteral("period \"%1\" is not 10 to 1000 ms in steps of 10").arg(f.period));
    return RowTexts{QString::number(row), f.identifier.toUpper(),      f.rtr.toUpper(),
                    f.length.toUpper(),   f.data.join(u' ').toUpper(), QString::number(*period)};
}

// What the launch makes of the rows; a set whose rows would not go out as they
// stand is refused, whatever the checks above let through.
bool launches(const std::array<RowTexts, Rows> &rows, int used, QString *error)
{
    const Build build = buildLaunchList(rows);
    if (build.error)
        *error = *build.error;
    else if (!build.notices.isEmpty())
        *error = noticeText(build.notices.first());
    else if (build.listLength != used * EntrySize)
        *error = QStringLiteral("the launch would not send every row");
    else
        return true;
    return false;
}

QString line(const QString &row, const QString &identifier, const QString &rtr,
             const QString &length, const QString &data, const QString &period)
{
    return row.leftJustified(6) + u' ' + identifier.leftJustified(11) + u' ' +
           rtr.leftJustified(4) + u' ' + length.leftJustified(7) + u' ' + data.leftJustified(24) +
           u' ' + period;
}

QString header()
{
    return LaunchSetFirstLine + u'\n' +
           line(QStringLiteral("# row"), QStringLiteral("identifier"), QStringLiteral("rtr"),
                QStringLiteral("length"), QStringLiteral("data"), QStringLiteral("period")) +
           u'\n';
}

QString line(const RowTexts &r)
{
    return line(r.number, r.identifier, r.rtr, r.length, r.data, r.period) + u'\n';
}

} // namespace

std::optional<LaunchSet> readLaunchSet(const QString &text, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF)))
        lines.first().remove(0, 1);
    for (QString &l : lines) {
        if (l.endsWith(u'\r'))
            l.chop(1);
    }
    const auto fail = [&](int lineNumber, const QString &what) {
        *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(text::escapedControls(what));
        return std::nullopt;
    };

    const QString first = lines.first().trimmed();
    static const QRegularExpression otherVersion(
        QStringLiteral("^# CAN Brevix launch set (\\d+)$"));
    if (first != LaunchSetFirstLine) {
        const QRegularExpressionMatch m = otherVersion.match(first);
        if (m.hasMatch())
            return fail(1, QStringLiteral("launch set version %1; this program reads version 1")
                               .arg(m.captured(1)));
        return fail(1, QStringLiteral("not a launch set: the first line must be \"%1\"")
                           .arg(LaunchSetFirstLine));
    }

    LaunchSet set;
    set.rows.fill(resetRow());
    static const QRegularExpression spaces(QStringLiteral("[ \\t]+"));
    for (int i = 1; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        QString l = lines[i];
        if (const qsizetype hash = l.indexOf(u'#'); hash >= 0)
            l.truncate(hash);
        QStringList words = l.split(spaces, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (set.used == Rows)
            return fail(lineNumber, QStringLiteral("more than %1 rows").arg(Rows));
        const QString expected = QString::number(set.used + 1);
        if (words.first() != expected)
            return fail(lineNumber,
                        QStringLiteral("row %1 expected, not \"%2\"").arg(expected, words.first()));
        if (words.size() < 5)
            return fail(lineNumber, QStringLiteral("a row is <row> <identifier> <rtr> <length> "
                                                   "<data bytes> <period>"));
        Fields f;
        f.identifier = words[1];
        f.rtr = words[2];
        f.length = words[3];
        f.period = words.last();
        f.data = words.mid(4, words.size() - 5);
        QString what;
        const std::optional<RowTexts> row = rowTexts(set.used + 1, f, &what);
        if (!row)
            return fail(lineNumber, what);
        set.rows[set.used++] = *row;
    }
    if (set.used > 0 && !launches(set.rows, set.used, error))
        return std::nullopt;
    error->clear();
    return set;
}

std::optional<QString> writeLaunchSet(const std::array<RowTexts, Rows> &rows, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    int used = 0;
    for (int k = 0; k < Rows; ++k) {
        const std::optional<qint32> number = readings::decimalReading(rows[k].number);
        if (!number) {
            *error = QStringLiteral("row %1: number \"%2\" is not a number")
                         .arg(k + 1)
                         .arg(rows[k].number);
            return std::nullopt;
        }
        used += *number > 0;
    }

    // The launch sends the first rows, as many as are in use.
    std::array<RowTexts, Rows> checked;
    checked.fill(resetRow());
    QString text = header();
    for (int k = 0; k < used; ++k) {
        const RowTexts &r = rows[k];
        Fields f;
        f.identifier = wordList(r.identifier).value(0);
        f.rtr = r.rtr.trimmed();
        f.length = r.length.trimmed();
        f.data = wordList(r.data);
        const std::optional<qint32> period = readings::decimalReading(r.period.trimmed());
        f.period = period ? QString::number(*period / 10 * 10) : r.period;
        QString what;
        const std::optional<RowTexts> row = rowTexts(k + 1, f, &what);
        if (!row) {
            *error = QStringLiteral("row %1: %2").arg(k + 1).arg(what);
            return std::nullopt;
        }
        checked[k] = *row;
        text += line(*row);
    }
    if (used > 0 && !launches(checked, used, error))
        return std::nullopt;
    error->clear();
    return text;
}

QString launchSetOfReadBack(const LaunchBuffer &buffer, int size, QStringList *leftOut)
{
    QString text = header();
    const int entries = qBound(0, size, LaunchBufferSize) / EntrySize;
    int row = 0;
    for (int i = 0; i < entries; ++i) {
        const quint8 *e = buffer.data() + i * EntrySize;
        const quint32 identifier =
            quint32(e[0]) << 24 | quint32(e[1]) << 16 | quint32(e[2]) << 8 | quint32(e[3]);
        const quint8 length = e[5];
        const quint8 period = e[14];
        QString why;
        if (identifier == 0)
            why = QStringLiteral("identifier 0");
        else if (length > 8)
            why = QStringLiteral("data length %1").arg(length);
        else if (period < 1 || period > 100)
            why = QStringLiteral("period %1 ms").arg(period * 10);
        if (!why.isEmpty()) {
            if (leftOut)
                *leftOut << QStringLiteral("entry %1: %2").arg(i + 1).arg(why);
            continue;
        }
        QStringList data;
        for (int b = 0; b < length; ++b)
            data << readings::hexText(e[6 + b], 2);
        text +=
            line({QString::number(++row), readings::hexText(identifier, identifier > 0x7FF ? 8 : 3),
                  readings::hexText(e[4], e[4] > 0xF ? 2 : 1), QString::number(length),
                  data.join(u' '), QString::number(period * 10)});
    }
    return text;
}

std::optional<LaunchSet> loadLaunchSet(const QString &path, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // A launch set is a few hundred bytes; anything far larger is not one.
    const QByteArray bytes = file.read(64 * 1024 + 1);
    if (bytes.size() > 64 * 1024) {
        *error = QStringLiteral("%1: not a launch set: far too long").arg(path);
        return std::nullopt;
    }
    QString what;
    std::optional<LaunchSet> set = readLaunchSet(QString::fromUtf8(bytes), &what);
    if (!set)
        *error = QStringLiteral("%1: %2").arg(path, what);
    return set;
}

bool saveLaunchSet(const QString &path, const QString &text, QString *error)
{
    return OutputFile::writeAll(path, text.toUtf8(), error);
}

} // namespace launch
