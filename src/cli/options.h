#pragma once

#include "commandline.h"
#include "record/formats.h"

#include <QString>
#include <QStringList>
#include <optional>

// The subcommands' options, read and checked before anything is opened.
namespace cli {

inline constexpr quint32 IdentifierLimit = 0x1FFFFFFF;
// The longest --duration and --idle, in seconds.
inline constexpr double LongestSeconds = 1e7;

// A search polls the adapter every PollMs milliseconds.
inline constexpr int PollMs = 50;

// An identifier typed as an option's or a command's value: hexadecimal digits alone (no
// blanks, sign or "0x"), 1 to 7FF, or to 1FFFFFFF when `extended`.
std::optional<quint32> hexIdentifier(const QString &text, bool extended);

// A failure that ends the command: its status and its one line.
struct Failure
{
    Status status;
    QString text;
};

// What a command was asked to do, read from its options.
struct Request
{
    QString command;
    QStringList ports;
    QString file; // launch: the set to send
    std::optional<quint32> minimum, maximum;
    bool extended = false;
    std::optional<int> bitRate;
    bool listen = false;
    std::optional<double> durationS, idleS;
    std::optional<qint64> polls;
    QString output;
    record::Format format = record::Format::Candump;
    QString dbc; // signals added to a CSV recording
    bool verbose = false;

    // The identifier range a search asks the adapter for.
    quint32 lowest() const { return minimum.value_or(1); }
    quint32 highest() const { return maximum.value_or(extended ? IdentifierLimit : 0x7FF); }
};

// Reads the options (argv, the program's name first, the subcommand second). A
// usage error is thrown as a Failure with status Usage: an unknown option, a
// value that is not what the option takes, an option that takes one value given
// twice, an option's name where its value should be.
Request readRequest(const QStringList &arguments);

} // namespace cli
