// Ports as the system has them: held ports, lock files, ports without a UART, the port tool tip.
//
// Ports as the operator's system has them, over real pseudo-terminals: a port
// that another program holds is refused before anything touches it (its holder
// keeps its waiting input and its line settings), a stale lock is no hold, a
// serial port without a UART is not probed, and Edit1's tool tip says what is
// behind the ports.

#include "adapterwindow.h"
#include "link/lockfile.h"
#include "link/portnames.h"
#include "runtoend.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString Hand = QStringLiteral("cue:SYSTEMHAND");

// The line settings a program can see and change, compared field by field.
bool sameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

QByteArray readWaiting(int fd)
{
    QByteArray all;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, n);
    return all;
}

} // namespace

class TestPorts : public QObject
{
    Q_OBJECT

    std::optional<AdapterWindow> w;

private slots:
    void init() { w.emplace(); }
    void cleanup() { w.reset(); }

    void heldPortIsLeftUntouched_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // %1: the port
        QTest::newRow("flock(1)") << "flock"
                                  << QStringList{"%1", "sh", "-c",
                                                 "echo held; exec cat >/dev/null"};
        QTest::newRow("flock") << testpaths::portHolder() << QStringList{"flock", "%1"};
        QTest::newRow("exclusive mode")
            << testpaths::portHolder() << QStringList{"exclusive", "%1"};
        QTest::newRow("QSerialPort") << testpaths::portHolder() << QStringList{"qserialport", "%1"};
    }
    void heldPortIsLeftUntouched()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        SilentPty line;
        arguments.replaceInStrings(QStringLiteral("%1"), line.path());
        PortHolder holder(program, arguments);
        QVERIFY(holder.held());

        // The holder's settings (raw, 9600 baud) and input it has not read yet.
        const int fd = ::open(qPrintable(line.path()), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios settings{};
        QCOMPARE(tcgetattr(fd, &settings), 0);
        cfmakeraw(&settings);
        cfsetspeed(&settings, B9600);
        QCOMPARE(tcsetattr(fd, TCSANOW, &settings), 0);
        const QByteArray waiting("for the holder \xE1\xC1", 17);
        QCOMPARE(::write(line.master(), waiting.constData(), size_t(waiting.size())),
                 ssize_t(waiting.size()));

        w->connectTo({line.path()});
        QCOMPARE(w->form.Edit1->text(), QString());
        QCOMPARE(w->op.take(), QStringList{Hand});
        QCOMPARE(w->form.Edit1->toolTip(), QStringLiteral("No adapter found:\n COM1 = %1: held by "
                                                          "another program")
                                               .arg(line.path()));

        // A settings command on that port, as if the adapter had been found there.
        w->form.session().setPortList(QStringLiteral("COM1"));
        w->form.session().selectPort(1);
        w->form.Button8->setEnabled(true);
        w->form.Button8->click();
        settle(w->form);
        const QStringList events = w->op.take();
        QCOMPARE(events.size(), 1);
        QVERIFY2(events[0].startsWith(QLatin1String("error:")) &&
                     events[0].contains(QLatin1String("held by another program")),
                 qPrintable(events[0]));

        // Nothing was written to the line, and the holder finds what it left.
        QCOMPARE(::fcntl(line.master(), F_SETFL, O_NONBLOCK), 0);
        QByteArray sent(64, '\0');
        QCOMPARE(::read(line.master(), sent.data(), size_t(sent.size())), ssize_t(-1));
        termios after{};
        QCOMPARE(tcgetattr(fd, &after), 0);
        QVERIFY(sameSettings(after, settings));
        QCOMPARE(readWaiting(fd), waiting);
        ::close(fd);
    }

    void lockFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // %pid: a live process, %dead: a gone one
        QTest::addColumn<bool>("held");
        QTest::newRow("QLockFile of a live process")
            << QByteArray("%pid\ncanbrevix\n%host\n") << true;
        QTest::newRow("UUCP style, live") << QByteArray("      %pid\n") << true;
        QTest::newRow("process gone") << QByteArray("%dead\nminicom\n%host\n") << false;
        QTest::newRow("no pid") << QByteArray("garbage\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void lockFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, held);
        SilentPty line;
        QString lockPath;
        {
            // QSerialPort shows where the lock file of this port lives.
            QSerialPort port(line.path());
            QVERIFY(port.open(QIODevice::ReadWrite));
            QCOMPARE(adapter::lockFileHolder(line.path()), QCoreApplication::applicationPid());
            QString name = line.path().mid(5);
            name.replace(u'/', u'_');
            for (const char *folder : {"/var/lock", "/etc/locks", "/var/spool/locks",
                                       "/var/spool/uucp", "/tmp", "/var/tmp", "/run/lock"}) {
                const QString candidate = QLatin1String(folder) + QStringLiteral("/LCK..") + name;
                if (lockPath.isEmpty() && QFile::exists(candidate))
                    lockPath = candidate;
            }
            QVERIFY(!lockPath.isEmpty());
        }
        QCOMPARE(adapter::lockFileHolder(line.path()), 0);

        QProcess gone;
        gone.start(QStringLiteral("cat"));
        QVERIFY(gone.waitForStarted());
        const qint64 deadPid = gone.processId();
        gone.closeWriteChannel();
        QVERIFY(gone.waitForFinished());
        content.replace("%pid", QByteArray::number(QCoreApplication::applicationPid()));
        content.replace("%dead", QByteArray::number(deadPid));
        content.replace("%host", QSysInfo::machineHostName().toLocal8Bit());
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();
        QCOMPARE(adapter::lockFileHolder(line.path()) != 0, held);
        // The check only reads the file.
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll(), content);
        lock.remove();
    }

    void aLockFileLeftAfterTheListingIsSeenAtTheNextExchange()
    {
        // The lock file's places are looked up once, when the ports are listed; a program
        // that takes the port after that (by its lock file alone) keeps the next exchange off.
        SilentPty line;
        w->connectTo({line.path()});
        QCOMPARE(w->op.take(), QStringList{Hand});
        QCOMPARE(::fcntl(line.master(), F_SETFL, O_NONBLOCK), 0);
        QCOMPARE(readWaiting(line.master()), QByteArray("\xE1\xC1\xF1")); // Connect's probe
        const QByteArrayList places = adapter::lockFilePaths(line.path());
        QVERIFY(!places.isEmpty());
        QFile lock(QFile::decodeName(places.last()));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(QCoreApplication::applicationPid()) + "\ncanbrevix\n");
        lock.close();

        w->form.session().setPortList(QStringLiteral("COM1"));
        w->form.session().selectPort(1);
        w->form.Button8->setEnabled(true);
        w->form.Button8->click();
        settle(w->form);
        lock.remove();
        const QStringList events = w->op.take();
        QCOMPARE(events.size(), 1);
        QVERIFY2(
            events[0].contains(QStringLiteral("held by another program (lock file of process %1)")
                                   .arg(QCoreApplication::applicationPid())),
            qPrintable(events[0]));
        QCOMPARE(readWaiting(line.master()), QByteArray()); // nothing was written
    }

    void usbDetailsOfAGivenDevice()
    {
        // The kernel's tty class as it describes a USB bridge: the tty's device, its
        // interface, and the USB device with the ids and strings.
        QTemporaryDir sys;
        const QString usb = sys.filePath(QStringLiteral("devices/usb1/1-1"));
        const QString port = usb + QStringLiteral("/1-1:1.0/ttyUSB0");
        QVERIFY(QDir().mkpath(port));
        QVERIFY(QDir().mkpath(sys.filePath(QStringLiteral("class/tty/ttyUSB0"))));
        QVERIFY(QDir().mkpath(sys.filePath(QStringLiteral("class/tty/ttyS0"))));
        QVERIFY(QFile::link(port, sys.filePath(QStringLiteral("class/tty/ttyUSB0/device"))));
        for (const auto &[name, text] : {std::pair{"idVendor", "10c4\n"},
                                         {"idProduct", "ea60\n"},
                                         {"product", "CP2102 USB to UART Bridge Controller\n"},
                                         {"manufacturer", "Silicon Labs\n"},
                                         {"serial", "0001\n"}}) {
            QFile f(usb + u'/' + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        const QString ttyClass = sys.filePath(QStringLiteral("class/tty"));
        QCOMPARE(adapter::PortNames::detailsOfDevice(QStringLiteral("/dev/ttyUSB0"), ttyClass),
                 (QStringList{"CP2102 USB to UART Bridge Controller", "Silicon Labs", "serial 0001",
                              "USB 10C4:EA60"}));
        QCOMPARE(adapter::PortNames::detailsOfDevice(QStringLiteral("/dev/ttyS0"), ttyClass),
                 QStringList());
        QCOMPARE(adapter::PortNames::detailsOfDevice(QStringLiteral("/dev/pts/3"), ttyClass),
                 QStringList());
    }

    void serialHardware_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("hardware");
        QTest::newRow("16550A") << "/dev/ttyS0" << true;
        QTest::newRow("no UART") << "/dev/ttyS1" << false;
        QTest::newRow("USB bridge") << "/dev/ttyUSB0" << true;
        QTest::newRow("pseudo-terminal") << "/dev/pts/3" << true;
        QTest::newRow("not under /dev") << "/tmp/ttyS1" << true;
    }
    void serialHardware()
    {
        QFETCH(QString, device);
        QFETCH(bool, hardware);
        // The kernel's tty class as it describes these devices.
        QTemporaryDir ttyClass;
        const auto describe = [&](const char *node, const char *type) {
            QVERIFY(QDir(ttyClass.path()).mkpath(QLatin1String(node)));
            if (type) {
                QFile f(ttyClass.filePath(QLatin1String(node) + QStringLiteral("/type")));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(type);
            }
        };
        describe("ttyS0", "4\n");
        describe("ttyS1", "0\n");
        describe("ttyUSB0", nullptr);
        QCOMPARE(adapter::PortNames::hasSerialHardware(device, ttyClass.path()), hardware);
    }

    void toolTipNamesTheDeviceOrWhyNoneAnswered()
    {
        SilentPty silent;
        QVERIFY(w->start());
        w->connectTo({silent.path(), w->adapter.path()});
        QCOMPARE(w->form.Edit1->text(), QStringLiteral(" COM2"));
        QCOMPARE(w->form.Edit1->toolTip(), QStringLiteral(" COM2 = ") + w->adapter.path());

        w->connectTo({silent.path(), QStringLiteral("/dev/canbrevix-no-such-port")});
        QCOMPARE(w->form.Edit1->text(), QString());
        QCOMPARE(w->form.Edit1->toolTip(),
                 QStringLiteral("No adapter found:\n COM1 = %1: no answer\n"
                                " COM2 = /dev/canbrevix-no-such-port: failed: No such file or "
                                "directory")
                     .arg(silent.path()));
    }
};

QTEST_MAIN(TestPorts)
#include "tst_ports.moc"
