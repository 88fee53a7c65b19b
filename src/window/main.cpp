#include "Unit1.h"
#include "adapter/endingsignals.h"
#include "cli/commandline.h"
#include "cli/output.h"
#include "link/systemports.h"
#include "operator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace {

// The last resort: an error that escapes a handler outside the window's own
// guards still reaches the one error report.
class Application final : public QApplication
{
public:
    using QApplication::QApplication;
    TForm1 *window = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            if (window)
                window->reportError(QString::fromStdString(e.what()));
        } catch (...) {
            if (window)
                window->reportError(QStringLiteral("Unknown error"));
        }
        return false;
    }
};

constexpr int UsageError = 2;

// Qt's own options, which QApplication takes from the same command line: accepted and left
// to it, kept out of the help.
struct QtOption
{
    const char *name;
    bool hasValue;
};
constexpr QtOption QtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"style", true},           {"stylesheet", true},
    {"reverse", false},        {"widgetcount", false},
};

int usageError(const QString &text)
{
    cli::print(stderr, QStringLiteral("canbrevix: %1 Try 'canbrevix --help'.\n").arg(text));
    return UsageError;
}

// The parser names an unknown option without its dashes and value; the report names it as
// it was typed ("--bogus", "-x").
QString optionAsTyped(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments.sliced(1)) {
        if (argument == u"--")
            break;
        const qsizetype dashes = argument.startsWith(u"--") ? 2 : argument.startsWith(u'-') ? 1 : 0;
        const QString typed = argument.section(u'=', 0, 0);
        if (dashes > 0 && typed.sliced(dashes) == name)
            return typed;
    }
    return name;
}

// Reads the command line before anything needs a display. Returns the exit status when the
// program ends here (help, version, a usage error); otherwise the window starts, its port list
// (`ports`) the paths named by --port or else by CANBREVIX_PORTS; with neither, the system's.
std::optional<int> readCommandLine(int argc, char *argv[], std::optional<QStringList> &ports,
                                   QString &dbcFile, QString &recordingFile)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // "-platform xcb" and "-style fusion" as Qt writes them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Captures and launches CAN frames through a CAN bus adapter on a serial "
                       "port. Unless asked for help or its version, it opens its window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("List the serial device PATH as a port; repeat the option for more. "
                       "Connect then probes exactly these, named COM1, COM2, ... in the "
                       "order given. The same as CANBREVIX_PORTS=PATH1:PATH2, which it "
                       "overrides."),
        QStringLiteral("PATH"));
    const QCommandLineOption dbc(
        QStringLiteral("dbc"),
        QStringLiteral("Open the window with the DBC file FILE loaded: frame names and the "
                       "Signals window."),
        QStringLiteral("FILE"));
    const QCommandLineOption open(
        QStringLiteral("open"),
        QStringLiteral("Open the window with the recording FILE (candump log, ASC or this "
                       "tool's CSV) playing into its views, as fast as they take it; nothing "
                       "is sent to the adapter while it is open."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, port, dbc, open});
    for (const QtOption &qt : QtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name), QString(),
                                  qt.hasValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(arguments)) {
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            return usageError(QStringLiteral("Unknown option '%1'.")
                                  .arg(optionAsTyped(arguments, unknown.first())));
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    const QStringList paths = parser.values(port);
    for (const QString &path : paths) {
        if (path.isEmpty() || path.contains(u':'))
            return usageError(
                QStringLiteral("--port needs a device path without ':', not '%1'.").arg(path));
    }

    if (parser.isSet(help)) {
        // The usage line names the program as it was started, which only the
        // application object knows.
        QCoreApplication core(argc, argv);
        cli::print(stdout, parser.helpText() + cli::commandsHelp());
        return 0;
    }
    if (parser.isSet(version)) {
        cli::print(stdout, QStringLiteral("canbrevix %1\n").arg(QStringLiteral(CANBREVIX_VERSION)));
        return 0;
    }
    dbcFile = parser.value(dbc);
    recordingFile = parser.value(open);
    if (!paths.isEmpty())
        ports = paths;
    else if (qEnvironmentVariableIsSet("CANBREVIX_PORTS"))
        ports = qEnvironmentVariable("CANBREVIX_PORTS").split(u':', Qt::SkipEmptyParts);
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("CAN Brevix V1.05"));
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Ties the window to its desktop entry (and so its icon) where the shell asks.
    QApplication::setDesktopFileName(QStringLiteral("io.github.canbrevix.CanBrevix"));
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        if (cli::isCommand(arguments)) {
            // No display, no widgets: a core application runs the subcommand. Its event loop
            // is Qt's own rather than glib's, which wakes itself through a descriptor each
            // time a wait for the adapter begins or ends (about a tenth of a search's CPU).
            qputenv("QT_NO_GLIB", "1");
            QCoreApplication core(argc, argv);
            return cli::run(arguments);
        }
    }
    std::optional<QStringList> paths;
    QString dbcFile;
    QString recordingFile;
    if (const std::optional<int> status =
            readCommandLine(argc, argv, paths, dbcFile, recordingFile))
        return *status;
#ifdef QT_NO_DEBUG
    app::silenceQtMessages(); // nothing is logged to the console
#endif
    Application application(argc, argv);

    adapter::SystemPorts ports(paths);
    app::DesktopOperator desk;
    TForm1 form1(ports, desk);
    desk.setWindow(&form1);
    application.window = &form1;
    if (!dbcFile.isEmpty()) {
        QString error;
        if (!form1.openDbc(dbcFile, &error)) {
            cli::print(stderr, QStringLiteral("canbrevix: %1\n").arg(error));
            return 6;
        }
    }
    if (!recordingFile.isEmpty()) {
        QString error;
        if (!form1.openRecording(QFileInfo(recordingFile).absoluteFilePath(), &error)) {
            cli::print(stderr, QStringLiteral("canbrevix: %1\n").arg(error));
            return 6;
        }
    }
    // The session ending (SIGTERM, SIGHUP) or Ctrl+C ends the program as End
    // Program does: the exchange under way unwinds and puts its port back.
    adapter::onEndingSignals(&form1, [&form1](int) {
        form1.endExchanges();
        QCoreApplication::quit();
    });
    form1.show();
    return application.exec();
}
