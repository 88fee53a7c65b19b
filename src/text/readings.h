#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <stdexcept>

// Conversions shared by the filter boxes and the launch rows.
namespace readings {

// A text that a reader could not turn into a number. Handlers that do not
// catch it let it reach the error report, which shows what().
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// "$" followed by hexadecimal digits (either case), with the "$" added when the
// text holds none; at most eight significant digits (an unsigned 32-bit value).
std::optional<quint32> hexReading(const QString &text);

// A signed 32-bit decimal integer with an optional sign; nothing else.
std::optional<qint32> decimalReading(const QString &text);

// The same readings, throwing ConversionError with the offending text.
quint32 hexValue(const QString &text);
qint32 decimalValue(const QString &text);

// Upper-case hexadecimal digits padded with zeros to `digits`.
QString hexText(quint32 value, int digits);

} // namespace readings
