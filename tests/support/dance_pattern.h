#pragma once

// A generated four-on-the-floor pattern for the analysis tests: a pitch-dropping kick on every
// beat, a bass note on every off-beat and a closed hi-hat (a short noise burst) between the
// beats. The first kick starts exactly at `firstBeat` seconds, so tests know every true onset.
// Options add bar and phrase emphasis where a test needs a downbeat to find.

#include "model/audio_graph.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace testaudio {

struct DancePattern {
    double bpm = 128.0;
    double firstBeat = 0.25; // seconds of the first kick
    double seconds = 20.0;   // length of the audio
    uint32_t rate = 44100;
    int channels = 2;
    // Beat index (0 = the first kick) of a phrase start; phrases last 16 beats. Negative: none.
    // Bar starts get a louder kick and phrase starts a crash cymbal, so bass emphasis marks bars
    // and a change of timbre marks phrases.
    int phraseBeat = -1;
    uint32_t seed = 7;
};

inline quillbarrow::PlanarChannels dancePattern(const DancePattern& p) {
    const size_t frames = static_cast<size_t>(std::llround(p.seconds * p.rate));
    std::vector<float> mono(frames, 0.0f);
    const double beat = 60.0 / p.bpm;
    const double rate = p.rate;
    std::mt19937 rng(p.seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);

    auto add = [&](double at, double length, auto&& sample) {
        const int64_t first = std::llround(at * rate);
        const int64_t count = std::llround(length * rate);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t f = first + i;
            if (f < 0 || f >= static_cast<int64_t>(frames)) continue;
            mono[static_cast<size_t>(f)] += static_cast<float>(sample(i / rate));
        }
    };
    for (int k = 0; p.firstBeat + k * beat < p.seconds; ++k) {
        const double t = p.firstBeat + k * beat;
        const int inPhrase = p.phraseBeat >= 0 ? ((k - p.phraseBeat) % 16 + 16) % 16 : -1;
        const bool barStart = inPhrase >= 0 && inPhrase % 4 == 0;
        const double kickGain = inPhrase == 0 ? 1.0 : (barStart ? 0.8 : 0.5);
        // Kick: a sine gliding from 150 Hz to 50 Hz within about 40 ms, decaying.
        double phase = 0.0;
        double last = 0.0;
        add(t, 0.25, [&](double s) {
            const double f = 50.0 + 100.0 * std::exp(-s / 0.02);
            phase += 2.0 * std::numbers::pi * f * (s - last);
            last = s;
            return kickGain * std::exp(-s / 0.09) * std::sin(phase);
        });
        // Bass on the off-beat.
        add(t + beat / 2, beat * 0.4, [&](double s) {
            return 0.25 * std::min(1.0, s / 0.005) * std::sin(2.0 * std::numbers::pi * 55.0 * s);
        });
        // Hi-hat between the beats (first-difference noise: mostly high frequencies).
        float prev = 0.0f;
        add(t + beat / 2, 0.03, [&](double s) {
            const float n = noise(rng);
            const float v = n - prev;
            prev = n;
            return 0.12 * std::exp(-s / 0.01) * v;
        });
        // A crash cymbal opens each phrase.
        if (inPhrase == 0)
            add(t, 1.5, [&](double s) { return 0.3 * std::exp(-s / 0.5) * noise(rng); });
    }
    return quillbarrow::PlanarChannels(static_cast<size_t>(p.channels), mono);
}

} // namespace testaudio
