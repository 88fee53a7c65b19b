#include "portnames.h"

#include <QSerialPortInfo>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace adapter {

QString PortNames::list(const std::optional<QStringList> &)
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t valueName[256];
            DWORD nameLength = 256;
            wchar_t data[256];
            DWORD dataBytes = sizeof(data);
            DWORD type = 0;
            const LONG rc = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<LPBYTE>(data), &dataBytes);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS || type != REG_SZ)
                continue;
            names
                << QString::fromWCharArray(data, int(dataBytes / sizeof(wchar_t))).remove(QChar());
        }
        RegCloseKey(key);
    }
    QList<PortInfo> ports;
    for (const QString &name : names) {
        const QSerialPortInfo port(name);
        ports << PortInfo{name, port.isNull() ? QStringList() : detailsOf(port), {}, true};
    }
    listed() = ports;
    return names.join(u',');
}

QString PortNames::device(const QString &name)
{
    return name;
}

bool PortNames::hasSerialHardware(const QString &, const QString &)
{
    return true;
}

} // namespace adapter
