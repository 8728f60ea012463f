#pragma once
// Two-deck material for the Transition Studio: a four-on-the-floor deck of a known tempo and key
// (a decaying low kick on every beat, a sustained minor or major triad, an off-beat hat), with a
// kick and a pad tone of its own so that a rendering can be taken apart again: each deck's kick
// frequency and one pad partial belong to that deck alone.
#include "support/test_audio.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

struct StudioDeck {
    double bpm = 124.0;
    double rootHz = 220.0; // the key's root (A3 = A minor with `minor`)
    bool minor = true;
    double kickHz = 50.0;
    double seconds = 80.0;
    uint32_t rate = 44100;
};

inline PlanarChannels studioDeck(const StudioDeck& d) {
    const size_t frames = size_t(d.seconds * d.rate);
    PlanarChannels out(2, std::vector<float>(frames));
    const double beat = 60.0 / d.bpm;
    const double third = d.minor ? std::pow(2.0, 3.0 / 12.0) : std::pow(2.0, 4.0 / 12.0);
    const double fifth = std::pow(2.0, 7.0 / 12.0);
    const double twoPi = 2.0 * std::numbers::pi;
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / d.rate;
        const double inBeat = std::fmod(t, beat);
        const double kick =
            inBeat < 0.25 ? 0.6 * std::sin(twoPi * d.kickHz * inBeat) * std::exp(-inBeat / 0.08)
                          : 0.0;
        const double pad =
            0.05 *
            (std::sin(twoPi * d.rootHz * t) + std::sin(twoPi * d.rootHz * third * t) +
             std::sin(twoPi * d.rootHz * fifth * t) + 0.6 * std::sin(twoPi * d.rootHz * 2 * t));
        noise = noise * 1664525u + 1013904223u;
        const double off = std::fmod(t + beat / 2, beat);
        const double hat =
            off < 0.03 ? 0.05 * (double(noise) / 4294967296.0 - 0.5) * std::exp(-off / 0.01) : 0.0;
        out[0][i] = float(kick + pad + hat);
        out[1][i] = float(kick + 0.95 * pad + hat);
    }
    return out;
}

// The magnitude of `freq` in `samples[from, from + count)` (a Goertzel filter over a Hann
// window, so that a partial a few bins away does not leak in), scaled so that a full-scale sine
// reads about 1.
inline double toneLevel(const std::vector<float>& samples, size_t from, size_t count, double freq,
                        uint32_t rate) {
    if (from >= samples.size()) return 0.0;
    count = std::min(count, samples.size() - from);
    if (count == 0) return 0.0;
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(count));
        const double s0 = hann * samples[from + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 4.0 * std::sqrt(std::max(power, 0.0)) / double(count);
}

} // namespace testaudio
