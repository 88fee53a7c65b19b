// A recording played as fast as the views take it: the time from Open Recording to the
// end of the file, in turns with the session alone (no view) and with the window (the
// capture view, Byte Changes open and one byte plotted; PLAYBACK_NO_BYTECHANGES and
// PLAYBACK_NO_PLOT leave them out), on the same file.
//
//     bench_playback FILE [ROUNDS]
//
// FILE: a candump log, e.g. written by bench/bench_recordings.py's generator:
//     python3 -c 'import sys; sys.path.insert(0, "bench"); import bench_recordings as b;
//                 b.write_recording("/tmp/hour.log", 60)'
// QT_QPA_PLATFORM=xcb plays into a real X11 window (on DISPLAY) instead of offscreen.
// Prints each round's wall and CPU time (user + system) and the polls taken, then the medians
// and the process's peak memory (maximum resident set).

#include "fakeports.h"
#include "recordingoperator.h"
#include "session/recordingplayer.h"
#include "window/Unit1.h"
#include "window/bytechangesview.h"
#include "window/plotwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

struct Figures
{
    double wall = 0;
    double cpu = 0;
    qint64 polls = 0;
};

Figures playToEnd(session::Session &session, session::RecordingPlayer &player,
                  const std::function<bool()> &open)
{
    qint64 polls = 0;
    const auto counted =
        QObject::connect(&session, &session::Session::polled, [&polls] { ++polls; });
    QEventLoop loop;
    QObject::connect(&player, &session::RecordingPlayer::finished, &loop, &QEventLoop::quit);
    QObject::connect(&player, &session::RecordingPlayer::failed, &loop, [&loop](const QString &w) {
        std::fprintf(stderr, "%s\n", qPrintable(w));
        loop.quit();
    });
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    if (!open())
        return {};
    loop.exec();
    Figures f{double(wall.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0, polls};
    QObject::disconnect(counted);
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb: a real X11 window).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_playback FILE [ROUNDS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<double> sessionWall, sessionCpu, windowWall, windowCpu;
    for (int round = 1; round <= rounds; ++round) {
        {
            FakePorts ports;
            session::Session session(ports);
            session::RecordingPlayer player(session);
            const Figures f = playToEnd(session, player, [&] {
                if (!player.open(path))
                    return false;
                player.play();
                return true;
            });
            std::printf("round %d session alone: %.2f s wall, %.2f s CPU, %lld polls told\n", round,
                        f.wall, f.cpu, f.polls);
            sessionWall.push_back(f.wall);
            sessionCpu.push_back(f.cpu);
        }
        {
            FakePorts ports;
            RecordingOperator op;
            TForm1 form(ports, op);
            form.show();
            if (!qEnvironmentVariableIsSet("PLAYBACK_NO_BYTECHANGES"))
                form.byteChangesWindow()->show();
            if (!qEnvironmentVariableIsSet("PLAYBACK_NO_PLOT")) {
                // Byte 0 of the recording's first identifier (bench_recordings.py's 0x100).
                form.plotWindow()->plotByte(capture::PeriodTracker::key(false, 0x100, 0), 0);
                form.plotWindow()->show();
            }
            const Figures f = playToEnd(form.session(), *form.player(), [&] {
                QString error;
                if (!form.openRecording(path, &error)) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    return false;
                }
                return true;
            });
            std::printf("round %d window:        %.2f s wall, %.2f s CPU, %lld polls told\n", round,
                        f.wall, f.cpu, f.polls);
            windowWall.push_back(f.wall);
            windowCpu.push_back(f.cpu);
            form.closeRecording();
        }
        std::fflush(stdout);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("median: session alone %.2f s wall (%.2f s CPU); window %.2f s wall (%.2f s "
                "CPU); peak memory %ld MB\n",
                median(sessionWall), median(sessionCpu), median(windowWall), median(windowCpu),
                usage.ru_maxrss / 1024);
    return 0;
}
