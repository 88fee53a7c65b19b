// How the window answers while a capture search runs against a paced adapter.
//
// The window (TForm1 on the real serial port layer) runs in this process on a private Xvfb
// server, driven by its own timers: "Connect", then "CAN Search", then Timer3 polls
// virtual-adapter --pace (every byte at 38400 baud) for the given time. Meanwhile:
//  - lag: a 10 ms single-shot probe timer, re-armed each time it fires, records how late it
//         fires; that is how long the event loop was kept from input, paint and timers;
//  - key to screen: a second thread with its own X connection presses a hex digit through
//         XTEST (what xdotool uses) while Edit6 has the focus, and polls the pixels of Edit6
//         on the server until they change: the time from the key press to its character on
//         screen. BackSpace then restores the box (not timed). Presses are 150 to 350 ms
//         apart, at random, so that they fall anywhere into a poll;
//  - CPU per poll: afterwards, for as long again with neither probe nor keys, the window
//         thread's CPU time (getrusage RUSAGE_THREAD) divided by the polls in that time.
//
//   bench_responsive [SECONDS]   (default 30 per scenario)

#include "adapterwindow.h"
#include "benchstats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStyleHints>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double threadCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

// Frames with fixed counts: with 50 of them every block is a full one (700 record bytes).
QStringList bus(int frames)
{
    QStringList args;
    for (int k = 0; k < frames; ++k) {
        QString data;
        for (int d = 0; d < 8; ++d)
            data += QStringLiteral("%1").arg((k * 8 + d) & 0xFF, 2, 16, QLatin1Char('0'));
        args << QStringLiteral("--frame")
             << QStringLiteral("%1:0:8:%2:count=%3")
                    .arg(0x100 + k * 0x0B, 0, 16)
                    .arg(data)
                    .arg(100 + k);
    }
    return args;
}

// Presses keys through XTEST and watches a rectangle of a window for the result.
class KeyPresser
{
public:
    KeyPresser(const QByteArray &display, xcb_window_t window, const QRect &box)
        : m_window(window), m_box(box)
    {
        m_c = xcb_connect(display.constData(), nullptr);
    }
    ~KeyPresser() { xcb_disconnect(m_c); }

    bool ok() const { return !xcb_connection_has_error(m_c); }

    // Key presses until `stop`; each sample is the press-to-pixels time in ms.
    std::vector<double> run(const std::atomic<bool> &stop, std::atomic<int> &lost)
    {
        const xcb_keycode_t digit = keycode(0x32); // XK_2
        const xcb_keycode_t backspace = keycode(0xff08);
        std::vector<double> samples;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(150, 350);
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            if (stop)
                break;
            const std::optional<QByteArray> before = pixels();
            const auto t0 = Clock::now();
            press(digit);
            const std::optional<double> ms = changedFrom(before, t0);
            if (!ms) {
                ++lost;
                continue;
            }
            samples.push_back(*ms);
            const std::optional<QByteArray> typed = pixels();
            press(backspace);
            changedFrom(typed, Clock::now());
        }
        return samples;
    }

private:
    xcb_keycode_t keycode(xcb_keysym_t sym)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto *reply = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, quint8(count)), nullptr);
        xcb_keycode_t found = 0;
        if (reply) {
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int i = 0; i < count && !found; ++i) {
                if (syms[i * reply->keysyms_per_keycode] == sym)
                    found = xcb_keycode_t(setup->min_keycode + i);
            }
            free(reply);
        }
        return found;
    }

    void press(xcb_keycode_t key)
    {
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    std::optional<QByteArray> pixels()
    {
        auto *reply = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, qint16(m_box.x()),
                          qint16(m_box.y()), quint16(m_box.width()), quint16(m_box.height()), ~0u),
            nullptr);
        if (!reply)
            return std::nullopt;
        QByteArray data(reinterpret_cast<const char *>(xcb_get_image_data(reply)),
                        xcb_get_image_data_length(reply));
        free(reply);
        return data;
    }

    std::optional<double> changedFrom(const std::optional<QByteArray> &before, Clock::time_point t0)
    {
        while (msSince(t0) < 10000) {
            const std::optional<QByteArray> now = pixels();
            if (now && before && *now != *before)
                return msSince(t0);
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        return std::nullopt;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_window;
    QRect m_box;
};

struct Figures
{
    std::vector<double> lag;
    std::vector<double> keys;
    int lostKeys = 0;
    int polls = 0;
    double cpuPerPollMs = 0;
    QStringList events;
};

std::optional<Figures> search(int frames, int seconds, const QByteArray &display)
{
    AdapterWindow w;
    if (!w.start(bus(frames) + QStringList{QStringLiteral("--pace")}))
        return std::nullopt;
    TForm1 &form = w.form;
    form.show();
    form.activateWindow();
    form.Edit6->setFocus();
    form.Edit6->setCursorPosition(form.Edit6->text().size());
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    form.Button1->click();
    form.Button2->click();
    while (form.portBusy()) // Connect, then CAN Search, each waiting for the adapter
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!form.Timer3->isActive())
        return std::nullopt;
    w.op.take();

    Figures f;
    QTimer probe;
    probe.setSingleShot(true);
    probe.setTimerType(Qt::PreciseTimer);
    auto armed = Clock::now();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        f.lag.push_back(std::max(0.0, msSince(armed) - 10.0));
        armed = Clock::now();
        probe.start(10);
    });

    const QRect box(form.Edit6->mapTo(&form, QPoint(0, 0)), form.Edit6->size());
    KeyPresser keys(display, xcb_window_t(form.winId()), box);
    if (!keys.ok())
        return std::nullopt;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<int> lost{0};
    std::vector<double> keySamples;
    std::thread presser([&] {
        keySamples = keys.run(stop, lost);
        done = true;
    });

    probe.start(10);
    const auto runFor = [](int s) {
        QEventLoop loop;
        QTimer::singleShot(s * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(seconds);
    probe.stop();
    stop = true;
    // The last key still needs the window to show it.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    presser.join();

    const int openedBefore = w.ports.made;
    const double cpuBefore = threadCpuMs();
    runFor(seconds);
    const double cpu = threadCpuMs() - cpuBefore;
    f.polls = w.ports.made - openedBefore;

    form.Timer3->stop();
    form.Timer1->stop();
    w.adapter.stop();

    f.keys = keySamples;
    f.lostKeys = lost;
    f.cpuPerPollMs = f.polls > 0 ? cpu / f.polls : 0;
    f.events = w.op.events;
    return f;
}

void reportTail(const QString &name, std::vector<double> samples)
{
    const bench::Summary s = bench::summarize(samples);
    bench::out() << name
                 << QStringLiteral(": median %1 ms  p99 %2 ms  max %3 ms  (%4 samples)")
                        .arg(s.median, 0, 'f', 2)
                        .arg(s.p99, 0, 'f', 2)
                        .arg(s.max, 0, 'f', 2)
                        .arg(s.runs)
                 << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(20000)) {
        bench::line(QStringLiteral("responsive: Xvfb did not start"));
        return 1;
    }
    const QByteArray display = ":" + xvfb.readLine().trimmed();
    qputenv("DISPLAY", display);
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");

    int status = 0;
    {
        QApplication app(argc, argv);
        // A steady caret: only the typed character changes the box's pixels.
        QGuiApplication::styleHints()->setCursorFlashTime(0);

        bench::line(QStringLiteral("# a %1 s capture search against virtual-adapter --pace under "
                                   "Xvfb %2: event-loop lag (10 ms probe timer), key press "
                                   "(XTEST) to its character in Edit6 on screen; then as long "
                                   "again for the window thread's CPU per poll")
                        .arg(seconds)
                        .arg(QString::fromLatin1(display)));
        for (const int frames : {50, 4}) {
            const std::optional<Figures> f = search(frames, seconds, display);
            const QString name = QStringLiteral("%1 frames").arg(frames);
            if (!f) {
                bench::line(name + QStringLiteral(": the search did not start"));
                status = 1;
                continue;
            }
            reportTail(name + QStringLiteral(", event-loop lag"), f->lag);
            reportTail(name + QStringLiteral(", key to screen"), f->keys);
            bench::line(QStringLiteral("%1, CPU per poll: %2 ms (%3 polls, %4 per second, no "
                                       "probe, no keys)%5")
                            .arg(name)
                            .arg(f->cpuPerPollMs, 0, 'f', 3)
                            .arg(f->polls)
                            .arg(double(f->polls) / seconds, 0, 'f', 1)
                            .arg(f->lostKeys
                                     ? QStringLiteral("; %1 keys never showed").arg(f->lostKeys)
                                     : QString()));
            if (!f->events.isEmpty()) {
                bench::line(name + QStringLiteral(": operator events: ") + f->events.join(u';'));
                status = 1;
            }
        }
    }
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    return status;
}
