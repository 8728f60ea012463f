#pragma once

// Hands on a turntable, for the pitch-dip tests and benchmark. A touch slows or speeds the record
// for a moment: pitch and time move together, so everything sounds lower or higher and the beats
// land later or earlier afterwards. Beside it, music whose pitch moves without any hand: a bass
// line that steps a whole tone and back, and a transition in which the bass changes hands from
// one track to the other. Mono at the analysis rate (11025 Hz); the same arguments give the same
// samples.

#include "support/club_music.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

enum class TouchShape {
    Hold,  // the speed steps to the bend and back
    Brake, // the speed falls steadily to the bend over three quarters of the touch, then recovers
    Smooth // a raised-cosine bend, as a fingertip on the platter's edge
};

struct Touch {
    double start = 0.0;
    double seconds = 0.3;
    double cents = -70.0; // deepest bend, negative = slower and lower
    TouchShape shape = TouchShape::Hold;

    // The bend in cents at time t (0 outside the touch).
    double centsAt(double t) const {
        const double x = (t - start) / seconds;
        if (x < 0.0 || x >= 1.0) return 0.0;
        switch (shape) {
        case TouchShape::Hold:
            return cents;
        case TouchShape::Brake:
            return x < 0.75 ? cents * x / 0.75 : cents * (1.0 - x) / 0.25;
        case TouchShape::Smooth:
            return cents * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * x));
        }
        return 0.0;
    }

    // How much later (seconds) everything after the touch plays: the time the record lost.
    double lag() const {
        constexpr int kSteps = 4000;
        double lost = 0.0;
        for (int i = 0; i < kSteps; ++i) {
            const double t = start + (i + 0.5) * seconds / kSteps;
            lost += (1.0 - std::exp2(centsAt(t) / 1200.0)) * seconds / kSteps;
        }
        return lost;
    }
};

// `source` as heard when the record is touched: read at the touched speed, so the lag of every
// touch carries on to the end (the tail that no longer fits is lost).
inline std::vector<float> touched(const std::vector<float>& source,
                                  const std::vector<Touch>& touches, double rate = 11025.0) {
    std::vector<float> out(source.size(), 0.0f);
    double pos = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto k = static_cast<size_t>(pos);
        if (k + 1 >= source.size()) break;
        const double frac = pos - static_cast<double>(k);
        out[i] = static_cast<float>(source[k] * (1.0 - frac) + source[k + 1] * frac);
        double cents = 0.0;
        for (const Touch& t : touches) cents += t.centsAt(static_cast<double>(i) / rate);
        pos += std::exp2(cents / 1200.0);
    }
    return out;
}

// A groove whose only moving pitch is its bass line: kick on every beat, snare on two and four,
// off-beat hats, and a bass note on every beat that steps a whole tone up (or down) for one beat
// in every second bar and comes back. `pads` adds a held chord in the key, `bassPartials` sets
// how bright the bass is (a sub bass has two, a saw-like bass eight).
struct BassLineGroove {
    double bpm = 126.0;
    double seconds = 60.0;
    double firstBeat = 0.2;
    int root = 2; // 0 = C
    uint32_t seed = 3;
    bool pads = false;
    int bassPartials = 6;
    double bassLevel = 0.25;
    double drums = 1.0;

    double beatTime(int k) const { return firstBeat + k * 60.0 / bpm; }
    // The beat on which bar b's step sits, and its size in semitones (±2).
    int stepBeat(int bar) const { return 4 * bar + 1 + bar % 3; }
    int stepSemitones(int bar) const { return (bar / 2) % 2 ? -2 : 2; }
    bool stepsIn(int bar) const { return bar % 2 == 1; }
};

// The bass notes of `g` over [from, to) (seconds), `gain` times the groove's own level.
inline void addBassLine(std::vector<float>& out, const BassLineGroove& g, double from, double to,
                        double gain = 1.0) {
    const double beat = 60.0 / g.bpm;
    for (int k = 0;; ++k) {
        const double at = g.beatTime(k);
        if (at >= std::min(to, g.seconds)) break;
        if (at + beat <= from) continue;
        const int bar = k / 4;
        const int semis = g.stepsIn(bar) && k == g.stepBeat(bar) ? g.stepSemitones(bar) : 0;
        const double hz = clubdetail::midiHz(36 + g.root + semis);
        clubdetail::tone(out, std::max(at, from),
                         std::min(at + beat * 0.9, to) - std::max(at, from), hz, gain * g.bassLevel,
                         0.008, 0.04, g.bassPartials, 0.0);
    }
}

// The drums (and pads, when asked) of `g` over [from, to), `gain` times their own level.
inline void addGrooveDrums(std::vector<float>& out, const BassLineGroove& g, double from, double to,
                           double gain = 1.0) {
    using namespace clubdetail;
    uint32_t s = g.seed * 2654435761u + 5u;
    const double beat = 60.0 / g.bpm;
    for (int k = 0;; ++k) {
        const double at = g.beatTime(k);
        if (at >= std::min(to, g.seconds)) break;
        const double d = gain * g.drums * (0.9 + 0.2 * uniform(s));
        const double hat = 0.14 * gain * g.drums * (0.8 + 0.4 * uniform(s));
        if (at < from) continue;
        kick(out, at, 0.8 * d, midiHz(33 + g.root), 0.15);
        if (k % 2 == 1) snare(out, at, 0.3 * d, s);
        noiseHit(out, at + beat / 2.0, hat, 0.02, true, s);
        if (g.pads && k % 8 == 0)
            for (int n : {0, 3, 7})
                tone(out, at, 8.0 * beat, midiHz(57 + g.root + n), 0.025 * gain, 0.2, 0.5, 4,
                     uniform(s) * 6.28);
    }
}

inline std::vector<float> bassLineGroove(const BassLineGroove& g) {
    std::vector<float> out(static_cast<size_t>(g.seconds * clubdetail::kRate), 0.0f);
    addGrooveDrums(out, g, 0.0, g.seconds);
    addBassLine(out, g, 0.0, g.seconds);
    return out;
}

// Two grooves at one tempo, beat-matched, mixed the way a DJ swaps the low end: B's drums come in
// under A from `fadeStart`, at `swapAt` A's bass is cut and B's bass comes in (in B's key, so at
// another pitch), and A's drums fade out by `fadeEnd`.
struct BassSwap {
    BassLineGroove a;
    BassLineGroove b;
    double fadeStart = 20.0;
    double swapAt = 27.8;
    double fadeEnd = 36.0;
};

inline std::vector<float> bassSwapMix(const BassSwap& m) {
    std::vector<float> out(static_cast<size_t>(m.a.seconds * clubdetail::kRate), 0.0f);
    addGrooveDrums(out, m.a, 0.0, m.fadeStart);
    addBassLine(out, m.a, 0.0, m.swapAt);
    addBassLine(out, m.b, m.swapAt, m.b.seconds);
    addGrooveDrums(out, m.b, m.fadeEnd, m.b.seconds);
    // Across the fade each side's drums follow an equal-power curve, a bar at a time.
    const double bar = 4.0 * 60.0 / m.a.bpm;
    for (double t = m.fadeStart; t < m.fadeEnd; t += bar) {
        const double x = (t - m.fadeStart) / (m.fadeEnd - m.fadeStart);
        const double to = std::min(t + bar, m.fadeEnd);
        addGrooveDrums(out, m.a, t, to, std::cos(x * std::numbers::pi / 2.0));
        addGrooveDrums(out, m.b, t, to, std::sin(x * std::numbers::pi / 2.0));
    }
    return out;
}

} // namespace testaudio
