// port-holder MODE PATH: another program that holds a serial port. It takes the
// port, prints "held" and keeps it until its standard input closes.
//   flock        an exclusive flock on its descriptor of the port
//   exclusive    the port's exclusive mode (TIOCEXCL), nothing else
//   qserialport  QSerialPort::open: its lock file and the exclusive mode
// It never reads the port: whatever arrives waits in the port's input queue.

#include <QCoreApplication>
#include <QSerialPort>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: port-holder flock|exclusive|qserialport PATH\n");
        return 2;
    }
    const char *mode = argv[1];
    const char *path = argv[2];
    QSerialPort port;
    if (std::strcmp(mode, "qserialport") == 0) {
        port.setPortName(QString::fromLocal8Bit(path));
        if (!port.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "port-holder: %s\n", qPrintable(port.errorString()));
            return 1;
        }
    } else {
        const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool flock = std::strcmp(mode, "flock") == 0;
        if (fd < 0 || (flock ? ::flock(fd, LOCK_EX | LOCK_NB) : ::ioctl(fd, TIOCEXCL)) != 0) {
            std::perror("port-holder");
            return 1;
        }
    }
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
