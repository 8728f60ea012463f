// The engine bridge as the GUI thread sees it: the round trip of a trivial call (a frame count)
// through the worker pool and back into a coroutine on the GUI thread, and copying every channel
// of one hour of 44.1 kHz stereo out of the engine into caller memory, with peak memory.
//
// Usage: app_bridge_bench [minutes]   (default 60)
#include "app/support/await_future.h"
#include "bench_support.h"
#include "base/flow.h"
#include "host/host_bridge.h"
#include "support/test_audio.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace morrowdale;
using apptest::await;

namespace {

QCoro::Task<> roundTrips(HostBridge& bridge, std::vector<double>& micros, int count) {
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto counting = bridge.totalFrames();
        co_await counting;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
}

// Resident memory now (the peak is set by generating the test file, which this process does).
double currentMemoryMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    HostBridge bridge;

    std::vector<double> micros;
    micros.reserve(20000);
    QCoro::waitFor(roundTrips(bridge, micros, 200)); // warm the pool
    micros.clear();
    QCoro::waitFor(roundTrips(bridge, micros, 20000));
    std::sort(micros.begin(), micros.end());
    std::printf("%-48s %-14s %12s %12s\n", "operation", "input", "median", "p99");
    std::printf("%-48s %-14s %9.1f µs %9.1f µs\n", "bridge round trip (totalFrames)", "20000 calls",
                micros[micros.size() / 2], micros[micros.size() * 99 / 100]);

    testaudio::TempDir dir;
    const std::string path = dir.file("hour.wav");
    {
        auto graph = bench::makeStereoTestAudio(minutes * 60.0, rate, {});
        testaudio::writeWav(path, graph.channels, rate, testaudio::WavFormat::Pcm16);
    }
    const auto info = await(bridge.open(QString::fromStdString(path)));
    if (!info) {
        std::fprintf(stderr, "open failed: %s\n", info.error().message.c_str());
        return 1;
    }
    const int64_t frames = await(bridge.totalFrames());
    const double before = currentMemoryMiB();
    // Caller memory as the player allocates it: untouched until the engine writes it, so the
    // first-touch cost of the pages is part of the figure.
    std::vector<std::unique_ptr<float[]>> out(size_t(info->channels));
    for (auto& channel : out) channel.reset(new float[size_t(frames)]);
    const double seconds = bench::timeSeconds([&] {
        std::vector<QFuture<Result<void>>> copies;
        for (size_t c = 0; c < out.size(); ++c)
            copies.push_back(bridge.copyPCMChannel(int64_t(c), out[c].get(), frames));
        for (auto& f : copies)
            if (!await(std::move(f))) std::fprintf(stderr, "copy failed\n");
    });
    std::printf("%-48s %-14s %9.3f s  resident %.0f MiB before, %.0f MiB after (copy %.0f MiB)\n",
                "copy every channel into fresh caller memory",
                (std::to_string(int(minutes)) + " min stereo").c_str(), seconds, before,
                currentMemoryMiB(), double(frames) * 4 * out.size() / 1048576.0);
    return 0;
}
