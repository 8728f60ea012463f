// Pinning a timing jump for the shift fix: the step read from the bands of whole bars either
// side, and the first onset on the new grid found by comparing every hit with the bars one and
// two cycles either side, moved and unmoved.
#include "scan/timing_jump/jump_bands.h"
#include "scan/timing_jump/jump_onset.h"
#include "scan/timing_jump/timing_jump_locator.h"
#include "support/groove_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

// A groove track whose platter was nudged at `at` seconds: later music lands `stepMs` later
// (silence fills the gap) or earlier (the step's samples are gone).
std::vector<float> nudged(testaudio::GrooveStyle style, double bpm, uint32_t seed, double at,
                          double stepMs) {
    testaudio::GrooveTrack track;
    track.style = style;
    track.bpm = bpm;
    track.seconds = 64.0;
    track.seed = seed;
    track.events = false;
    std::vector<float> audio = testaudio::grooveTrack(track);
    const auto first = static_cast<std::ptrdiff_t>(at * kAnalysisRate);
    const auto samples = static_cast<std::ptrdiff_t>(std::llround(stepMs / 1000.0 * kAnalysisRate));
    if (samples > 0)
        audio.insert(audio.begin() + first, static_cast<size_t>(samples), 0.0f);
    else
        audio.erase(audio.begin() + first, audio.begin() + first - samples);
    return audio;
}

} // namespace

// Sparse half-time drums over rolls of hats, slow syncopated breaks and busy four-on-the-floor:
// hits near the nudge that both grids hold, or that a varied bar places where the moved pattern
// expects them, must not pull the onset before the nudge or past the beat after it; and a
// mix of bands that repeats every half beat must not give the step.
TEST(TimingJumpPin, PinsTheStepAndTheFirstOnsetAfterTheNudge) {
    using testaudio::GrooveStyle;
    struct Case {
        GrooveStyle style;
        double bpm;
        uint32_t seed;
        double beatOffset; // where in its beat the platter was nudged
        double stepMs;
    };
    const Case cases[] = {
        {GrooveStyle::Trap, 140.0, 4, 0.37, 40.0},
        {GrooveStyle::Trap, 150.0, 7, 0.62, -117.0},

        {GrooveStyle::Dubstep, 144.0, 8, 0.37, -117.0},
        {GrooveStyle::HipHop, 90.0, 6, 0.37, 40.0},
        {GrooveStyle::Techno, 128.0, 9, 0.37, 40.0},
        {GrooveStyle::Breakbeat, 132.0, 2, 0.37, 150.0},
        {GrooveStyle::DrumAndBass, 172.0, 3, 0.62, 150.0},
    };
    for (const Case& c : cases) {
        const double beat = 60.0 / c.bpm;
        const double at = 0.3 + (std::floor(31.0 / beat) + c.beatOffset) * beat;
        const PlanarChannels mix{nudged(c.style, c.bpm, c.seed, at, c.stepMs)};
        const TimingJump jump = locateTimingJump(mix, kAnalysisRate, at - 4.0, at + 4.0, c.bpm);
        const std::string name = std::string(testaudio::grooveStyleName(c.style)) + " " +
                                 std::to_string(static_cast<int>(c.stepMs)) + " ms";
        ASSERT_TRUE(jump.valid && jump.located) << name;
        EXPECT_NEAR(jump.step * 1000.0, c.stepMs, 5.0) << name;
        EXPECT_GE(jump.at, at - 0.05) << name;
        EXPECT_LE(jump.at, at + beat + 0.05) << name;
    }
}

TEST(TimingJumpPin, OnsetOfAKnownStepOnPlainPatterns) {
    // Kicks every 500 values, hats between them, a bar of 2000 values; from value 20200 on,
    // everything lands 40 values later.
    constexpr size_t kLength = 40000, kJump = 20200, kStep = 40;
    std::vector<float> low(kLength, 0.0f), high(kLength, 0.0f);
    for (size_t t = 0; t < kLength; t += 250) {
        const size_t at = t >= kJump ? t + kStep : t;
        if (at >= kLength) break;
        ((t % 500 == 0) ? low : high)[at] = (t % 2000 == 0) ? 2.0f : 1.0f;
    }
    const std::span<const float> bands[] = {low, high};
    const JumpOnset onset =
        jumpOnset(bands, 2000.0, static_cast<double>(kStep), 16000, 24000, 500.0);
    // The first hit after the jump: the hat due at 20250, moved.
    EXPECT_EQ(onset.at, 20250.0 + kStep);
    EXPECT_GT(onset.evidence, 0.0);

    // Nothing to find: no bands, bands of different lengths, no cycle, a search beyond reach,
    // a step that is no number.
    const std::vector<float> shorter(100, 1.0f);
    const std::span<const float> uneven[] = {low, shorter};
    const JumpOnset none[] = {
        jumpOnset({}, 2000.0, 40.0, 16000, 24000, 500.0),
        jumpOnset(uneven, 2000.0, 40.0, 16000, 24000, 500.0),
        jumpOnset(bands, 0.0, 40.0, 16000, 24000, 500.0),
        jumpOnset(bands, 2000.0, 40.0, 100, 300, 500.0),
        jumpOnset(bands, 2000.0, std::nan(""), 16000, 24000, 500.0),
        jumpOnset(bands, 2000.0, 40.0, 24000, 16000, 500.0),
    };
    for (const JumpOnset& j : none) EXPECT_LT(j.at, 0.0);
}

TEST(TimingJumpPin, BandEnvelopesSplitKicksFromHats) {
    // A 60-Hz kick at 1 s and a burst of 4 kHz at 2 s over a steady hiss, as music goes on
    // under its hits (in silence, a band's log energy rises far at the least leak of another).
    std::vector<float> audio(3 * kAnalysisRate, 0.0f);
    uint32_t state = 1;
    for (float& x : audio) {
        state = state * 1664525u + 1013904223u;
        x = 0.02f * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f);
    }
    for (size_t i = 0; i < kAnalysisRate / 10; ++i) {
        const double t = static_cast<double>(i) / kAnalysisRate;
        audio[kAnalysisRate + i] += static_cast<float>(0.8 * std::exp(-t / 0.05) *
                                                       std::sin(2.0 * std::numbers::pi * 60.0 * t));
        audio[2 * kAnalysisRate + i] += static_cast<float>(
            0.3 * std::exp(-t / 0.02) * std::sin(2.0 * std::numbers::pi * 4000.0 * t));
    }
    audio[kAnalysisRate / 2] = std::nanf(""); // a damaged sample reads as silence
    const int32_t hop = kAnalysisRate / 1000;
    const BandEnvelopes bands =
        jumpBandEnvelopes({audio}, kAnalysisRate, 0, static_cast<int64_t>(audio.size()), hop, 10);
    ASSERT_EQ(bands.low.size(), audio.size() / hop);
    ASSERT_EQ(bands.mid.size(), bands.low.size());
    ASSERT_EQ(bands.high.size(), bands.low.size());
    const auto peakNear = [&](const std::vector<float>& band, double seconds) {
        const auto first = static_cast<size_t>(seconds * 1000.0);
        float peak = 0.0f;
        for (size_t i = first; i < first + 30 && i < band.size(); ++i)
            peak = std::max(peak, band[i]);
        return peak;
    };
    EXPECT_GT(peakNear(bands.low, 1.0), 2.0f * peakNear(bands.low, 2.0));
    EXPECT_GT(peakNear(bands.low, 1.0), 2.0f * peakNear(bands.high, 1.0));
    EXPECT_GT(peakNear(bands.high, 2.0), 2.0f * peakNear(bands.high, 1.0));
    EXPECT_GT(peakNear(bands.high, 2.0), peakNear(bands.low, 2.0));
    for (float v : bands.low) EXPECT_TRUE(std::isfinite(v));

    EXPECT_TRUE(jumpBandEnvelopes({}, kAnalysisRate, 0, 100, hop, 10).low.empty());
    EXPECT_TRUE(jumpBandEnvelopes({audio}, kAnalysisRate, 500, 400, hop, 10).low.empty());
    EXPECT_TRUE(jumpBandEnvelopes({audio}, kAnalysisRate, 0, 100, hop, 10).low.empty());
}
