// Bends read band by band: a whole record bent shows its depth in its bands against the music
// either side; a stretch where nothing moved by the bend's cents does not.
#include "scan/pitch_dip/pitch_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kSeconds = 8.0;
constexpr double kFrom = 4.0, kTo = 4.4; // the bent stretch

// A bass note (110 Hz and its harmonics) under a chord (three notes from 880 Hz with harmonics),
// each part's pitch scaled by its own factor inside [kFrom, kTo).
std::vector<float> music(double bassFactor, double chordFactor) {
    const double parts[][2] = {{110.0, 0.0}, {880.0, 1.0}, {1108.7, 1.0}, {1318.5, 1.0}};
    std::vector<float> out(static_cast<size_t>(kSeconds * kRate), 0.0f);
    for (const auto& part : parts) {
        const bool chord = part[1] > 0.0;
        double phase = 0.0;
        for (size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const bool bent = t >= kFrom && t < kTo;
            const double f = part[0] * (bent ? (chord ? chordFactor : bassFactor) : 1.0);
            phase += 2.0 * std::numbers::pi * f / kRate;
            double v = 0.0;
            for (int h = 1; h <= 4; ++h) v += std::sin(h * phase) / h;
            out[i] += static_cast<float>(0.15 * v);
        }
    }
    return out;
}

double factor(double cents) {
    return std::exp2(cents / 1200.0);
}

} // namespace

TEST(PitchBands, WholeRecordAgainstOnePartOrNone) {
    struct Case {
        const char* what;
        double bassCents, chordCents, bendCents;
        bool shown;
    };
    const Case cases[] = {
        {"whole record fell", -120.0, -120.0, -120.0, true},
        {"whole record rose", 90.0, 90.0, 90.0, true},
        {"bass glides alone", -200.0, 0.0, -200.0, true},
        {"nothing moved", 0.0, 0.0, -150.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto audio = music(factor(c.bassCents), factor(c.chordCents));
        EXPECT_EQ(bandsShowBend(audio, kRate, kFrom, kTo, c.bendCents), c.shown);
    }
}

TEST(PitchBands, EdgesAndEmptyInputReadNothing) {
    const std::vector<float> none;
    EXPECT_FALSE(bandsShowBend(none, kRate, 1.0, 1.2, -100.0));
    const auto audio = music(factor(-100.0), factor(-100.0));
    EXPECT_FALSE(bandShift(audio, 0, kFrom, kTo, 1.0, 2.0).lowValid);
    EXPECT_FALSE(bandShift(audio, kRate, kTo, kFrom, 1.0, 2.0).highValid);
    // A stretch at the very start has nothing before it, and one past the end nothing at all.
    EXPECT_NO_FATAL_FAILURE(bandsShowBend(audio, kRate, 0.0, 0.3, -100.0));
    EXPECT_FALSE(bandsShowBend(audio, kRate, kSeconds + 1.0, kSeconds + 2.0, -100.0));
}
