#include "commandhelp.h"

#include <QCommandLineParser>

namespace cli {

namespace {

constexpr auto Ports =
    "  --port PATH           List the serial device PATH as a port; repeat for more.\n"
    "                        Without it, CANBREVIX_PORTS or the system's devices.\n"
    "  --verbose             A line on standard error for each step.\n";

constexpr auto Statuses =
    "Exit status: 0 done, 2 usage, 3 no adapter found, 4 the adapter did not answer\n"
    "as expected, 5 port error, 6 a file could not be read or written.\n";

constexpr auto FileStatuses =
    "Exit status: 0 done, 2 usage, 6 a file could not be read or written (its name,\n"
    "line and what was expected on standard error; no output file is left behind).\n";

QString usage(const char *synopsis, const char *what, const char *options, bool ports,
              const char *statuses = Statuses)
{
    return QStringLiteral("Usage: canbrevix %1\n\n%2\n\nOptions:\n%3%4  -h, --help            "
                          "Show this help and exit.\n\n%5")
        .arg(QLatin1String(synopsis), QLatin1String(what), QLatin1String(options),
             ports ? QLatin1String(Ports) : QLatin1String(), QLatin1String(statuses));
}

} // namespace

QString commandUsage(const QString &command)
{
    if (command == u"probe")
        return usage("probe [--port PATH]...",
                     "Finds the adapter as Connect does and prints one \"key: value\" a line:\n"
                     "port, device, bit-rate, launched and listening.",
                     "", true);
    if (command == u"search")
        return usage(
            "search [--port PATH]... [--min HEX] [--max HEX] [--extended]\n"
            "                 [--bit-rate KBIT] [--listen]\n"
            "                 [--duration SECONDS | --polls N | --idle SECONDS]\n"
            "                 [--output FILE] [--format candump|asc|csv] [--dbc FILE]",
            "Starts a search (only the settings asked for are sent), polls every 50 ms and\n"
            "records each frame received again, at the poll's time, to FILE or standard\n"
            "output; then Stop Search. Without a limit it runs until SIGINT or SIGTERM.",
            "  --min HEX, --max HEX  The identifier range (1 to 7FF, or 1FFFFFFF with\n"
            "                        --extended).\n"
            "  --extended            29-bit identifiers.\n"
            "  --bit-rate KBIT       Set the bus's bit rate first: 250, 500 or 1000.\n"
            "  --listen              Listening mode on first.\n"
            "  --duration SECONDS    End after that long.\n"
            "  --polls N             End after N polls.\n"
            "  --idle SECONDS        End once no frame's count has risen for that long.\n"
            "  --output FILE         The recording's file (default: standard output).\n"
            "  --format NAME         candump (default), asc or csv.\n"
            "  --dbc FILE            With --format csv: a column per signal of the DBC\n"
            "                        file, \"Message.Signal\", with its physical value.\n",
            true);
    if (command == u"launch")
        return usage("launch FILE [--port PATH]... [--extended]",
                     "Uploads the launch set in FILE, as CAN Launch does.",
                     "  --extended            The 29-bit list transfer.\n", true);
    if (command == u"stop")
        return usage("stop [--port PATH]...", "Stops the launched list, as Stop CAN does.", "",
                     true);
    if (command == u"read-back")
        return usage("read-back [--port PATH]... [--output FILE]",
                     "Reads the adapter's list back and writes it as a launch set.",
                     "  --output FILE         The launch set's file (default: standard output).\n",
                     true);
    if (command == u"changes")
        return usage(
            "changes FILE [--mark SECONDS] [--notch SECONDS] [--dbc FILE]\n"
            "                  [--format text|csv]\n"
            "       canbrevix changes [--port PATH]... [search options] [--mark SECONDS]\n"
            "                  [--notch SECONDS] [--dbc FILE] [--format text|csv]",
            "The Byte Changes table of a recording (candump, ASC or this tool's CSV, from\n"
            "this tool or any other) read as the adapter would have reported it at 50 ms\n"
            "polls, or of a live search (no FILE: a search as 'canbrevix search' runs it,\n"
            "with its options, ended by its limit or by Ctrl+C): for each frame and data\n"
            "byte, how often it changed and which bits changed. With a mark, the changes\n"
            "since the mark and the bits the notch keeps: those that changed after the mark\n"
            "and not within the notch's window before it.",
            "  --mark SECONDS        Take the mark that many seconds after the recording's\n"
            "                        first frame (a live search's first poll).\n"
            "  --notch SECONDS       The notch's window before the mark (default 10).\n"
            "  --dbc FILE            Name the frames and the signals of the changed bits.\n"
            "  --format NAME         text (default) or csv.\n"
            "  --verbose             Name the frames the 50-record limit left out, by poll.\n",
            false, FileStatuses);
    if (command == u"decode")
        return usage("decode FILE --dbc FILE [--output FILE]",
                     "Every signal of the DBC file, with its physical value, for the frames of\n"
                     "the recording FILE read at 50 ms polls: the CSV of 'canbrevix search\n"
                     "--format csv --dbc FILE', one line for each frame received again at a poll.",
                     "  --dbc FILE            The DBC file (needed).\n"
                     "  --output FILE         The CSV file (default: standard output).\n"
                     "  --verbose             Name the frames the 50-record limit left out.\n",
                     false, FileStatuses);
    if (command == u"bus")
        return usage(
            "bus [--port PATH]... [--min HEX] [--max HEX] [--extended]\n"
            "              [--bit-rate KBIT] [--listen on|off] [--detect]",
            "A search driven through standard input, each poll's frames on standard\n"
            "output: the python-can interface \"canbrevix\" runs it. Commands, a line\n"
            "each: launch standard|extended ROW;ROW..., stop-launch, range MIN MAX, quit.",
            "  --min HEX, --max HEX  The search's identifier range.\n"
            "  --extended            29-bit identifiers.\n"
            "  --bit-rate KBIT       250, 500 or 1000: CAN BR before the search.\n"
            "  --listen on|off       The listening mode before the search.\n"
            "  --detect              List the ports on which an adapter answers, and exit.\n",
            true);
    if (command == u"convert")
        return usage(
            "convert IN OUT [--format candump|asc|csv]",
            "Converts a recording between candump, ASC and this tool's CSV, frame by\n"
            "frame with the times of IN. The format of OUT is --format's or told by its\n"
            "suffix: .log or .candump (candump), .asc, .csv. OUT \"-\" is standard output.",
            "  --format NAME         candump, asc or csv.\n", false, FileStatuses);
    return {};
}

bool asksForHelp(const QStringList &arguments)
{
    for (const QString &argument : arguments.sliced(qMin<qsizetype>(2, arguments.size()))) {
        if (argument == u"--")
            return false;
        if (argument == u"--help" || argument == u"-h")
            return true;
    }
    return false;
}

std::optional<QString> parseCommandOptions(QCommandLineParser &parser, const QStringList &arguments)
{
    QStringList rest = arguments;
    rest.removeAt(1);
    if (parser.parse(rest))
        return std::nullopt;
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("unknown option '%1%2'.")
            .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                 unknown.first());
    return parser.errorText();
}

} // namespace cli
