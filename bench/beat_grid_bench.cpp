// Speed of the beat grids and of the analysis of another file, on generated dance music: an hour
// of 44.1 kHz stereo for the grids (estimator alone and through the bridge, whose tempo hint is
// estimated first) and a 6-minute file for the track analysis (decoding included). Each time is
// the best of three runs.
#include "analysis/beat_grid.h"
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "support/dance_pattern.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <algorithm>
#include <cstdio>

using namespace quillbarrow;

namespace {

void header() {
    std::printf("%-46s %10s %10s %11s %10s\n", "operation", "input", "time s", "x realtime",
                "peak MiB");
}

// The best of three runs: the machine may be shared, and the best run is the one least
// disturbed by other work.
template <typename F> double bestOfThree(F&& f) {
    double best = bench::timeSeconds(f);
    for (int i = 0; i < 2; ++i) best = std::min(best, bench::timeSeconds(f));
    return best;
}

void row(const char* op, const char* input, double audioSeconds, double t) {
    std::printf("%-46s %10s %10.4f %11.0f %10.0f\n", op, input, t, audioSeconds / t,
                bench::peakMemoryMiB());
}

} // namespace

int main() {
    testaudio::TempDir dir;
    testaudio::DancePattern p;
    p.seconds = 3600;
    p.phraseBeat = 0;
    const auto hour = testaudio::dancePattern(p);
    header();

    BeatGridEstimate g;
    double t =
        bestOfThree([&] { g = estimateBeatGrid(hour, 44100, 1800.0, 1860.0, 128.0, 3.0, -1.0); });
    row("estimateBeatGrid, 60 s view, hint ±3 %", "60 s", 60, t);
    t = bestOfThree([&] { g = estimateBeatGrid(hour, 44100, 0.0, 3600.0, 128.0, 3.0, -1.0); });
    row("estimateBeatGrid, whole hour, hint ±3 %", "3600 s", 3600, t);

    // Through the bridge, with the tempo hint left to the engine.
    const std::string path = dir.file("hour.wav");
    testaudio::writeWav(path, hour, 44100, testaudio::WavFormat::Pcm16);
    QBHost host;
    if (!host.openURL(path)) return 1;
    host.detectBPM(); // fills the mono analysis buffer, as opening the mix does in the app
    std::optional<QBBeatGrid> grid;
    t = bestOfThree(
        [&] { grid = valueOf(host.beatGridFrom(1800 * 44100, 1860 * 44100, 0, -1, -1)); });
    row("beatGridFrom, 60 s view, no hint", "60 s", 60, t);
    t = bestOfThree([&] { grid = valueOf(host.beatGridFrom(0, 3600 * 44100, 0, -1, -1)); });
    row("beatGridFrom, whole hour, no hint", "3600 s", 3600, t);
    if (!grid || !grid->valid) return 1;

    testaudio::DancePattern track;
    track.seconds = 360;
    track.phraseBeat = 0;
    const std::string trackPath = dir.file("track.wav");
    testaudio::writeWav(trackPath, testaudio::dancePattern(track), 44100,
                        testaudio::WavFormat::Pcm16);
    std::optional<QBTrackAnalysis> analysis;
    t = bestOfThree([&] { analysis = valueOf(host.analyzeTrackAtURL(trackPath)); });
    row("analyzeTrackAtURL (decode included)", "360 s", 360, t);
    return analysis ? 0 : 1;
}
