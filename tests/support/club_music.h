#pragma once

// Generated club music with exact truth, for the accuracy tests and the accuracy benchmark:
// drum patterns of six styles (house, techno, drum & bass, dubstep, half-time, hip-hop) over
// a beat grid, a moving sub bass, long pads and a pluck in a known key, kicks that may be
// tuned to nothing in the key, swing, and optional breakdowns without kick. Mono at the
// analysis rate (11025 Hz). The same description gives the same samples.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

enum class ClubStyle { House, Techno, DrumAndBass, Dubstep, HalfTime, HipHop };

inline const char* clubStyleName(ClubStyle s) {
    static const char* const names[] = {"house",   "techno",    "drum & bass",
                                        "dubstep", "half-time", "hip-hop"};
    return names[static_cast<int>(s)];
}

struct ClubTrack {
    ClubStyle style = ClubStyle::House;
    double bpm = 124.0;
    double seconds = 40.0;
    double firstBeat = 0.25; // time of beat 0, s
    int root = 9;            // key: 0 = C … 11 = B
    bool minor = true;
    uint32_t seed = 1;
    bool offBeatBass = false;    // a short bass note on every off-beat (house)
    bool untunedKick = false;    // kick fundamental not in the key
    double breakdownFrom = -1.0; // seconds: no kick, snare or hats in [from, to)
    double breakdownTo = -1.0;
    double drums = 1.0; // level of the drums against the music
    double music = 1.0; // level of the pads, basses and plucks; 0 renders the drums alone, fast

    double beatTime(int k) const { return firstBeat + k * 60.0 / bpm; }
};

namespace clubdetail {

inline constexpr double kRate = 11025.0;

inline uint32_t nextRandom(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}
inline double uniform(uint32_t& s) {
    return nextRandom(s) / double(1u << 24);
}
inline double midiHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

inline void add(std::vector<float>& out, size_t at, size_t i, double v) {
    if (at + i < out.size()) out[at + i] += static_cast<float>(v);
}

inline size_t sampleAt(double seconds) {
    return static_cast<size_t>(std::max(0.0, std::round(seconds * kRate)));
}

// How a track is rendered: samples per second of the track's own time (a higher rate plays the
// result slower and lower at 11025 Hz, like a turntable) and a factor on every frequency (a
// pitch change that leaves the timing alone). The defaults give the track as it is.
struct Render {
    double rate = kRate;
    double pitch = 1.0;
    size_t sampleAt(double seconds) const {
        return static_cast<size_t>(std::max(0.0, std::round(seconds * rate)));
    }
};

// exp(−t/tau) at t = i/rate for i = 0, 1, 2 …: computed afresh every kAnchor samples and by one
// fixed factor per sample between, which differs from an exponential per sample by rounding
// only. Long mixes are rendered sample by sample, and the exponentials and sines of their
// envelopes and tones took most of the time of the slowest tests.
inline constexpr size_t kAnchor = 64;

struct Decay {
    // From `from` seconds into the decay on.
    Decay(double tau, double rate, double from = 0.0)
        : tau(tau), rate(rate), from(from), step(std::exp(-1.0 / (tau * rate))) {}
    double next(size_t i) {
        value = i % kAnchor == 0 ? std::exp(-(i / rate + from) / tau) : value * step;
        return value;
    }
    double tau, rate, from, step, value = 1.0;
};

inline void kick(std::vector<float>& out, const Render& r, double at, double amp, double baseHz,
                 double decay) {
    const size_t first = r.sampleAt(at);
    double phase = 0.0;
    const auto n = static_cast<size_t>(std::min(1.0, 5.0 * decay) * r.rate);
    Decay sweep(0.025, r.rate), body(decay, r.rate);
    for (size_t i = 0; i < n; ++i) {
        phase += 2.0 * std::numbers::pi * r.pitch * (baseHz + 90.0 * sweep.next(i)) / r.rate;
        add(out, first, i, amp * body.next(i) * std::sin(phase));
    }
}

// The noise is drawn at the track's own rate whatever the render rate, so every later random
// choice of the track stays the same.
inline void noiseHit(std::vector<float>& out, const Render& r, double at, double amp, double decay,
                     bool bright, uint32_t& s) {
    const auto n = static_cast<size_t>(5.0 * decay * kRate);
    std::vector<double> noise(n);
    double last = 0.0, low = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = uniform(s) * 2.0 - 1.0;
        low += 0.3 * (x - low);
        noise[i] = bright ? x - last : low;
        last = x;
    }
    const size_t first = r.sampleAt(at);
    const auto m = static_cast<size_t>(5.0 * decay * r.rate);
    Decay level(decay, r.rate);
    for (size_t i = 0; i < m; ++i) {
        const size_t j = std::min(n - 1, static_cast<size_t>(i * kRate / r.rate));
        add(out, first, i, amp * level.next(i) * noise[j]);
    }
}

inline void snare(std::vector<float>& out, const Render& r, double at, double amp, uint32_t& s) {
    noiseHit(out, r, at, amp, 0.06, false, s);
    const size_t first = r.sampleAt(at);
    for (size_t i = 0; i < static_cast<size_t>(0.12 * r.rate); ++i) {
        const double t = i / r.rate;
        add(out, first, i,
            0.6 * amp * std::exp(-t / 0.04) * std::sin(2 * std::numbers::pi * 185 * r.pitch * t));
    }
}

// Partial h of a tone is sin(h·θ) with θ = 2π·hz·t + phase. The fundamental's sine and cosine
// turn by one fixed step per sample and are computed afresh every kAnchor samples, and the upper
// partials follow from them (sin((h+1)θ) = 2·cos θ·sin hθ − sin((h−1)θ)): one sine and cosine
// per kAnchor samples instead of a sine per partial and sample, alike but for rounding.
inline void tone(std::vector<float>& out, const Render& r, double at, double length, double hz,
                 double amp, double attack, double release, int partials, double phase) {
    const size_t first = r.sampleAt(at);
    const auto n = static_cast<size_t>((length + release) * r.rate);
    hz *= r.pitch;
    int audible = 0; // partials below the Nyquist frequency
    while (audible < partials && hz * (audible + 1) < kRate / 2.0) ++audible;
    std::vector<double> weight;
    for (int h = 1; h <= audible; ++h) weight.push_back(1.0 / (h * h * 0.7 + 0.3));
    size_t held = n; // the first sample of the release, once there
    Decay fade(release / 4.0, r.rate);
    const double w = 2.0 * std::numbers::pi * hz;
    const double stepSin = std::sin(w / r.rate), stepCos = std::cos(w / r.rate);
    double s1 = 0.0, c1 = 1.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / r.rate;
        if (i % kAnchor == 0) {
            s1 = std::sin(w * t + phase);
            c1 = std::cos(w * t + phase);
        } else {
            const double s = s1 * stepCos + c1 * stepSin;
            c1 = c1 * stepCos - s1 * stepSin;
            s1 = s;
        }
        if (t >= length && held == n) {
            held = i;
            fade = Decay(release / 4.0, r.rate, t - length);
        }
        const double env = std::min(1.0, t / attack) * (t < length ? 1.0 : fade.next(i - held));
        double v = 0.0, below = 0.0, sh = s1;
        for (int h = 1; h <= audible; ++h) {
            v += sh * weight[static_cast<size_t>(h - 1)];
            const double next = 2.0 * c1 * sh - below;
            below = sh;
            sh = next;
        }
        add(out, first, i, amp * env * v);
    }
}

// The same sounds rendered as they are.
inline void kick(std::vector<float>& out, double at, double amp, double baseHz, double decay) {
    kick(out, Render{}, at, amp, baseHz, decay);
}
inline void noiseHit(std::vector<float>& out, double at, double amp, double decay, bool bright,
                     uint32_t& s) {
    noiseHit(out, Render{}, at, amp, decay, bright, s);
}
inline void snare(std::vector<float>& out, double at, double amp, uint32_t& s) {
    snare(out, Render{}, at, amp, s);
}
inline void tone(std::vector<float>& out, double at, double length, double hz, double amp,
                 double attack, double release, int partials, double phase) {
    tone(out, Render{}, at, length, hz, amp, attack, release, partials, phase);
}

// Sixteenth-note positions (0 … 15) of one bar of each style's kick, snare and hats.
struct Pattern {
    uint16_t kick, snare, hats, softHats;
    double swing; // delay of the odd sixteenths, fraction of a sixteenth
};

inline Pattern patternOf(ClubStyle s) {
    auto bits = [](std::initializer_list<int> p) {
        uint16_t b = 0;
        for (int i : p) b |= uint16_t(1u << i);
        return b;
    };
    switch (s) {
    case ClubStyle::House:
        return {bits({0, 4, 8, 12}), bits({4, 12}), bits({2, 6, 10, 14}), 0, 0.0};
    case ClubStyle::Techno:
        return {bits({0, 4, 8, 12}), bits({12}), bits({2, 6, 10, 14}),
                bits({0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15}), 0.0};
    case ClubStyle::DrumAndBass:
        return {bits({0, 10}), bits({4, 12}), bits({0, 2, 4, 6, 8, 10, 12, 14}), 0, 0.0};
    case ClubStyle::Dubstep:
        return {bits({0, 14}), bits({8}), bits({0, 2, 4, 6, 8, 10, 12, 14}),
                bits({1, 3, 5, 7, 9, 11, 13, 15}), 0.0};
    case ClubStyle::HalfTime:
        return {bits({0, 3, 11}), bits({8}), bits({0, 2, 4, 6, 8, 10, 12, 14}), 0, 0.0};
    case ClubStyle::HipHop:
        return {bits({0, 7, 10}), bits({4, 12}), bits({0, 2, 4, 6, 8, 10, 12, 14}), 0, 0.25};
    }
    return {};
}

} // namespace clubdetail

// The audio of `t`, rendered as `r` says (as it is by default).
inline std::vector<float> clubTrack(const ClubTrack& t, const clubdetail::Render& r = {}) {
    using namespace clubdetail;
    std::vector<float> out(static_cast<size_t>(t.seconds * r.rate), 0.0f);
    uint32_t s = t.seed * 2654435761u + 17u;
    const Pattern p = patternOf(t.style);
    const double beat = 60.0 / t.bpm;
    const double sixteenth = beat / 4.0;
    static const int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
    static const int kMinor[] = {0, 2, 3, 5, 7, 8, 10};
    const int* scale = t.minor ? kMinor : kMajor;
    // Progressions as scale degrees, one chord per bar: i–VI–III–VII or I–V–vi–IV, with the
    // tonic chord twice as often as any other across a phrase.
    static const int kMinorChords[] = {0, 5, 2, 6, 0, 3, 4, 0};
    static const int kMajorChords[] = {0, 4, 5, 3, 0, 3, 4, 0};
    const int* chords = t.minor ? kMinorChords : kMajorChords;
    // An untuned kick sits a quarter tone off the key's notes, at a random height.
    const double kickHz = t.untunedKick ? midiHz(28.5 + (t.root + 6) % 12 + 0.0)
                                        : midiHz(36 + t.root - 12 * (t.root > 5));
    const double kickDecay = t.style == ClubStyle::Dubstep || t.style == ClubStyle::HalfTime
                                 ? 0.25
                                 : 0.15 + 0.1 * uniform(s);
    auto inBreakdown = [&](double at) { return at >= t.breakdownFrom && at < t.breakdownTo; };

    for (int bar = 0;; ++bar) {
        const double barStart = t.beatTime(4 * bar);
        if (barStart >= t.seconds) break;
        // Music: a pad chord over the bar, a sub bass moving between chord tones, plucks.
        const int degree = chords[bar % 8];
        const double padFrom = bar == 0 ? 0.0 : barStart;
        for (int n = 0; n < 3; ++n) {
            const int d = degree + 2 * n;
            const int midi = 48 + t.root % 12 - 12 * (t.root > 6) + scale[d % 7] + 12 * (d / 7);
            const double phase = uniform(s) * 6.28;
            if (t.music > 0.0)
                tone(out, r, padFrom, barStart + 4 * beat - padFrom, midiHz(midi), 0.05 * t.music,
                     0.3, 1.5, 4, phase);
        }
        const int bassRoot = 36 + t.root % 12 - 12 * (t.root > 6) + scale[degree];
        for (int q = 0; q < 4; ++q) {
            const int step =
                (q == 2 && nextRandom(s) % 2)
                    ? scale[(degree + 4) % 7] - scale[degree] + (degree + 4 >= 7 ? 12 : 0)
                    : 0;
            if (t.music > 0.0)
                tone(out, r, t.beatTime(4 * bar + q), beat * 0.95, midiHz(bassRoot + step),
                     0.16 * t.music, 0.01, 0.05, 2, 0.0);
        }
        for (int x = 0; x < 16; ++x)
            if (nextRandom(s) % 5 == 0) {
                const int d = degree + 2 * static_cast<int>(nextRandom(s) % 3);
                if (t.music > 0.0)
                    tone(out, r, barStart + x * sixteenth, sixteenth * 1.5,
                         midiHz(60 + t.root % 12 - 12 * (t.root > 6) + scale[d % 7] + 12 * (d / 7)),
                         0.03 * t.music, 0.005, 0.2, 3, 0.0);
            }
        // Drums.
        for (int x = 0; x < 16; ++x) {
            const double at = barStart + (x + (x % 2 ? p.swing : 0.0)) * sixteenth;
            if (at >= t.seconds || inBreakdown(at)) continue;
            const double d = t.drums;
            if (p.kick >> x & 1)
                kick(out, r, at, d * 0.8 * (0.9 + 0.2 * uniform(s)), kickHz, kickDecay);
            if (p.snare >> x & 1) snare(out, r, at, d * 0.35 * (0.9 + 0.2 * uniform(s)), s);
            if (p.hats >> x & 1)
                noiseHit(out, r, at, d * 0.16 * (0.8 + 0.4 * uniform(s)), 0.02, true, s);
            if (p.softHats >> x & 1) noiseHit(out, r, at, d * 0.06, 0.012, true, s);
            if (t.offBeatBass && x % 4 == 2 && t.music > 0.0)
                tone(out, r, at, sixteenth * 1.5, midiHz(bassRoot + 12), 0.12 * t.music, 0.005,
                     0.05, 2, 0.0);
        }
    }
    return out;
}

} // namespace testaudio
