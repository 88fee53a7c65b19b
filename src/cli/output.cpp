#include "output.h"

#include "link/wait.h"
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

adapter::Task<bool> openOutput(OutputFile &file, std::function<bool()> ending,
                               std::function<void()> waiting)
{
    bool told = false;
    for (;;) {
        switch (file.open()) {
        case OutputFile::Open::Ready:
            co_return true;
        case OutputFile::Open::Failed:
            throw Failure{FileFailed, file.errorString()};
        case OutputFile::Open::NoReader:
            break;
        }
        if (ending())
            co_return false;
        if (!told) {
            told = true;
            waiting();
        }
        adapter::Wait pause{100};
        co_await pause;
        if (ending())
            co_return false;
    }
}

void writeStandardOutput(const QByteArray &bytes)
{
    errno = 0;
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) &&
        std::fflush(stdout) == 0;
    if (!written) {
        const int error = errno;
        std::clearerr(stdout);
        throw Failure{FileFailed, QStringLiteral("Cannot write standard output: %1")
                                      .arg(error ? QString::fromLocal8Bit(std::strerror(error))
                                                 : QStringLiteral("the write failed"))};
    }
}

} // namespace cli
