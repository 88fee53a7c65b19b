#include "options.h"

#include "commandhelp.h"
#include "link/discovery.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>

namespace cli {

namespace {

Failure usage(const QString &text)
{
    return Failure{Usage, text};
}

// Whole-text patterns: no sign, no blanks, no prefix.
bool matches(const QString &text, const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))
        .match(text)
        .hasMatch();
}

} // namespace

std::optional<quint32> hexIdentifier(const QString &text, bool extended)
{
    bool ok = false;
    const quint32 v = text.toUInt(&ok, 16);
    if (!ok || !matches(text, "[0-9A-Fa-f]{1,8}") || v < 1 ||
        v > (extended ? IdentifierLimit : 0x7FFu))
        return std::nullopt;
    return v;
}

Request readRequest(const QStringList &arguments)
{
    Request r;
    r.command = arguments.value(1);
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption min(QStringLiteral("min"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption max(QStringLiteral("max"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption extended(QStringLiteral("extended"));
    const QCommandLineOption bitRate(QStringLiteral("bit-rate"), QString(), QStringLiteral("KBIT"));
    const QCommandLineOption listen(QStringLiteral("listen"));
    const QCommandLineOption duration(QStringLiteral("duration"), QString(), QStringLiteral("S"));
    const QCommandLineOption polls(QStringLiteral("polls"), QString(), QStringLiteral("N"));
    const QCommandLineOption idle(QStringLiteral("idle"), QString(), QStringLiteral("S"));
    const QCommandLineOption output(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption dbcFile(QStringLiteral("dbc"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    const QList<QCommandLineOption> every{port,  min,  max,    extended, bitRate, listen, duration,
                                          polls, idle, output, format,   dbcFile, verbose};
    QList<QCommandLineOption> options{port, verbose};
    if (r.command == u"search")
        options << min << max << extended << bitRate << listen << duration << polls << idle
                << output << format << dbcFile;
    else if (r.command == u"launch")
        options << extended;
    else if (r.command == u"read-back")
        options << output;
    parser.addOptions(options);
    if (const auto wrong = parseCommandOptions(parser, arguments))
        throw usage(QStringLiteral("%1: %2").arg(r.command, *wrong));
    for (const QCommandLineOption &o : options) {
        if (o.valueName().isEmpty())
            continue;
        const QString name = o.names().first();
        const QStringList values = parser.values(o);
        // Only --port is repeated; any other option takes one value.
        if (name != u"port" && values.size() > 1)
            throw usage(QStringLiteral("--%1 is given %2 times; give it once.")
                            .arg(name)
                            .arg(values.size()));
        // "--duration --port X": the option name that follows is not the value.
        for (const QString &value : values) {
            if (!value.startsWith(QLatin1String("--")))
                continue;
            const QString named = value.mid(2).section(u'=', 0, 0);
            for (const QCommandLineOption &known : every)
                if (known.names().contains(named))
                    throw usage(QStringLiteral("--%1 needs a value, not the option '%2'.")
                                    .arg(name, value));
        }
    }
    const QStringList positional = parser.positionalArguments();
    if (r.command == u"launch") {
        if (positional.size() != 1)
            throw usage(QStringLiteral("launch: needs the launch set's FILE."));
        r.file = positional.first();
    } else if (!positional.isEmpty()) {
        throw usage(
            QStringLiteral("%1: unexpected argument '%2'.").arg(r.command, positional.first()));
    }
    r.ports = parser.values(port);
    for (const QString &path : r.ports) {
        if (path.isEmpty() || path.contains(u':'))
            throw usage(
                QStringLiteral("--port needs a device path without ':', not '%1'.").arg(path));
    }
    r.verbose = parser.isSet(verbose);
    if (r.command == u"launch")
        r.extended = parser.isSet(extended);
    if (r.command == u"read-back") {
        r.output = parser.value(output);
        if (parser.isSet(output) && r.output.isEmpty())
            throw usage(QStringLiteral("--output needs a FILE, not ''."));
    }
    if (r.command != u"search")
        return r;

    r.extended = parser.isSet(extended);
    r.listen = parser.isSet(listen);
    r.output = parser.value(output);
    if (parser.isSet(output) && r.output.isEmpty())
        throw usage(QStringLiteral("--output needs a FILE, not ''."));
    const auto hexValue = [&](const QCommandLineOption &o,
                              const char *name) -> std::optional<quint32> {
        if (!parser.isSet(o))
            return std::nullopt;
        const QString text = parser.value(o);
        const std::optional<quint32> v = hexIdentifier(text, r.extended);
        if (!v)
            throw usage(
                QStringLiteral("--%1 needs a hexadecimal identifier from 1 to %2, not '%3'.")
                    .arg(QLatin1String(name),
                         QString::number(r.extended ? IdentifierLimit : 0x7FF, 16).toUpper(),
                         text));
        return v;
    };
    r.minimum = hexValue(min, "min");
    r.maximum = hexValue(max, "max");
    if (r.minimum && r.maximum && *r.maximum < *r.minimum)
        throw usage(QStringLiteral("--max must not be below --min."));
    if (parser.isSet(bitRate)) {
        const QString text = parser.value(bitRate);
        if (adapter::bitRateCode(text) == 0 || !matches(text, "[0-9]+"))
            throw usage(QStringLiteral("--bit-rate needs 250, 500 or 1000, not '%1'.").arg(text));
        r.bitRate = text.toInt();
    }
    const auto seconds = [&](const QCommandLineOption &o,
                             const char *name) -> std::optional<double> {
        if (!parser.isSet(o))
            return std::nullopt;
        bool ok = false;
        const QString text = parser.value(o);
        const double v = QLocale::c().toDouble(text, &ok);
        if (!ok || !matches(text, "[0-9]*\\.?[0-9]*([eE][-+]?[0-9]+)?") || !(v > 0) ||
            v > LongestSeconds)
            throw usage(
                QStringLiteral("--%1 needs a number of seconds above 0 and at most "
                               "%2, not '%3'.")
                    .arg(QLatin1String(name), QString::number(LongestSeconds, 'f', 0), text));
        return v;
    };
    r.durationS = seconds(duration, "duration");
    r.idleS = seconds(idle, "idle");
    if (parser.isSet(polls)) {
        bool ok = false;
        const QString text = parser.value(polls);
        const qint64 n = text.toLongLong(&ok);
        if (!ok || !matches(text, "[0-9]+") || n < 1)
            throw usage(
                QStringLiteral("--polls needs a whole number above 0, not '%1'.").arg(text));
        r.polls = n;
    }
    if (int(r.durationS.has_value()) + int(r.idleS.has_value()) + int(r.polls.has_value()) > 1)
        throw usage(QStringLiteral("give one of --duration, --polls and --idle."));
    if (parser.isSet(format)) {
        const auto f = record::formatFromName(parser.value(format));
        if (!f)
            throw usage(QStringLiteral("--format needs candump, asc or csv, not '%1'.")
                            .arg(parser.value(format)));
        r.format = *f;
    }
    r.dbc = parser.value(dbcFile);
    if (parser.isSet(dbcFile) && r.dbc.isEmpty())
        throw usage(QStringLiteral("--dbc needs a FILE, not ''."));
    if (!r.dbc.isEmpty() && r.format != record::Format::Csv)
        throw usage(QStringLiteral("--dbc adds columns to a CSV recording: give --format csv."));
    return r;
}

} // namespace cli
