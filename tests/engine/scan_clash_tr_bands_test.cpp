// The half-beat move of the grid across a transition read band by band: an incoming track
// brought in half a beat out moves its kicks, its snares and its hats; a change of one part
// (hats that move to the off-beat, say) leaves the other bands where they were.
#include "scan/clash_phases.h"
#include "scan/clash_tr_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kSeconds = 100.0;
constexpr double kBpm = 120.0;
// The outgoing track plays up to kOverlapTo, the incoming one from kOverlapFrom.
constexpr double kOverlapFrom = 40.0, kOverlapTo = 52.0;

struct Part {
    std::vector<int> steps; // sixteenths of a bar
    double offsetBeats = 0.0;
};

struct Track {
    Part kick{{0, 6, 10}}, snare{{4, 12}}, hat{{0, 3, 4, 6, 9, 11, 12, 14}};
};

// Each part's hits over [from, to): a 60-Hz kick, a snare of two tones (500 and 900 Hz) and a
// hat of high noise, each decaying within a sixteenth.
void addTrack(std::vector<float>& mono, double from, double to, const Track& t) {
    const double sixteenth = 15.0 / kBpm;
    uint32_t seed = 12345;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const auto hit = [&](double at, int kind) {
        const auto first = static_cast<size_t>(at * kRate);
        double x1 = 0.0, x2 = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(0.1 * kRate); ++k) {
            const size_t i = first + k;
            if (i >= mono.size()) break;
            const double s = static_cast<double>(k) / kRate;
            double v = 0.0;
            if (kind == 0) v = 0.8 * std::sin(2 * std::numbers::pi * 60 * s) * std::exp(-s / 0.08);
            if (kind == 1)
                v = 0.2 *
                    (std::sin(2 * std::numbers::pi * 500 * s) +
                     std::sin(2 * std::numbers::pi * 900 * s)) *
                    std::exp(-s / 0.05);
            if (kind == 2) {
                const double x = noise();
                v = 0.1 * (x - 2 * x1 + x2) * std::exp(-s / 0.02);
                x2 = x1, x1 = x;
            }
            mono[i] += static_cast<float>(v);
        }
    };
    const Part* parts[] = {&t.kick, &t.snare, &t.hat};
    for (int kind = 0; kind < 3; ++kind)
        for (int bar = 0; bar * 16 * sixteenth < to; ++bar)
            for (const int step : parts[kind]->steps) {
                const double at = (bar * 16 + step + 4 * parts[kind]->offsetBeats) * sixteenth;
                if (at >= from && at < to) hit(at, kind);
            }
}

std::vector<float> transition(const Track& incoming) {
    std::vector<float> mono(static_cast<size_t>(kSeconds * kRate), 0.0f);
    addTrack(mono, 0.0, kOverlapTo, Track{});
    addTrack(mono, kOverlapFrom, kSeconds, incoming);
    return mono;
}

bool leans(const std::vector<float>& mono, std::vector<double> tempos = {},
           double start = kOverlapFrom) {
    if (tempos.empty()) tempos.assign(4, kBpm);
    const int32_t hop = 11;
    return everyBandLeansHalfABeatOn(mono, kRate, hop, clashRiseHops(kRate, hop),
                                     static_cast<double>(hop) / kRate, start, start + 12.0, tempos);
}

} // namespace

TEST(ClashTransitionBands, EveryBandMustMoveHalfABeat) {
    struct Case {
        const char* what;
        Track incoming;
        bool lean;
    };
    Track half;
    half.kick.offsetBeats = half.snare.offsetBeats = half.hat.offsetBeats = 0.5;
    Track early = half;
    early.kick.offsetBeats = early.snare.offsetBeats = early.hat.offsetBeats = -0.5;
    Track hatsOnly;
    hatsOnly.hat.offsetBeats = 0.5;
    Track drumsOnly = half;
    drumsOnly.hat.offsetBeats = 0.0;
    Track other; // another pattern of the style, on the beat
    other.kick.steps = {0, 10, 11};
    const Case cases[] = {
        {"half a beat out", half, true},
        {"half a beat early", early, true},
        {"on the beat", Track{}, false},
        {"another pattern on the beat", other, false},
        {"only the hats moved", hatsOnly, false},
        {"kicks and snares moved, hats kept", drumsOnly, false},
    };
    for (const Case& c : cases) EXPECT_EQ(leans(transition(c.incoming)), c.lean) << c.what;
}

TEST(ClashTransitionBands, NothingIsReadWithoutTwoSidesAtOneTempo) {
    Track half;
    half.kick.offsetBeats = half.snare.offsetBeats = half.hat.offsetBeats = 0.5;
    const auto mono = transition(half);
    ASSERT_TRUE(leans(mono));
    // The sides' tempos 1 % apart: a deck left fast, which gridMoved reads.
    EXPECT_FALSE(leans(mono, {kBpm, kBpm, kBpm * 1.01, kBpm * 1.01}));
    // A side past the audio's start or end.
    EXPECT_FALSE(leans(mono, {}, 10.0));
    EXPECT_FALSE(leans(mono, {}, kSeconds - 20.0));
    EXPECT_FALSE(leans({}, {}));
    EXPECT_FALSE(everyBandLeansHalfABeatOn(mono, 0, 11, 3, 0.001, 40.0, 52.0, {kBpm}));
    EXPECT_FALSE(everyBandLeansHalfABeatOn(mono, kRate, 11, 3, 0.001, 40.0, 52.0, {}));
}
