#pragma once

#include "model/audio_graph.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Peak resident memory of this process so far, in MiB.
double peakMemoryMiB();

// The peak resident memory since the last resetPeakMemory() (or since the start), in MiB: the
// kernel's high-water mark, which it lets a process lower to its current resident size.
void resetPeakMemory();
double peakMemorySinceResetMiB();
// Resident memory now, in MiB.
double residentMemoryMiB();

// Noise under a 110 Hz and a 3 kHz tone, different noise in each channel, filled on all cores
// (an hour of std::sin takes a while on one). With `bursts`, a loud tenth of a second every 10 s
// gives the dynamics tools peaks to work on.
struct TestSignal {
    float tone110 = 0.3f;
    float tone3k = 0.1f;
    float noise = 0.2f;
    bool bursts = false;
};
quillbarrow::AudioGraph makeStereoTestAudio(double seconds, uint32_t rate, const TestSignal& s);

// A 16-bit stereo WAV at `path`: noise with a click on every beat at 125 BPM, `frames` long,
// the mix the application benchmarks open.
void writeClickedNoiseWav(const std::string& path, size_t frames, uint32_t rate);

// The tempo a Frets on Fire chart was written at: its first tempo event (µs per quarter note);
// 0 when the chart holds none.
double chartTempo(const std::string& midiPath);

// The real recordings bench/real_music_setup fetched (one path per line of `dir`/tracks.txt), or
// nothing, having said on standard error that the setup has not run.
std::optional<std::vector<std::string>> realTrackList(const std::string& dir);
// Whether a track of that list ("package/file") is held out of tuning: the packages
// bench/held_out.md drew last. Every package fetched before has been read once and is tuning.
bool heldOutRecording(const std::string& track);
// A steady grid through a beat tracker's `beats` (s): a least-squares line over the beats within
// 60 ms of it, each beat numbered by the whole beats since the one before, so a first period off
// by the tracker's frame does not lose count over a long track. rmsMs is 1000 when most beats
// leave the line (no grid); false when there are too few beats to fit.
bool fitGrid(const std::vector<double>& beats, double& bpm, double& first, double& rmsMs);

// Seconds taken by f().
template <typename F> double timeSeconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace bench
