#include "settingscommand.h"

#include "exchange.h"

namespace adapter {

QByteArray settingsMessage(quint8 command, const std::array<quint8, 4> &minimum,
                           const std::array<quint8, 4> &maximum, quint8 bitRateCode, bool extended)
{
    QByteArray m;
    m.append(char(Preamble0)).append(char(Preamble1)).append(char(command));
    for (const quint8 b : minimum)
        m.append(char(b));
    for (const quint8 b : maximum)
        m.append(char(b));
    if (command == code::SetBitRate)
        m.append(char(bitRateCode));
    m.append(char(extended ? 1 : 0));
    return m;
}

} // namespace adapter
