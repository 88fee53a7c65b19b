// The floor under the headless search's CPU: a capture poll's system calls and nothing else,
// 20 polls a second, as the tool's exchange makes them (open, exclusive mode, line settings,
// flush, the announcement, the request byte by byte, the block, close), with the block written
// to a recording file. No event loop, no decoding, no formatting: what a poll costs the kernel.
//
//     bench_pollfloor PORT POLLS [RECORDING]
//
// bench_headless.py measures it from outside as it measures `canbrevix search`.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int openPort(const char *device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(device);
        std::exit(1);
    }
    ::ioctl(fd, TIOCEXCL);
    termios line{};
    ::cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD | CS8;
    line.c_cc[VMIN] = 1;
    ::cfsetispeed(&line, B38400);
    ::cfsetospeed(&line, B38400);
    ::ioctl(fd, TCSETS, &line);
    ::ioctl(fd, TCFLSH, TCIOFLUSH);
    return fd;
}

void closePort(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// n bytes, each wait at most 2 s; false if they did not come.
bool readBytes(int fd, unsigned char *buffer, int n)
{
    int got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return false;
        const ssize_t r = ::read(fd, buffer + got, size_t(n - got));
        if (r > 0)
            got += int(r);
        else if (r == 0 || errno != EAGAIN)
            return false;
    }
    return true;
}

void writeBytes(int fd, const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; ++i) // one write a byte, as the exchange writes them
        if (::write(fd, bytes + i, 1) != 1)
            std::exit(1);
}

// A settings command (start or stop the search, every identifier) and its reply.
void settings(const char *device, unsigned char command)
{
    const int fd = openPort(device);
    const unsigned char message[] = {0xE1, 0xC1, command, 0, 0, 0, 1, 0, 0, 7, 0xFF, 0};
    writeBytes(fd, message, sizeof message);
    unsigned char reply[4];
    readBytes(fd, reply, 2);
    closePort(fd);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_pollfloor PORT POLLS [RECORDING]\n");
        return 2;
    }
    const char *device = argv[1];
    const int polls = std::atoi(argv[2]);
    const int recording =
        argc > 3 ? ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    settings(device, 0xEE);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    static unsigned char block[65536 + 2];
    int blocks = 0;
    for (int i = 0; i < polls; ++i) {
        const int fd = openPort(device);
        unsigned char announced[4];
        if (readBytes(fd, announced, 4)) {
            const int size = announced[2] << 8 | announced[3];
            static const unsigned char request[] = {0xE1, 0xC1, 0x0F};
            writeBytes(fd, request, sizeof request);
            if (readBytes(fd, block, size + 2)) {
                ++blocks;
                if (recording >= 0 && ::write(recording, block, size_t(size)) < 0)
                    return 1;
            }
        }
        closePort(fd);
        next.tv_nsec += 50'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    settings(device, 0xFE);
    std::printf("%d polls, %d blocks\n", polls, blocks);
    return blocks > 0 ? 0 : 1;
}
