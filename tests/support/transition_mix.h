#pragma once

// A generated DJ mix with one transition, and re-recordings of that transition: two "tracks" of
// random plucked notes, kicks and metallic hats, crossfaded into each other. Every sound is a
// function of time, so a recording can be rendered as if played faster (a turntable: time and
// pitch together) and sharper (pitch alone) without any processing that a test would need to
// trust.

#include "model/audio_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace repairfixture {

using quillbarrow::PlanarChannels;

struct Event {
    double start; // seconds
    double freq;  // fundamental, Hz
    double decay; // seconds to fall by 1/e
    double amplitude;
    int harmonics;
    double pan; // 0 left … 1 right
};

// One track: random events over [0, seconds) from a seed.
inline std::vector<Event> track(uint32_t seed, double seconds) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double scale[] = {0, 2, 3, 5, 7, 8, 10, 12, 14, 15, 17, 19};
    const double root = 110.0 * std::exp2((seed % 5) / 12.0);
    std::vector<Event> events;
    for (double t = 0.0; t < seconds; t += 0.08 + 0.3 * unit(rng)) {
        const double kind = unit(rng);
        if (kind < 0.15) // kick
            events.push_back({t, 50.0 + 10.0 * unit(rng), 0.12, 0.7, 1, 0.5});
        else if (kind < 0.3) // hat
            events.push_back({t, 3100.0 + 900.0 * unit(rng), 0.03, 0.12, 3, unit(rng)});
        else
            events.push_back({t, root * std::exp2(scale[static_cast<int>(unit(rng) * 12)] / 12.0),
                              0.08 + 0.4 * unit(rng), 0.15 + 0.35 * unit(rng),
                              2 + static_cast<int>(unit(rng) * 4), unit(rng)});
    }
    return events;
}

// Adds events to stereo `out` whose frame i stands for time t0 + i × timeScale ÷ rate, every
// frequency multiplied by freqFactor, each frame weighted by gain(t).
template <class Gain>
void render(PlanarChannels& out, const std::vector<Event>& events, uint32_t rate, double t0,
            double timeScale, double freqFactor, Gain gain) {
    const int64_t frames = static_cast<int64_t>(out[0].size());
    const double t1 = t0 + frames * timeScale / rate;
    for (const Event& e : events) {
        const double length = e.decay * 7.0;
        if (e.start + length < t0 || e.start > t1) continue;
        const int64_t first = std::max<int64_t>(0, std::llround((e.start - t0) * rate / timeScale));
        const int64_t last =
            std::min<int64_t>(frames, std::llround((e.start + length - t0) * rate / timeScale));
        // The fundamental's sine and cosine and the decay are computed afresh every kAnchor
        // frames and stepped by fixed factors between; the harmonics follow from the fundamental
        // (sin((h+1)x) = 2·cos x·sin hx − sin((h−1)x)). Alike but for rounding to a sine and an
        // exponential per harmonic and frame, which took most of the time of the repair tests.
        constexpr int64_t kAnchor = 64;
        const double w = 2.0 * std::numbers::pi * e.freq * freqFactor;
        const double frame = timeScale / rate;
        const double stepSin = std::sin(w * frame), stepCos = std::cos(w * frame);
        const double stepDecay = std::exp(-frame / e.decay);
        double s1 = 0.0, c1 = 1.0, decay = 1.0;
        for (int64_t i = first, k = 0; i < last; ++i) {
            const double t = t0 + i * timeScale / rate;
            const double dt = t - e.start;
            if (dt < 0.0) continue;
            if (k++ % kAnchor == 0) {
                s1 = std::sin(w * dt);
                c1 = std::cos(w * dt);
                decay = std::exp(-dt / e.decay);
            } else {
                const double next = s1 * stepCos + c1 * stepSin;
                c1 = c1 * stepCos - s1 * stepSin;
                s1 = next;
                decay *= stepDecay;
            }
            const double env = decay * std::min(1.0, dt * 200.0);
            double v = 0.0, below = 0.0, sh = s1;
            for (int h = 1; h <= e.harmonics; ++h) {
                v += sh / h;
                const double above = 2.0 * c1 * sh - below;
                below = sh;
                sh = above;
            }
            v *= e.amplitude * env * gain(t);
            out[0][i] += static_cast<float>(v * (1.0 - 0.5 * e.pan));
            out[1][i] += static_cast<float>(v * (0.5 + 0.5 * e.pan));
        }
    }
}

// Linear crossfade weight of the incoming track at time t for a fade over [a, b].
inline double fadeIn(double t, double a, double b) {
    return std::clamp((t - a) / (b - a), 0.0, 1.0);
}

struct Mix {
    uint32_t rate;
    double seconds;   // mix length
    double fadeStart; // transition in the mix
    double fadeEnd;
    std::vector<Event> a; // outgoing track
    std::vector<Event> b; // incoming track, starting at time 0 of the mix clock
};

inline Mix makeMix(uint32_t rate, double seconds, double fadeStart, double fadeEnd,
                   uint32_t seed = 7) {
    return {rate, seconds, fadeStart, fadeEnd, track(seed, seconds), track(seed + 101, seconds)};
}

inline PlanarChannels renderMix(const Mix& m) {
    PlanarChannels out(2, std::vector<float>(static_cast<size_t>(m.seconds * m.rate), 0.0f));
    render(out, m.a, m.rate, 0.0, 1.0, 1.0,
           [&](double t) { return 1.0 - fadeIn(t, m.fadeStart, m.fadeEnd); });
    render(out, m.b, m.rate, 0.0, 1.0, 1.0,
           [&](double t) { return fadeIn(t, m.fadeStart, m.fadeEnd); });
    return out;
}

// The mix from `from` to `to` seconds played `speed` times faster and `cents` sharper, with its
// own transition over [fadeStart, fadeEnd] (mix clock) instead of the mix's.
inline PlanarChannels renderRecording(const Mix& m, double from, double to, double speed,
                                      double cents, double fadeStart, double fadeEnd) {
    const size_t frames = static_cast<size_t>((to - from) / speed * m.rate);
    PlanarChannels out(2, std::vector<float>(frames, 0.0f));
    // Time already runs `speed` times faster, which raises every frequency with it.
    const double factor = std::exp2(cents / 1200.0);
    render(out, m.a, m.rate, from, speed, factor,
           [&](double t) { return 1.0 - fadeIn(t, fadeStart, fadeEnd); });
    render(out, m.b, m.rate, from, speed, factor,
           [&](double t) { return fadeIn(t, fadeStart, fadeEnd); });
    return out;
}

} // namespace repairfixture
