// Start-up of the built canbrevix to its window on screen, under a private Xvfb server.
//
// The clock starts just before the process is launched (QProcess::start: fork and exec) and
// stops at two points seen from outside the program, through the X server:
//  - mapped:  the top-level window is mapped (MapNotify on the root). There is no window
//             manager, so the server exposes the window at that moment;
//  - painted: a pixel inside the window, black before (the server runs with a black root and
//             the window has no background of its own), shows what the program drew, i.e. its
//             first frame has reached the screen.
// Nothing in the program is changed or instrumented; the first launch is a warm-up (cold
// font and library caches) and is not counted. Xvfb's own start-up is outside the clock.

#include "benchstats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <optional>
#include <poll.h>
#include <xcb/xcb.h>

namespace {

// Points inside the window that the program paints (the dialog background and two memos).
constexpr int Samples[][2] = {{700, 40}, {600, 300}, {100, 300}};

struct Launch
{
    double mappedMs = -1;
    double paintedMs = -1;
};

bool painted(xcb_connection_t *c, xcb_window_t window)
{
    for (const auto &p : Samples) {
        const xcb_get_image_cookie_t cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                                            qint16(p[0]), qint16(p[1]), 1, 1, ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(c, cookie, nullptr);
        if (!reply)
            return false;
        const uint8_t *data = xcb_get_image_data(reply);
        const bool black = data[0] == 0 && data[1] == 0 && data[2] == 0;
        free(reply);
        if (black)
            return false;
    }
    return true;
}

std::optional<Launch> launch(xcb_connection_t *c, const QString &program,
                             const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    Launch result;
    xcb_window_t window = XCB_NONE;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    if (!process.waitForStarted(10000))
        return std::nullopt;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (result.paintedMs < 0 && clock.elapsed() < 30000) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && window == XCB_NONE) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect) {
                    window = map->window;
                    result.mappedMs = double(clock.nsecsElapsed()) / 1e6;
                }
            }
            free(event);
        }
        if (window != XCB_NONE && painted(c, window))
            result.paintedMs = double(clock.nsecsElapsed()) / 1e6;
        else
            ::poll(&fd, 1, window == XCB_NONE ? 5 : 1);
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (xcb_connection_has_error(c) || result.paintedMs < 0)
        return std::nullopt;
    // Let the unmap and destroy events of this run go by.
    QThread::msleep(50);
    while (xcb_generic_event_t *event = xcb_poll_for_event(c))
        free(event);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;

    QProcess xvfb;
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-br"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(20000)) {
        bench::line(QStringLiteral("start-up: Xvfb did not start"));
        return 1;
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());

    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        bench::line(QStringLiteral("start-up: cannot connect to Xvfb on %1").arg(display));
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("CANBREVIX_PORTS"), QString());

    // The programs to start (bench_startup RUNS PROGRAM...: a build before and after a change)
    // take turns, run by run, so that both see the same machine.
    QStringList programs;
    for (int i = 2; i < argc; ++i)
        programs << QString::fromLocal8Bit(argv[i]);
    if (programs.isEmpty())
        programs << QStringLiteral(CANBREVIX_APP);
    std::vector<std::vector<double>> mapped(size_t(programs.size())), shown(mapped);
    bool ok = true;
    for (int i = 0; i <= runs && ok; ++i) {
        for (qsizetype p = 0; p < programs.size(); ++p) {
            const auto r = launch(c, programs[p], env);
            if (!r) {
                bench::line(QStringLiteral("start-up: run %1 of %2 did not show a painted window")
                                .arg(i)
                                .arg(programs[p]));
                ok = false;
                break;
            }
            if (i == 0)
                continue; // a warm-up (cold caches), not counted
            mapped[size_t(p)].push_back(r->mappedMs);
            shown[size_t(p)].push_back(r->paintedMs);
        }
    }
    xcb_disconnect(c);
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    if (!ok)
        return 1;
    for (qsizetype p = 0; p < programs.size(); ++p) {
        bench::line(QStringLiteral("# start-up of %1 under Xvfb %2 (xcb), from QProcess::start")
                        .arg(programs[p], display));
        bench::report(QStringLiteral("start-up to window mapped (= exposed, no window manager)"),
                      bench::summarize(mapped[size_t(p)]), QStringLiteral("ms"));
        bench::report(QStringLiteral("start-up to first frame painted"),
                      bench::summarize(shown[size_t(p)]), QStringLiteral("ms"));
    }
    return 0;
}
