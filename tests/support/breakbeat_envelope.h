#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// A breakbeat's onset envelope as the clash detector reads it (one value per 11 samples at
// 11025 Hz), for tests of what the detector makes of the grid either side of a stretch.
namespace testaudio {

inline constexpr double kEnvelopeU = 11.0 / 11025.0; // seconds per envelope value

struct EnvelopeTrack {
    double bpm = 128.0;
    double offsetBeats = 0.0; // where its beats fall against the first track's grid
};

// Bars over [from, to) of a breakbeat (a kick on the one and a sixteenth before the fourth beat,
// snares on two and four, much quieter hats on the other off-beats), each hit a short rise of
// the envelope, faded in linearly up to `fadeInUntil` and out from `fadeOutFrom` (no fade when
// those are `from` and `to`).
inline void addBreakbeatBars(std::vector<float>& env, double from, double to,
                             const EnvelopeTrack& t, double fadeInUntil, double fadeOutFrom) {
    static const double kHits[][2] = {{0.0, 1.0},  {1.0, 0.9},  {2.75, 0.8}, {3.0, 0.9},
                                      {0.5, 0.15}, {1.5, 0.15}, {3.5, 0.15}};
    const double beat = 60.0 / t.bpm;
    for (double bar = std::floor(from / (4 * beat)) - 1; bar * 4 * beat < to; ++bar)
        for (const auto& [at, height] : kHits) {
            const double x = (bar * 4 + at + t.offsetBeats) * beat;
            if (x < from || x >= to) continue;
            const double level = std::min({1.0, (x - from) / std::max(fadeInUntil - from, 1e-9),
                                           (to - x) / std::max(to - fadeOutFrom, 1e-9)});
            for (int k = 0; k < 6; ++k) {
                const auto i = static_cast<size_t>(x / kEnvelopeU) + static_cast<size_t>(k);
                if (i < env.size()) env[i] += static_cast<float>(level * height * (1.0 - k / 6.0));
            }
        }
}

// An onset envelope `seconds` long with one tempo window read at `bpm` every 30 s, on which
// tests lay breakbeat bars.
struct EnvelopeMix {
    std::vector<float> env;
    std::vector<double> tempos;

    EnvelopeMix(double seconds, double bpm)
        : env(static_cast<size_t>(seconds / kEnvelopeU), 0.0f),
          tempos(static_cast<size_t>(std::ceil(seconds / 30.0)), bpm) {}
    // The breakbeat bars of `t` over [from, to) at full level.
    void bars(double from, double to, const EnvelopeTrack& t) {
        addBreakbeatBars(env, from, to, t, from, to);
    }
};

} // namespace testaudio
