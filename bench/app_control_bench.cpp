// The control port over TCP with a mix open, measured by a client on its own thread while the GUI
// thread serves:
// - `status` round trips, idle and while the mix plays, with the longest gap of a 10 ms GUI-thread
//   heartbeat meanwhile: median and p99 per request;
// - reply latency of a mixed run of `status`, `select` and `undo` (each undo preceded by a
//   `cut_selection` that gives it something to undo): for `undo` the time from the end of its
//   engine work (the busy state turning idle on the GUI thread) to the reply's arrival, for the
//   two others (which end inside the command) the round trip. Median and p99 per command.
//
// Usage: app_control_bench [minutes] [requests] [round trips]
//        (default 10 minutes, 2000 status requests, 1000 mixed round trips)
#include "app_bench_environment.h"
#include "bench_support.h"
#include "control/control_api.h"
#include "control/control_server.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "document/audio_document.h"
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// When the busy state last turned idle, in steady-clock nanoseconds (written on the GUI thread,
// read by the client).
std::atomic<int64_t> lastIdleNs{0};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Latencies {
    std::vector<double> status, select, undo;
    bool failed = false;
};

// `rounds` round trips cycling status, select, undo; the cut before each undo is not counted.
Latencies mixedRoundTrips(uint16_t port, int rounds, double seconds) {
    Latencies out;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        out.failed = true;
        return out;
    }
    int id = 0;
    // Sends one request; returns its round trip in ms and the time it was sent, or none.
    const auto call = [&](const std::string& method,
                          const std::string& params) -> std::optional<std::pair<double, int64_t>> {
        const std::string line = "{\"id\":" + std::to_string(++id) + ",\"method\":\"" + method +
                                 "\",\"params\":" + params + "}\n";
        const int64_t sent = nowNs();
        socket.write(line.data(), static_cast<qint64>(line.size()));
        socket.flush();
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(30000)) return std::nullopt;
        const QByteArray reply = socket.readLine();
        if (reply.contains("\"error\""))
            std::fprintf(stderr, "%s: %s", method.c_str(), reply.constData());
        return std::pair{static_cast<double>(nowNs() - sent) / 1e6, sent};
    };
    char select[96];
    for (int i = 0; i < rounds; ++i) {
        const std::optional<std::pair<double, int64_t>> result = [&] {
            switch (i % 3) {
            case 0:
                return call("status", "{}");
            case 1: {
                // A second somewhere in the first half, different each time.
                const double start = std::fmod(i * 7.31, std::max(seconds / 2 - 2, 1.0));
                std::snprintf(select, sizeof select, "{\"startSeconds\":%.3f,\"endSeconds\":%.3f}",
                              start, start + 1.0);
                return call("select", select);
            }
            default:
                if (!call("cut_selection", "{}"))
                    return std::optional<std::pair<double, int64_t>>();
                return call("undo", "{}");
            }
        }();
        if (!result) {
            out.failed = true;
            return out;
        }
        const double roundTrip = result->first;
        switch (i % 3) {
        case 0:
            out.status.push_back(roundTrip);
            break;
        case 1:
            out.select.push_back(roundTrip);
            break;
        default: {
            const int64_t idle = lastIdleNs.load();
            const int64_t received = result->second + static_cast<int64_t>(roundTrip * 1e6);
            // The undo's engine work ended after the request went out: measure from its end.
            out.undo.push_back(idle > result->second ? static_cast<double>(received - idle) / 1e6
                                                     : roundTrip);
            break;
        }
        }
    }
    return out;
}

void measureMixed(AppEnvironment& state, uint16_t port, int rounds, double seconds) {
    QObject::connect(&state.document(), &AudioDocument::audioBusyChanged, [&state] {
        if (state.document().audioBusy().isIdle()) lastIdleNs = nowNs();
    });
    Latencies latencies;
    std::atomic<bool> done = false;
    std::thread client([&] {
        latencies = mixedRoundTrips(port, rounds, seconds);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    std::printf("\n%-44s %6s %10s %10s %10s\n", "reply latency (mixed run)", "n", "median ms",
                "p99 ms", "max ms");
    const auto row = [](const char* label, const std::vector<double>& values) {
        std::printf("%-44s %6zu %10.3f %10.3f %10.3f\n", label, values.size(),
                    percentile(values, 0.5), percentile(values, 0.99),
                    values.empty() ? -1.0 : *std::max_element(values.begin(), values.end()));
    };
    row("status (round trip)", latencies.status);
    row("select (round trip)", latencies.select);
    row("undo (operation end to reply)", latencies.undo);
    std::vector<double> all = latencies.status;
    all.insert(all.end(), latencies.select.begin(), latencies.select.end());
    all.insert(all.end(), latencies.undo.begin(), latencies.undo.end());
    row("all three", all);
    if (latencies.failed) std::printf("(the run stopped early: no reply within 30 s)\n");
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
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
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
    state.opening().open(QString::fromStdString(wav));
    while (state.runningFlows() > 0 || !state.document().audio())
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
    measureMixed(state, server.port(), rounds, minutes * 60.0);
    return 0;
}
