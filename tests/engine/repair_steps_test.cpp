// The signal steps of matching: preparing the recording, tempo and pitch rendering, pitch and
// level measurement, the sample-level join check, speed refinement and the options.
#include "repair/anchor_search.h"
#include "repair/join_timing.h"
#include "repair/pitch_offset.h"
#include "repair/pitch_render.h"
#include "repair/recording_prep.h"
#include "repair/speed_refine.h"
#include "studio/time_stretch.h"

#include "analysis/band_features.h"
#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace quillbarrow;
using namespace quillbarrow::repair;

using testaudio::errorOf;

namespace {

// Frames where the signal first rises above a quarter of its peak after each quiet stretch (a
// time-pitch processor leaves some clicks at half the height of others).
std::vector<int64_t> onsets(const Channel& c, int64_t quietFrames) {
    float peak = 0.0f;
    for (float v : c) peak = std::max(peak, std::abs(v));
    std::vector<int64_t> out;
    int64_t last = -quietFrames;
    for (int64_t i = 0; i < static_cast<int64_t>(c.size()); ++i)
        if (std::abs(c[i]) > 0.25f * peak) {
            if (i - last >= quietFrames) out.push_back(i);
            last = i;
        }
    return out;
}

} // namespace

TEST(RecordingPrep, RateAndChannelLayoutFollowTheMix) {
    const PlanarChannels stereo = testaudio::noise(0.5, 44100, 2, 4);
    const PlanarChannels mono{stereo[0]};

    const PlanarChannels resampled = prepareRecording(stereo, 44100, 48000, 2);
    EXPECT_NEAR(static_cast<double>(resampled[0].size()), 48000.0, 64.0);
    EXPECT_EQ(prepareRecording(stereo, 48000, 48000, 2), stereo);

    const PlanarChannels duplicated = prepareRecording(mono, 48000, 48000, 2);
    ASSERT_EQ(duplicated.size(), 2u);
    EXPECT_EQ(duplicated[0], duplicated[1]);

    const PlanarChannels averaged = prepareRecording(stereo, 48000, 48000, 1);
    ASSERT_EQ(averaged.size(), 1u);
    EXPECT_FLOAT_EQ(averaged[0][7], (stereo[0][7] + stereo[1][7]) * 0.5f);

    const PlanarChannels three{stereo[0], stereo[1], stereo[0]};
    EXPECT_EQ(errorOf([&] { prepareRecording(three, 48000, 48000, 2); }),
              "Unsupported replacement channel layout.");
    EXPECT_EQ(errorOf([&] { prepareRecording(mono, 48000, 48000, 6); }),
              "Unsupported replacement channel layout.");
    EXPECT_EQ(errorOf([&] { prepareRecording(PlanarChannels{}, 44100, 48000, 2); }),
              "Could not resample the replacement recording.");
}

TEST(RecordingPrep, TempoMatchLengthensByTheSpeed) {
    const PlanarChannels rec = testaudio::noise(0.5, 48000, 2, 4);
    EXPECT_NEAR(static_cast<double>(tempoMatchRecording(rec, 48000, 1.02)[0].size()), 48960.0,
                64.0);
    EXPECT_NEAR(static_cast<double>(tempoMatchRecording(rec, 48000, 0.95)[0].size()), 45600.0,
                64.0);
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e300})
        EXPECT_EQ(errorOf([&] { tempoMatchRecording(rec, 48000, bad); }),
                  "Could not tempo-match the replacement recording.");
}

TEST(RecordingPrep, PeaksAndLevels) {
    PlanarChannels rec = testaudio::sine(440.0, 0.5, 16000, 16000 * 3);
    const std::vector<float> peaks = recordingPeaks(rec);
    ASSERT_EQ(peaks.size(), 1600u);
    for (size_t i = 0; i < peaks.size(); i += 2) {
        EXPECT_LE(peaks[i], 0.0f);
        EXPECT_GE(peaks[i + 1], 0.0f);
        EXPECT_NEAR(peaks[i + 1], 0.5f, 0.01f);
    }
    EXPECT_EQ(recordingPeaks(testaudio::silence(5, 2)).size(), 10u);

    const PlanarChannels mix = testaudio::sine(440.0, 0.25, 16000, 16000 * 3);
    MatchEnd join;
    join.mixWindowStart = join.clipWindowStart = 0.5;
    join.mixWindowEnd = join.clipWindowEnd = 2.5;
    EXPECT_NEAR(joinLevelDb(join, mix, rec, 16000), 20.0 * std::log10(2.0), 0.01);
    EXPECT_EQ(joinLevelDb(join, testaudio::silence(48000), rec, 16000), 0.0);
    join.clipWindowStart = join.clipWindowEnd = 1.0; // empty window
    EXPECT_EQ(joinLevelDb(join, mix, rec, 16000), 0.0);
}

TEST(PitchRender, KeepsLengthAndAlignment) {
    constexpr uint32_t rate = 16000;
    const PlanarChannels rec = testaudio::clicks(120.0, rate, rate * 6, 2, 1000);
    for (const auto& [c0, c1] :
         std::vector<std::pair<double, double>>{{-30.0, -30.0}, {40.0, -20.0}}) {
        SCOPED_TRACE(testing::Message() << c0 << " → " << c1 << " cents");
        const PlanarChannels out = pitchMatchRecording(rec, rate, rate, 5 * rate, c0, c1);
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(out[0].size(), rec[0].size());
        ASSERT_EQ(out[1].size(), rec[1].size());
        const auto before = onsets(rec[0], rate / 4);
        const auto after = onsets(out[0], rate / 4);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR(static_cast<double>(after[i]), static_cast<double>(before[i]),
                        rate * 0.005);
    }
    EXPECT_EQ(errorOf([&] { pitchMatchRecording({}, rate, 0, 1, 10, 10); }),
              "Could not pitch-match the replacement recording.");
}

// The frequency of a steady tone over [from, to) from its rising zero crossings, each placed
// between samples by linear interpolation.
static double toneHz(const Channel& c, uint32_t rate, double from, double to) {
    std::vector<double> crossings;
    for (auto i = static_cast<size_t>(from * rate); i + 1 < static_cast<size_t>(to * rate); ++i)
        if (c[i] < 0.0f && c[i + 1] >= 0.0f)
            crossings.push_back(static_cast<double>(i) + c[i] / (c[i] - c[i + 1]));
    if (crossings.size() < 2) return 0.0;
    return (crossings.size() - 1) * static_cast<double>(rate) /
           (crossings.back() - crossings.front());
}

TEST(PitchRender, ShiftsByTheCorrectionBeforeAndAfterTheGlide) {
    constexpr uint32_t rate = 16000;
    constexpr double hz = 440.0;
    const PlanarChannels rec = testaudio::sine(hz, 0.5, rate, rate * 6, 2);
    // The recording is measured this many cents sharp at each join, so the correction is the
    // opposite; before the start join and after the end join it holds.
    for (const auto& [c0, c1] : std::vector<std::pair<double, double>>{
             {30.0, 30.0}, {20.0, 20.8}, {-40.0, 15.0}, {25.0, -25.0}}) {
        SCOPED_TRACE(testing::Message() << c0 << " → " << c1 << " cents");
        const PlanarChannels out = pitchMatchRecording(rec, rate, rate, 5 * rate, c0, c1);
        for (size_t ch = 0; ch < 2; ++ch) {
            const double before = 1200.0 * std::log2(toneHz(out[ch], rate, 0.2, 0.9) / hz);
            const double after = 1200.0 * std::log2(toneHz(out[ch], rate, 5.2, 5.9) / hz);
            EXPECT_NEAR(before, -c0, 0.5);
            EXPECT_NEAR(after, -c1, 0.5);
        }
    }
}

TEST(PitchOffsetTest, MeasuresASharpRecording) {
    constexpr uint32_t rate = 16000;
    const repairfixture::Mix m = repairfixture::makeMix(rate, 20.0, 15.0, 18.0);
    const PlanarChannels mix = repairfixture::renderMix(m);
    const PlanarChannels rec = repairfixture::renderRecording(m, 0.0, 12.0, 1.0, 15.0, 15, 18);
    MatchEnd join;
    join.mixWindowStart = join.clipWindowStart = 1.0;
    join.mixWindowEnd = join.clipWindowEnd = 11.0;
    const PitchOffset p = measurePitchOffset(join, mix, rec, rate);
    EXPECT_TRUE(p.valid);
    EXPECT_NEAR(p.cents, 15.0, 2.0);
    // At 600 Hz the usable band ends at 240 Hz: never valid.
    EXPECT_FALSE(measurePitchOffset(join, mix, rec, 600).valid);
    // Too short for one spectrum frame: not valid.
    join.mixWindowEnd = join.clipWindowEnd = 2.0;
    EXPECT_FALSE(measurePitchOffset(join, mix, rec, rate).valid);
}

TEST(JoinTiming, FindsTheSampleAndRefusesTheEdges) {
    constexpr uint32_t rate = 16000;
    const PlanarChannels mix = testaudio::noise(0.5, rate * 4, 2, 5);
    // The recording is the mix from 1 s on.
    PlanarChannels rec(2);
    for (int c = 0; c < 2; ++c) rec[c].assign(mix[c].begin() + rate, mix[c].end());
    MatchEnd join;
    join.clipTime = 1.0;
    join.mixTime = 2.0 + 0.05; // 50 ms off
    join.mixWindowStart = 1.5 + 0.05;
    join.mixWindowEnd = 2.5 + 0.05;
    ASSERT_TRUE(verifyJoinTiming(join, mix, rec, rate));
    EXPECT_DOUBLE_EQ(join.mixTime, 2.0);
    EXPECT_NEAR(join.mixWindowStart, 1.5, 1e-9);
    EXPECT_NEAR(join.mixWindowEnd, 2.5, 1e-9);

    for (const double clip : {0.079, 3.0 - 0.079}) {
        MatchEnd edge = join;
        edge.clipTime = clip;
        edge.mixTime = clip + 1.0;
        EXPECT_FALSE(verifyJoinTiming(edge, mix, rec, rate));
        EXPECT_EQ(edge.mixTime, clip + 1.0);
    }
    // Unrelated audio is left alone.
    MatchEnd other = join;
    other.mixTime = 2.05;
    EXPECT_FALSE(verifyJoinTiming(other, testaudio::noise(0.5, rate * 4, 2, 77), rec, rate));
    EXPECT_EQ(other.mixTime, 2.05);
}

// Music with a steady bass under noisy highs: the waveforms agree on one frame only, while every
// bass cycle around it agrees nearly as well as the frames next to the true one. From a search
// that placed the join exactly, or a few frames or milliseconds off, the check must land on the
// frame itself, not a bass cycle (about 11.6 ms) away.
TEST(JoinTiming, LandsOnTheFrameUnderASteadyBass) {
    struct Case {
        uint32_t rate;
        double offMs;
    };
    const Case cases[] = {{11025, 0.0}, {11025, 0.3}, {11025, -2.5}, {11025, 37.0},
                          {44100, 0.0}, {44100, 0.1}, {44100, 4.0},  {44100, -61.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.offMs << " ms off");
        const size_t frames = c.rate * 4;
        PlanarChannels mix = testaudio::noise(0.12, frames, 1, 9);
        for (size_t i = 0; i < frames; ++i)
            mix[0][i] += static_cast<float>(0.5 * std::sin(2.0 * M_PI * 86.0 * i / c.rate));
        // The recording is the mix from 1 s on.
        const PlanarChannels rec{Channel(mix[0].begin() + c.rate, mix[0].end())};
        MatchEnd join;
        join.clipTime = 1.0;
        join.mixTime = 2.0 + c.offMs / 1000.0;
        join.mixWindowStart = join.mixTime - 0.5;
        join.mixWindowEnd = join.mixTime + 0.5;
        ASSERT_TRUE(verifyJoinTiming(join, mix, rec, c.rate));
        EXPECT_NEAR(join.mixTime, 2.0, 0.5 / c.rate);
    }
}

TEST(SpeedRefine, FindsTheSpeedOrKeepsTheSearchResult) {
    constexpr uint32_t rate = 16000;
    const repairfixture::Mix m = repairfixture::makeMix(rate, 30.0, 25.0, 28.0);
    const PlanarChannels mix = repairfixture::renderMix(m);
    // Recording: the mix from 5 s on, 1.5 % faster.
    const PlanarChannels rec = repairfixture::renderRecording(m, 5.0, 20.0, 1.015, 0.0, 25, 28);
    MatchEnd join;
    join.clipWindowStart = 1.0;
    join.clipWindowEnd = 9.0;
    join.clipTime = 5.0;
    join.mixTime = 5.0 + 5.0 * 1.015 + 0.03; // a little off, as the feature search leaves it
    join.speed = 1.0;
    const SpeedFit fit = refineAnchorSpeed(join, mix, rec, rate, 0.1);
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.speed, 1.015, 0.002);
    applySpeedFit(join, fit);
    EXPECT_NEAR(join.mixTime, 5.0 + 5.0 * 1.015, 0.01);
    EXPECT_NEAR(join.mixWindowEnd - join.mixWindowStart, 8.0 * fit.speed, 1e-9);

    MatchEnd shortJoin = join;
    shortJoin.clipWindowEnd = shortJoin.clipWindowStart + 3.9;
    const SpeedFit none = refineAnchorSpeed(shortJoin, mix, rec, rate, 0.1);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.speed, 1.0);
    EXPECT_EQ(none.confidence, 0.0);
}

TEST(MatchOptions, DefaultsAndClamps) {
    const MatchParams d = usableMatchParams(MatchParams{});
    EXPECT_EQ(d.radius, 20.0);
    EXPECT_EQ(d.clipRadius, 15.0);
    EXPECT_LT(d.startHint, 0.0);
    EXPECT_FALSE(d.flexible);
    MatchParams requested;
    requested.radius = 0;
    requested.clipRadius = 1000;
    requested.startHint = 0;
    requested.endHint = std::nan("");
    requested.flexible = true;
    requested.wideClip = true;
    requested.startClipHint = INFINITY;
    const MatchParams p = usableMatchParams(requested);
    EXPECT_EQ(p.radius, 1.0);
    EXPECT_EQ(p.clipRadius, 300.0);
    EXPECT_EQ(p.startHint, 0.0);
    EXPECT_LT(p.endHint, 0.0);
    EXPECT_LT(p.startClipHint, 0.0);
    EXPECT_TRUE(p.flexible);
    EXPECT_TRUE(p.wideClip);
}

TEST(AnchorSearch, NeedsEightSecondsOfRecording) {
    constexpr uint32_t rate = 16000; // 640 frames per feature row
    const repairfixture::Mix m = repairfixture::makeMix(rate, 40.0, 35.0, 38.0);
    const std::vector<BandTriple> mix = threeBandFeatures(repairfixture::renderMix(m), rate);
    const std::vector<BandTriple> whole =
        threeBandFeatures(repairfixture::renderRecording(m, 10.0, 18.0, 1.0, 0.0, 35, 38), rate);
    ASSERT_EQ(whole.size(), 200u);
    const FeatureRows shorter(whole.data(), 199);
    EXPECT_EQ(errorOf([&] { searchAnchor(mix, shorter, 0, MatchParams{}); }),
              "Use a replacement with at least eight seconds of audio and matching material at "
              "both ends.");
    // Eight seconds: 2 s anchors, found where the recording came from.
    const MatchEnd start = searchAnchor(mix, whole, 0, MatchParams{});
    EXPECT_NEAR(start.clipWindowEnd - start.clipWindowStart, 2.0, 1e-9);
    EXPECT_NEAR(start.mixTime - start.clipTime, 10.0, 0.05);
    EXPECT_GT(start.score, 0.9);
    // A start hint with radius 1 admits only windows centred within a second of it.
    MatchParams hinted;
    hinted.radius = 1.0;
    hinted.startHint = start.mixTime + 0.9;
    const MatchEnd near = searchAnchor(mix, whole, 0, hinted);
    EXPECT_NEAR(near.mixTime - near.clipTime, 10.0, 0.05);
    EXPECT_LE(std::abs(near.mixTime - hinted.startHint), 1.0 + 1e-9);
    hinted.startHint = 25.0;
    const MatchEnd elsewhere = searchAnchor(mix, whole, 0, hinted);
    EXPECT_LT(elsewhere.score, start.score);
    if (elsewhere.score > 0.0) EXPECT_NEAR(elsewhere.mixTime, 25.0, 1.0 + 1e-9);
}

TEST(TimeStretch, ChangesLengthNotPitch) {
    constexpr uint32_t rate = 16000;
    const PlanarChannels tone = testaudio::sine(500.0, 0.5, rate, 48000);
    const PlanarChannels faster = studio::timeStretch(tone, rate, 2.0).value_or({});
    ASSERT_EQ(faster.size(), 2u);
    EXPECT_EQ(faster[0].size(), 24000u);
    EXPECT_EQ(faster[1].size(), 24000u);
    // Still 500 Hz: count rising zero crossings over the middle second.
    int crossings = 0;
    for (size_t i = 4000; i < 20000; ++i)
        crossings += faster[0][i - 1] < 0.0f && faster[0][i] >= 0.0f;
    EXPECT_NEAR(crossings, 500, 5);
    // Clicks stay aligned to their place in the new time line.
    const PlanarChannels beats = testaudio::clicks(120.0, rate, rate * 4, 1, 800);
    const PlanarChannels slower = studio::timeStretch(beats, rate, 0.8).value_or({});
    ASSERT_EQ(slower[0].size(), static_cast<size_t>(rate * 5));
    const auto before = onsets(beats[0], rate / 4);
    const auto after = onsets(slower[0], rate / 4);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(static_cast<double>(after[i]), before[i] / 0.8, rate * 0.02);

    EXPECT_EQ(studio::timeStretch(tone, rate, 1.0000005).value_or({}), tone);
    for (const double bad : {0.0, -2.0, std::nan("")})
        EXPECT_TRUE(studio::timeStretch(tone, rate, bad).value_or({}).empty());
    EXPECT_TRUE(studio::timeStretch({}, rate, 2.0).value_or({}).empty());
    const auto refused = studio::timeStretch(tone, rate, 1e9);
    EXPECT_TRUE(refused.value_or({}).empty());
    EXPECT_EQ(refused.message().rfind("time stretch engine: ", 0), 0u);
}
