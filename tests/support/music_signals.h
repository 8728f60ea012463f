#pragma once

// Musical test signals built on the fly: a four-on-the-floor dance pattern at a tempo (kick on
// every beat, bass and hats on the off-beats), a pattern that changes tempo, and chord
// progressions in a given key. Deterministic: the same arguments give the same samples.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

namespace detail {

// Small deterministic noise source for the hats.
inline float nextNoise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
}

// Adds one bar-free beat of the pattern whose beat starts at sample `at`.
inline void addBeat(std::vector<float>& out, double at, double beatSamples, uint32_t rate,
                    uint32_t& noiseState) {
    const double twoPi = 2.0 * std::numbers::pi;
    const auto start = static_cast<size_t>(std::llround(at));
    // Kick: a falling sine sweep (110 → 45 Hz) with a 120 ms decay.
    const size_t kickLen = rate * 3 / 10;
    double phase = 0.0;
    for (size_t i = 0; i < kickLen && start + i < out.size(); ++i) {
        const double t = double(i) / rate;
        const double hz = 45.0 + 65.0 * std::exp(-t / 0.03);
        phase += twoPi * hz / rate;
        out[start + i] += static_cast<float>(0.8 * std::exp(-t / 0.12) * std::sin(phase));
    }
    // Off-beat: a 55 Hz bass note and a hat (noise with a 25 ms decay, first-difference
    // filtered to keep it bright).
    const auto off = static_cast<size_t>(std::llround(at + beatSamples / 2));
    const size_t bassLen = rate / 8;
    for (size_t i = 0; i < bassLen && off + i < out.size(); ++i) {
        const double t = double(i) / rate;
        const double env = std::min(1.0, t / 0.005) * std::exp(-t / 0.08);
        out[off + i] += static_cast<float>(0.35 * env * std::sin(twoPi * 55.0 * t));
    }
    const size_t hatLen = rate / 20;
    float last = 0.0f;
    for (size_t i = 0; i < hatLen && off + i < out.size(); ++i) {
        const float n = nextNoise(noiseState);
        const double t = double(i) / rate;
        out[off + i] += static_cast<float>(0.25 * std::exp(-t / 0.025)) * (n - last);
        last = n;
    }
}

} // namespace detail

// Mono four-on-the-floor pattern: `seconds` long, the first beat at `firstBeatSeconds`.
inline std::vector<float> fourOnTheFloor(double bpm, uint32_t rate, double seconds,
                                         double firstBeatSeconds = 0.0) {
    std::vector<float> out(static_cast<size_t>(seconds * rate), 0.0f);
    const double beat = 60.0 / bpm * rate;
    uint32_t noiseState = 12345;
    for (double at = firstBeatSeconds * rate; at < double(out.size()); at += beat)
        detail::addBeat(out, at, beat, rate, noiseState);
    return out;
}

// The pattern at bpmA for secondsA, then at bpmB for secondsB, the beats running on without a
// gap at the change.
inline std::vector<float> tempoChange(double bpmA, double secondsA, double bpmB, double secondsB,
                                      uint32_t rate) {
    std::vector<float> out(static_cast<size_t>((secondsA + secondsB) * rate), 0.0f);
    uint32_t noiseState = 12345;
    const double change = secondsA * rate;
    double at = 0.0;
    for (; at < change; at += 60.0 / bpmA * rate)
        detail::addBeat(out, at, 60.0 / bpmA * rate, rate, noiseState);
    for (; at < double(out.size()); at += 60.0 / bpmB * rate)
        detail::addBeat(out, at, 60.0 / bpmB * rate, rate, noiseState);
    return out;
}

// A cadence in the key of `root` (0 = C … 11 = B): I–IV–V–I in major, i–iv–V–i (harmonic
// minor's major dominant) in minor, each chord `chordSeconds` long, repeated to fill `seconds`.
// Every chord note is a soft harmonic tone; the chord's root also sounds an octave below.
inline std::vector<float> chordProgression(int root, bool minor, uint32_t rate, double seconds,
                                           double chordSeconds = 2.0) {
    const int third = minor ? 3 : 4;
    // Semitones above the tonic: tonic triad, subdominant triad, dominant triad (major third).
    const std::vector<std::vector<int>> chords = {
        {0, third, 7}, {5, 5 + third, 12}, {7, 11, 14}, {0, third, 7}};
    const size_t chordLen = static_cast<size_t>(chordSeconds * rate);
    const double twoPi = 2.0 * std::numbers::pi;
    // One pass through the cadence, then repeated: the tones are the costly part.
    std::vector<float> cycle(chordLen * chords.size(), 0.0f);
    for (size_t c = 0; c < chords.size(); ++c) {
        std::vector<double> notes; // MIDI numbers around middle C, and the bass note
        for (int interval : chords[c]) notes.push_back(48 + root + interval);
        notes.push_back(36 + root + chords[c][0]);
        for (double midi : notes) {
            const double hz = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
            for (size_t i = 0; i < chordLen; ++i) {
                const double t = double(i) / rate;
                const double env = std::min(1.0, t / 0.02) * std::exp(-t / 1.5);
                double v = 0.0;
                for (int h = 1; h <= 4; ++h) v += std::sin(twoPi * hz * h * t) / h;
                cycle[c * chordLen + i] += static_cast<float>(0.08 * env * v);
            }
        }
    }
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) out[i] = cycle[i % cycle.size()];
    return out;
}

} // namespace testaudio
