// Tempo and key of one hour of 44.1 kHz stereo music: the estimators are timed from the mono
// analysis buffer, which the audio model makes once and caches (its making is shown apart).

#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"
#include "bench_support.h"
#include "model/audio_graph.h"
#include "support/music_signals.h"

#include <cstdio>
#include <sched.h>
#include <thread>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kHourSeconds = 3600.0;
constexpr double kTileSeconds = 64.0;    // generated once, repeated to fill the hour
constexpr double kSegmentSeconds = 30.0; // windows of the tempo and key zones

// 64 s of a 124.5 BPM dance pattern over an A minor cadence, tiled to an hour of stereo.
AudioGraph hourOfMusic() {
    std::vector<float> tile = testaudio::fourOnTheFloor(124.5, kRate, kTileSeconds);
    const std::vector<float> chords = testaudio::chordProgression(9, true, kRate, kTileSeconds);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = 0.7f * tile[i] + chords[i];
    const size_t frames = static_cast<size_t>(kHourSeconds * kRate);
    AudioGraph graph;
    graph.sampleRate = kRate;
    graph.channels.resize(2);
    graph.channels[0].resize(frames);
    for (size_t i = 0; i < frames; ++i) graph.channels[0][i] = tile[i % tile.size()];
    graph.channels[1] = graph.channels[0];
    return graph;
}

void row(const char* operation, double seconds, const char* result) {
    std::printf("| %-28s | %-9s | %8.3f s | %8.0fx | %8.0f MiB | %s\n", operation, "1 h", seconds,
                kHourSeconds / seconds, bench::peakMemoryMiB(), result);
}

} // namespace

int main() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0
                          ? CPU_COUNT(&set)
                          : static_cast<int>(std::thread::hardware_concurrency());
    std::printf("cores usable: %d (the estimators use up to 8 threads)\n", cores);
    std::printf("| %-28s | %-9s | %10s | %9s | %12s | result\n", "operation", "input", "time",
                "realtime", "peak memory");
    AudioGraph graph = hourOfMusic();
    const std::vector<float>* mono = nullptr;
    const double monoTime = bench::timeSeconds([&] { mono = &graph.monoAnalysisBuffer(); });
    row("mono buffer (setup, apart)", monoTime, "");

    char text[96];
    tempo::TempoEstimate bpm;
    const double tTempo = bench::timeSeconds([&] { bpm = tempo::estimate(*mono); });
    std::snprintf(text, sizeof text, "%.3f BPM, confidence %.3f", bpm.bpm, bpm.confidence);
    row("tempo::estimate", tTempo, text);

    std::vector<tempo::TempoEstimate> tempos;
    const double tTempoSeg =
        bench::timeSeconds([&] { tempos = tempo::estimateSegments(*mono, kSegmentSeconds); });
    std::snprintf(text, sizeof text, "%zu windows of 30 s", tempos.size());
    row("tempo::estimateSegments", tTempoSeg, text);

    key::KeyEstimate key;
    const double tKey = bench::timeSeconds([&] { key = key::estimate(*mono); });
    std::snprintf(text, sizeof text, "root %d %s, confidence %.3f", key.root,
                  key.minor ? "minor" : "major", key.confidence);
    row("key::estimate", tKey, text);

    std::vector<key::KeyEstimate> keys;
    const double tKeySeg =
        bench::timeSeconds([&] { keys = key::estimateSegments(*mono, kSegmentSeconds); });
    std::snprintf(text, sizeof text, "%zu windows of 30 s", keys.size());
    row("key::estimateSegments", tKeySeg, text);

    row("tempo + key + segments", tTempo + tTempoSeg + tKey + tKeySeg, "target <= 0.5 s");
    return 0;
}
