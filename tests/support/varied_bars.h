// A groove whose bars never repeat alike, for the touch stage's reading of the beats.
#pragma once

#include "support/club_music.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testaudio {

// A techno groove at 128 BPM under a loud part whose short notes fall anywhere, anew in every bar
// (22 a bar, 300 to 1500 Hz): each stretch's bars repeat too loosely to be read across whole
// bars, though folded on the bar the groove still shows in every band. Mono at 11025 Hz.
inline constexpr double kVariedBarsBpm = 128.0;
inline std::vector<float> variedBars(double seconds) {
    constexpr double kRate = 11025.0;
    constexpr int kNotesPerBar = 22;
    ClubTrack t;
    t.style = ClubStyle::Techno;
    t.bpm = kVariedBarsBpm;
    t.seconds = seconds;
    t.seed = 4;
    t.music = 0.0;
    t.drums = 0.5;
    std::vector<float> out = clubTrack(t);
    uint32_t noise = 777;
    const auto next = [&] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<double>(noise >> 8) / 16777216.0;
    };
    const double bar = 4.0 * 60.0 / t.bpm;
    for (double from = t.firstBeat; from < seconds; from += bar)
        for (int note = 0; note < kNotesPerBar; ++note) {
            const double at = from + next() * bar;
            const double level = 2.0 + 2.0 * next();
            const double hz = 300.0 + 1200.0 * next();
            const auto first = static_cast<size_t>(at * kRate);
            for (size_t i = 0; i < static_cast<size_t>(0.06 * kRate) && first + i < out.size();
                 ++i) {
                const double u = static_cast<double>(i) / kRate;
                out[first + i] += static_cast<float>(level * std::exp(-u * 40.0) *
                                                     std::sin(2.0 * std::numbers::pi * hz * u));
            }
        }
    return out;
}

} // namespace testaudio
