// Measuring on one hour of 44.1 kHz stereo built in memory (noise under two tones), or on a file
// of your own (an hour of real music, say): the metrics beside libebur128 alone on the same
// buffer (its loudness, and its loudness with its true peak, as the metrics read both), the peak
// cache rebuild and cache queries.
//
// Usage: measure_bench [FILE]
#include "bench_support.h"
#include "model/audio_graph.h"
#include "model/available_cores.h"
#include "model/freed_memory.h"
#include "model/metrics.h"
#include "model/peak_cache.h"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 3600.0;
constexpr int kQueryRepeats = 50;
constexpr int kRounds = 3;

AudioGraph makeHour() {
    return bench::makeStereoTestAudio(kSeconds, kRate, {0.3f, 0.1f, 0.2f, false});
}

// The loudness pass on its own, fed the way the metrics feed it; with its true peak when `mode`
// asks for it.
double libebur128Alone(const AudioGraph& g, int mode = EBUR128_MODE_I) {
    const size_t frames = g.frameCount(), channels = g.channels.size(), block = 32768;
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), g.sampleRate, mode);
    std::vector<float> scratch(block * channels);
    for (size_t s = 0; s < frames; s += block) {
        const size_t n = std::min(block, frames - s);
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < n; ++i) scratch[i * channels + c] = g.channels[c][s + i];
        ebur128_add_frames_float(st, scratch.data(), n);
    }
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

double audioSeconds = kSeconds;

void row(const char* operation, const char* input, double seconds) {
    std::printf("%-34s %-22s %11.3f ms %12.0fx %9.0f MiB\n", operation, input, seconds * 1e3,
                audioSeconds / seconds, bench::peakMemoryMiB());
}

} // namespace

int main(int argc, char** argv) {
    // As in the engine: large freed blocks go back to the system, so a pass that maps a fresh
    // buffer per task pays for it here too.
    returnLargeFreedBlocks();
    std::printf("cores available: %u\n", availableCores());
    std::printf("%-34s %-22s %14s %13s %13s\n", "operation", "input", "time", "realtime",
                "peak memory");
    const auto start = std::chrono::steady_clock::now();
    AudioGraph g;
    if (argc > 1) {
        if (auto loaded = g.loadFromFile(argv[1]); !loaded) {
            std::fprintf(stderr, "%s: %s\n", argv[1], loaded.error().message.c_str());
            return 1;
        }
        audioSeconds = g.durationSeconds();
    } else {
        AudioGraph made = makeHour();
        g.sampleRate = made.sampleRate;
        g.channels = std::move(made.channels);
    }
    const double generate =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row(argc > 1 ? "decode the file" : "generate signal (all cores)", "1 h 44.1 kHz stereo",
        generate);

    // The machine may be shared: alternate the two and keep the best of each.
    double lufsAlone = 0.0, ebur = 1e9, eburPeak = 1e9, metricsTime = 1e9, loweredTime = 1e9;
    metrics::Metrics m;
    for (int round = 0; round < kRounds; ++round) {
        ebur = std::min(ebur, bench::timeSeconds([&] { lufsAlone = libebur128Alone(g); }));
        eburPeak = std::min(eburPeak, bench::timeSeconds([&] {
                                libebur128Alone(g, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
                            }));
        // As the application measures: its workers at the caller's priority.
        metricsTime = std::min(metricsTime, bench::timeSeconds([&] { m = metrics::compute(g); }));
        // With workers a few nice steps down, as background work runs them.
        loweredTime = std::min(loweredTime, bench::timeSeconds([&] { metrics::compute(g); }));
    }
    row("libebur128 alone (best of 3)", "1 h 44.1 kHz stereo", ebur);
    row("  with its true peak (best of 3)", "1 h 44.1 kHz stereo", eburPeak);
    row("metrics::compute (best of 3)", "1 h 44.1 kHz stereo", metricsTime);
    row("  same, workers lowered (best of 3)", "1 h 44.1 kHz stereo", loweredTime);
    std::printf("  metrics / libebur128 = %.3f  (LUFS %.2f vs %.2f, RMS %.2f dBFS, bands %.1f %.1f "
                "%.1f %.1f %.1f %.1f)\n",
                metricsTime / ebur, m.lufsIntegrated, lufsAlone, m.rmsDbfs, m.subDbfs, m.bassDbfs,
                m.lowMidDbfs, m.midDbfs, m.highMidDbfs, m.highDbfs);

    waveform::PeakCache cache;
    const double mono = bench::timeSeconds([&] { g.monoAnalysisBuffer(); });
    row("mono analysis buffer (1st use)", "1 h 44.1 kHz stereo", mono);
    double rebuild = 1e9;
    for (int round = 0; round < kRounds; ++round)
        rebuild = std::min(rebuild, bench::timeSeconds([&] { cache.rebuild(g); }));
    row("peak cache rebuild (best of 3)", "1 h 44.1 kHz stereo", rebuild);
    ++g.revision; // the next rebuild pays for a fresh mono analysis buffer too
    const double rebuildCold = bench::timeSeconds([&] { cache.rebuild(g); });
    row("peak cache rebuild + mono buffer", "1 h 44.1 kHz stereo", rebuildCold);

    const uint64_t frames = g.frameCount();
    for (uint32_t buckets : {2000u, 65536u}) {
        size_t sink = 0;
        const double t = bench::timeSeconds([&] {
            for (int r = 0; r < kQueryRepeats; ++r) sink += cache.query(0, frames, buckets).size();
        });
        char name[64];
        std::snprintf(name, sizeof name, "cache query %u buckets", buckets);
        row(name, "whole hour", t / kQueryRepeats);
        if (sink == 0) std::printf("  (query answered empty)\n");
    }
    return 0;
}
