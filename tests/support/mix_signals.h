#pragma once

// A short DJ mix built on the fly for the mix-check tests: two beat-matched electronic tracks
// (kick on the beat, off-beat hats, a bass line, a random pluck on sixteenths and a chord pad) in
// different keys, crossfaded, with each of the nine mix problems planted at a known place when
// asked. Mono at the analysis rate; the same arguments give the same samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

inline constexpr uint32_t kMixRate = 11025;

// Where the problems of plantedMix() sit (seconds).
struct MixPlan {
    double seconds = 170.0;
    double bpm = 124.0;
    double firstBeat = 0.1;
    double crossfadeStart = 32.0, crossfadeEnd = 40.0;
    bool planted = true;
    double silenceStart = 8.0, silenceEnd = 9.0;
    double dropoutStart = 18.0, dropoutEnd = 18.3, dropoutGain = 0.063; // −24 dB
    double gapStart = 25.0, gapEnd = 30.0, gapGain = 0.2;               // −14 dB
    int loopFirstBeat = 133, loopBeats = 4, loopCycles = 8;             // from 64.17 s
    double falseStart = 84.0, falseEnd = 89.0;
    double tempoChangeAt = 47.0, bpmAfter = 126.0;
    double jumpAt = 96.0, jumpSeconds = 0.04; // beats land 40 ms later from here
    double clashStart = 116.0, clashEnd = 132.0;
    double dipStart = 151.35, dipSeconds = 0.3, dipCents = -70.0;

    double loopStart() const { return beatTime(loopFirstBeat); }
    double loopEnd() const { return beatTime(loopFirstBeat + loopBeats * loopCycles); }

    // Time of beat k: the tempo changes (when planted) after tempoChangeAt and the beats jump
    // by jumpSeconds at jumpAt.
    double beatTime(int k) const {
        const double b1 = 60.0 / bpm;
        double t = firstBeat + k * b1;
        if (planted && t > tempoChangeAt) {
            const int kc = static_cast<int>(std::floor((tempoChangeAt - firstBeat) / b1));
            t = firstBeat + kc * b1 + (k - kc) * 60.0 / bpmAfter;
        }
        if (planted && t >= jumpAt) t += jumpSeconds;
        return t;
    }
};

namespace mixdetail {

inline uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}
inline double uniform(uint32_t& state) {
    return nextRandom(state) / double(1u << 24);
}

inline void addTone(std::vector<float>& out, double start, double length, double hz, double amp,
                    double attack, double release, int partials, double phase) {
    const double twoPi = 2.0 * std::numbers::pi;
    const auto first = static_cast<size_t>(std::max(0.0, std::round(start * kMixRate)));
    const auto count = static_cast<size_t>(length * kMixRate);
    for (size_t i = 0; i < count && first + i < out.size(); ++i) {
        const double t = double(i) / kMixRate;
        const double env = std::min({1.0, t / attack, (length - t) / release});
        if (env <= 0.0) continue;
        double v = 0.0;
        for (int h = 1; h <= partials; ++h)
            if (hz * h < kMixRate / 2.0) v += std::sin(twoPi * hz * h * t + phase * h) / h;
        out[first + i] += static_cast<float>(amp * env * v);
    }
}

inline void addKick(std::vector<float>& out, double at, double amp, double decay = 0.12) {
    const double twoPi = 2.0 * std::numbers::pi;
    const auto first = static_cast<size_t>(std::round(at * kMixRate));
    double phase = 0.0;
    for (size_t i = 0; i < kMixRate * 3 / 10 && first + i < out.size(); ++i) {
        const double t = double(i) / kMixRate;
        phase += twoPi * (45.0 + 65.0 * std::exp(-t / 0.03)) / kMixRate;
        out[first + i] += static_cast<float>(amp * std::exp(-t / decay) * std::sin(phase));
    }
}

inline void addHat(std::vector<float>& out, double at, double amp, uint32_t& state) {
    const auto first = static_cast<size_t>(std::round(at * kMixRate));
    float last = 0.0f;
    for (size_t i = 0; i < kMixRate / 25 && first + i < out.size(); ++i) {
        const float n = static_cast<float>(uniform(state) * 2.0 - 1.0);
        out[first + i] +=
            static_cast<float>(amp * std::exp(-double(i) / kMixRate / 0.02)) * (n - last);
        last = n;
    }
}

inline double midiHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// One track over [from, to): its key root (0 = C), its own random choices.
inline std::vector<float> track(const MixPlan& plan, int root, uint32_t seed, double from,
                                double to) {
    std::vector<float> out(static_cast<size_t>(plan.seconds * kMixRate), 0.0f);
    uint32_t state = seed;
    static const int kScale[] = {0, 2, 4, 5, 7, 9, 11};
    for (int k = 0;; ++k) {
        const double t = plan.beatTime(k);
        const double beat = plan.beatTime(k + 1) - t;
        if (t >= to) break;
        if (t + 4 * beat < from) continue;
        addKick(out, t, 0.7 * (0.9 + 0.2 * uniform(state)));
        for (int s = 0; s < 4; ++s) {
            if (s == 2) addHat(out, t + s * beat / 4, 0.12 * (0.8 + 0.4 * uniform(state)), state);
            if (nextRandom(state) % 4 == 0) {
                const int note = 72 + root + kScale[nextRandom(state) % 7];
                addTone(out, t + s * beat / 4, beat * 0.22, midiHz(note),
                        0.03 + 0.03 * uniform(state), 0.01, 0.05, 3, uniform(state) * 6.28);
            }
        }
        if (k % 8 == 0) { // a new bass note and pad chord every two bars
            const int degree = static_cast<int>(nextRandom(state) % 7);
            // The first bar sounds from the very start, before the first beat.
            const double from = k == 0 ? 0.0 : t;
            const double bar = plan.beatTime(k + 8) - from;
            addTone(out, from, bar + 0.1, midiHz(36 + root + kScale[degree]), 0.06, 0.1, 0.1, 2,
                    0.0);
            for (int n = 0; n < 3; ++n) {
                const int note =
                    60 + root + kScale[(degree + 2 * n) % 7] + 12 * ((degree + 2 * n) / 7);
                addTone(out, from, bar + 0.05, midiHz(note), 0.08, 0.05, 0.05, 3,
                        uniform(state) * 6.28);
            }
        }
    }
    return out;
}

} // namespace mixdetail

// The mix of `plan`; with plan.planted false, the same two tracks with no problem in them.
inline std::vector<float> plantedMix(const MixPlan& plan) {
    using namespace mixdetail;
    const auto a = track(plan, 0, 7, 0.0, plan.crossfadeEnd);
    const auto b = track(plan, 8, 99, plan.crossfadeStart, plan.seconds);
    std::vector<float> mix(a.size());
    for (size_t i = 0; i < mix.size(); ++i) {
        const double t = double(i) / kMixRate;
        const double x = std::clamp(
            (t - plan.crossfadeStart) / (plan.crossfadeEnd - plan.crossfadeStart), 0.0, 1.0);
        mix[i] = static_cast<float>(a[i] * std::cos(x * std::numbers::pi / 2) +
                                    b[i] * std::sin(x * std::numbers::pi / 2));
    }
    if (!plan.planted) return mix;

    const auto at = [](double s) { return static_cast<size_t>(std::round(s * kMixRate)); };
    // A third track's pads come in too early and are pulled out again.
    uint32_t state = 4242;
    for (double t = plan.falseStart; t < plan.falseEnd - 0.1; t += 2.5)
        for (int n : {0, 4, 7})
            addTone(mix, t, std::min(2.5, plan.falseEnd - t), midiHz(57 + 6 + n), 0.2, 0.5, 0.5, 3,
                    uniform(state) * 6.28);
    // A second beat half a beat off the first.
    for (int k = 0;; ++k) {
        const double t = plan.beatTime(k);
        if (t >= plan.clashEnd) break;
        const double offbeat = t + (plan.beatTime(k + 1) - t) / 2;
        if (offbeat >= plan.clashStart && offbeat < plan.clashEnd) addKick(mix, offbeat, 0.8, 0.05);
    }
    // A loop left running: four beats played eight times.
    {
        const size_t first = at(plan.loopStart());
        const size_t cycle = at(plan.beatTime(plan.loopFirstBeat + plan.loopBeats)) - first;
        for (int c = 1; c < plan.loopCycles; ++c)
            std::copy_n(mix.begin() + first, cycle, mix.begin() + first + c * cycle);
    }
    for (size_t i = at(plan.silenceStart); i < at(plan.silenceEnd); ++i) mix[i] = 0.0f;
    for (size_t i = at(plan.dropoutStart); i < at(plan.dropoutEnd); ++i) mix[i] *= plan.dropoutGain;
    for (size_t i = at(plan.gapStart); i < at(plan.gapEnd); ++i) mix[i] *= plan.gapGain;
    // A hand on the platter: the audio runs slower for a moment (lower and later).
    {
        const std::vector<float> source = mix;
        const double speed = std::pow(2.0, plan.dipCents / 1200.0);
        const double first = plan.dipStart * kMixRate;
        const double length = plan.dipSeconds * kMixRate;
        for (size_t i = at(plan.dipStart); i < mix.size(); ++i) {
            const double pos = i < first + length ? first + (i - first) * speed
                                                  : double(i) - length * (1.0 - speed);
            const auto k = static_cast<size_t>(pos);
            const double frac = pos - k;
            mix[i] = k + 1 < source.size()
                         ? static_cast<float>(source[k] * (1 - frac) + source[k + 1] * frac)
                         : 0.0f;
        }
    }
    return mix;
}

} // namespace testaudio
