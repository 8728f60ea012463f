// The mono analysis buffer of one hour of 44.1 kHz stereo audio.
#include "bench_support.h"
#include "model/audio_graph.h"
#include "support/test_audio.h"

#include <cstdio>

int main() {
    const uint32_t rate = 44100;
    const size_t frames = size_t{rate} * 3600;
    quillbarrow::AudioGraph graph;
    graph.sampleRate = rate;
    graph.channels = testaudio::noise(0.5, frames, 2);
    const double t = bench::timeSeconds([&] { (void)graph.monoAnalysisBuffer(); });
    ++graph.revision; // as after an edit: the buffer is refilled in place
    const double warm = bench::timeSeconds([&] { (void)graph.monoAnalysisBuffer(); });
    std::printf("%-28s %-14s %9s %10s %10s\n", "operation", "input", "time s", "x realtime",
                "peak MiB");
    std::printf("%-28s %-14s %9.3f %10.0f %10.0f\n", "mono analysis buffer (cold)", "1 h stereo", t,
                3600.0 / t, bench::peakMemoryMiB());
    std::printf("%-28s %-14s %9.3f %10.0f %10.0f\n", "mono analysis buffer (warm)", "1 h stereo",
                warm, 3600.0 / warm, bench::peakMemoryMiB());
}
