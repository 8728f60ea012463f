// Round trips of the control port's `status` over TCP with a long mix open, measured by a client
// on its own thread while the GUI thread serves, with the longest gap of a 10 ms GUI-thread
// heartbeat meanwhile: median and p99 per request, idle and while the mix plays.
//
// Usage: app_control_bench [minutes] [requests]   (default 60 minutes, 2000 requests)
#include "app_bench_environment.h"
#include "bench_support.h"
#include "control/control_api.h"
#include "control/control_server.h"
#include "core/app_environment.h"
#include "playback/playback_engine.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace morrowdale;

namespace {

// The longest time between two ticks of a 10 ms timer on the GUI thread.
struct Heartbeat {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    Heartbeat() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void restart() {
        clock.start();
        last = 0;
        longest = 0;
        timer.start();
    }
};

// Milliseconds of each `status` round trip, sent one after another on one connection.
std::vector<double> statusRoundTrips(uint16_t port, int requests) {
    std::vector<double> times;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) return times;
    const QByteArray request = "{\"id\":1,\"method\":\"status\"}\n";
    for (int i = 0; i < requests; ++i) {
        const auto start = std::chrono::steady_clock::now();
        socket.write(request);
        socket.flush();
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(5000)) return times;
        socket.readLine();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return times;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

void measure(const char* label, const char* size, uint16_t port, int requests) {
    Heartbeat heartbeat;
    heartbeat.restart();
    std::vector<double> times;
    std::atomic<bool> done = false;
    std::thread client([&] {
        times = statusRoundTrips(port, requests);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    std::printf("%-34s %-14s %6zu %10.3f %10.3f %10.3f %10lld %9.0f\n", label, size, times.size(),
                percentile(times, 0.5), percentile(times, 0.99),
                times.empty() ? -1.0 : *std::max_element(times.begin(), times.end()),
                static_cast<long long>(heartbeat.longest), bench::peakMemoryMiB());
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
    const uint32_t rate = 44100;
    const size_t frames = static_cast<size_t>(minutes * 60.0 * rate);
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    {
        auto audio = testaudio::noise(0.2, frames, 2);
        testaudio::writeWav(wav, audio, rate, testaudio::WavFormat::Pcm16);
    }

    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(bench::quietEnvironment());
    state.openAudio(QString::fromStdString(wav));
    while (state.runningFlows() > 0 || !state.audio())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    auto api = std::make_unique<ControlAPI>(state);
    api->registerCommands();
    ControlServer server(std::move(api));
    if (!server.start(0)) return 1;

    char size[32];
    std::snprintf(size, sizeof size, "%.0f min stereo", minutes);
    std::printf("%-34s %-14s %6s %10s %10s %10s %10s %9s\n", "operation", "input", "n", "median ms",
                "p99 ms", "max ms", "GUI gap ms", "peak MiB");
    measure("status round trip, idle", size, server.port(), requests);
    state.playback().play(0);
    measure("status round trip, playing", size, server.port(), requests);
    state.playback().pause();
    return 0;
}
