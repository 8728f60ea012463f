#pragma once

// A bare drum pattern of sixteenths for the beat-clash tests that move one part of a kit against
// the beat: a 60-Hz kick, a snare of two tones (500 and 900 Hz) and a hat of high noise, each
// decaying within a sixteenth. Mono at the rate given. The same kit and seed give the same
// samples.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

struct DrumPart {
    std::vector<int> steps; // sixteenths of a bar
    double offsetBeats = 0.0;
};

struct DrumKit {
    DrumPart kick{{0, 6, 10}}, snare{{4, 12}}, hat{{0, 3, 4, 6, 9, 11, 12, 14}};

    // The whole kit moved by `beats`.
    DrumKit movedBy(double beats) const {
        DrumKit k = *this;
        k.kick.offsetBeats = k.snare.offsetBeats = k.hat.offsetBeats = beats;
        return k;
    }
};

// Adds the kit's hits over [from, to) seconds to `mono`, at `bpm`; `seed` draws the hat's noise.
inline void addDrumHits(std::vector<float>& mono, uint32_t rate, double bpm, double from, double to,
                        const DrumKit& kit, uint32_t seed) {
    const double sixteenth = 15.0 / bpm;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const auto hit = [&](double at, int kind) {
        const auto first = static_cast<size_t>(at * rate);
        double x1 = 0.0, x2 = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(0.1 * rate) && first + k < mono.size(); ++k) {
            const double s = static_cast<double>(k) / rate;
            const double w = 2 * std::numbers::pi * s;
            double v = 0.0;
            if (kind == 0) v = 0.8 * std::sin(60 * w) * std::exp(-s / 0.08);
            if (kind == 1) v = 0.2 * (std::sin(500 * w) + std::sin(900 * w)) * std::exp(-s / 0.05);
            if (kind == 2) {
                const double x = noise();
                v = 0.1 * (x - 2 * x1 + x2) * std::exp(-s / 0.02);
                x2 = x1, x1 = x;
            }
            mono[first + k] += static_cast<float>(v);
        }
    };
    const DrumPart* parts[] = {&kit.kick, &kit.snare, &kit.hat};
    for (int kind = 0; kind < 3; ++kind)
        for (int bar = 0; bar * 16 * sixteenth < to; ++bar)
            for (const int step : parts[kind]->steps) {
                const double at = (bar * 16 + step + 4 * parts[kind]->offsetBeats) * sixteenth;
                if (at >= from && at < to) hit(at, kind);
            }
}

} // namespace testaudio
