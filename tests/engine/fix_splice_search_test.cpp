// The splice search and the splice measure on generated mixes: a loop-based track whose 8 s
// phrases repeat exactly, with a failed transition (a clashing, noisy stretch) in the middle.
#include "bridge/qb_host.h"
#include "repair/splice_join.h"
#include "repair/splice_search.h"
#include "support/fix_host_access.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace quillbarrow;
using repair::SpliceCandidate;

namespace {

constexpr uint32_t kRate = kAnalysisRate;
constexpr double kBpm = 120.0;
constexpr double kPhraseSeconds = 8.0; // 16 beats
constexpr double kFailFrom = 60.0, kFailTo = 68.0;
constexpr double kSweepSeconds = 16.0, kSweepLevel = 0.03;

// One 8 s phrase of four bars: a kick on every beat and a different layer in each bar (nothing,
// a mid tone, off-beat hats, a low and high chord), so phrases repeat but bars do not.
std::vector<float> phrase() {
    const auto n = static_cast<size_t>(kPhraseSeconds * kRate);
    const double beat = 60.0 / kBpm;
    std::vector<float> out(n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double twoPi = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inBeat = std::fmod(t, beat);
        const int bar = static_cast<int>(t / (4 * beat));
        double v = 0.8 * std::exp(-inBeat / 0.08) * std::sin(twoPi * 60.0 * inBeat);
        if (bar == 1) v += 0.2 * std::sin(twoPi * 440.0 * t);
        if (bar == 2 && inBeat >= beat / 2)
            v += 0.3 * std::exp(-(inBeat - beat / 2) / 0.03) * noise(rng);
        if (bar == 3) v += 0.15 * (std::sin(twoPi * 110.0 * t) + std::sin(twoPi * 1320.0 * t));
        out[i] = static_cast<float>(v + 0.001 * noise(rng));
    }
    return out;
}

// The track repeated for `seconds`, with 8 s from `failFrom` replaced by a failed transition:
// loud noise and kicks at a clashing tempo.
std::vector<float> mixWithFailedTransition(double seconds, double failFrom = kFailFrom) {
    const double failTo = failFrom + (kFailTo - kFailFrom);
    const std::vector<float> p = phrase();
    std::vector<float> mix(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = p[i % p.size()];
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // A noise sweep rising over the 16 s before the failure: out points closer to it match the
    // music after the failure a little less well (within 0.03 of the best).
    const auto sweepStart = static_cast<size_t>(std::max(0.0, failFrom - kSweepSeconds) * kRate);
    const auto sweepEnd = std::min(mix.size(), static_cast<size_t>(failFrom * kRate));
    for (size_t i = sweepStart; i < sweepEnd; ++i)
        mix[i] += static_cast<float>(kSweepLevel * static_cast<double>(i - sweepStart) /
                                     (kSweepSeconds * kRate) * noise(rng));
    const double clash = 60.0 / 97.0;
    const auto failEnd = std::min(mix.size(), static_cast<size_t>(failTo * kRate));
    for (size_t i = static_cast<size_t>(failFrom * kRate); i < failEnd; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inBeat = std::fmod(t, clash);
        mix[i] = static_cast<float>(0.4 * noise(rng) +
                                    0.7 * std::exp(-inBeat / 0.1) *
                                        std::sin(2.0 * std::numbers::pi * 75.0 * inBeat));
    }
    return mix;
}

} // namespace

TEST(SpliceSearch, NearBestCandidatesCompeteOnLength) {
    struct Case {
        std::vector<SpliceCandidate> candidates;
        size_t chosen;
    };
    const Case cases[] = {
        {{{10, 22, 0.80}, {12, 20, 0.78}}, 1},               // 12 s vs 8 s within 0.03: shorter
        {{{10, 22, 0.80}, {12, 20, 0.76}}, 0},               // 0.04 below the best: out of it
        {{{10, 18, 0.70}, {12, 20, 0.71}, {9, 17, 0.5}}, 0}, // equal lengths: the earlier
        {{{10, 30, 0.9}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(repair::pickSpliceCandidate(c.candidates), c.chosen);
}

TEST(SpliceSearch, CutsTheFailedTransitionWithTheShortestGoodRemoval) {
    const PlanarChannels mix{mixWithFailedTransition(140.0)};
    const repair::SpliceResult r =
        repair::findSpliceCut(mix, kRate, kFailFrom, kFailTo, kBpm, 20.0, 40.0);
    // The music before the failure comes back every 8 s; the five seconds before the in point
    // must lie clear of the failure, so the shortest clean removal is two phrases, from out
    // points after 57 s. Three phrases from earlier out points score best (further from the
    // sweep) but by less than 0.03, and must lose.
    EXPECT_TRUE(r.valid) << r.note;
    EXPECT_LE(r.out, kFailFrom);
    EXPECT_GE(r.out, kFailTo + 5.0 - 2 * kPhraseSeconds - 0.5);
    EXPECT_GE(r.in, kFailTo);
    EXPECT_NEAR(r.in - r.out, 2 * kPhraseSeconds, 0.15);
    EXPECT_GT(r.score, 0.9);
    EXPECT_GT(r.bass, 0.9);
    EXPECT_GT(r.mids, 0.9);
    EXPECT_TRUE(r.onGrid) << r.note;
    EXPECT_NEAR(r.bpm, kBpm, 1.0);
    EXPECT_EQ(r.note.rfind(r.onGrid ? "on the grid: " : "no clear grid: ", 0), 0u) << r.note;
    EXPECT_EQ(r.note.find("weak match"), std::string::npos) << r.note;
}

TEST(SpliceSearch, AnEarlySelectionIsSearchedFromTheStart) {
    // The failure at 12 s: features start at time 0 and out points no earlier than 5 s.
    const PlanarChannels mix{mixWithFailedTransition(90.0, 12.0)};
    const repair::SpliceResult r = repair::findSpliceCut(mix, kRate, 12.0, 20.0, kBpm, 20.0, 40.0);
    EXPECT_TRUE(r.valid) << r.note;
    EXPECT_GE(r.out, 5.0 - 0.25);
    EXPECT_LE(r.out, 12.0);
    EXPECT_NEAR(r.in - r.out, 2 * kPhraseSeconds, 0.15);
}

TEST(SpliceSearch, GivesUpWithAFreshResult) {
    const PlanarChannels mix{mixWithFailedTransition(140.0)};
    const PlanarChannels noise = testaudio::noise(0.5, 140 * kRate, 1, 3);
    const PlanarChannels shortMix{mixWithFailedTransition(14.0)};
    struct Case {
        const PlanarChannels* audio;
        double from, to;
    };
    const Case cases[] = {
        {&mix, 68.0, 60.0},    // reversed selection
        {&mix, 60.0, 60.0},    // empty selection
        {&shortMix, 2.0, 4.0}, // less than 15 s to search
        {&noise, 60.0, 68.0},  // nothing alike anywhere
        {&mix, 1e300, 2e300},  // far past the end
    };
    for (const auto& c : cases) {
        const repair::SpliceResult r =
            repair::findSpliceCut(*c.audio, kRate, c.from, c.to, 0.0, 20.0, 40.0);
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(r.out, 0.0);
        EXPECT_EQ(r.in, 0.0);
        EXPECT_EQ(r.score, 0.0);
        EXPECT_TRUE(r.note.empty()) << r.note;
    }
}

TEST(SpliceMeasure, RefinesTheInPointOnSamples) {
    // Smoothed noise with the half second before 3 s copied to end exactly at 7 s: an in point
    // 40 samples early is moved onto it; an out point too early or past the end leaves it.
    std::vector<float> a = testaudio::noise(0.5, 10 * kRate, 1, 47)[0];
    for (size_t i = 1; i < a.size(); ++i) a[i] = 0.9f * a[i - 1] + 0.1f * a[i];
    const size_t w = kRate / 2;
    std::copy(a.begin() + 3 * kRate - w, a.begin() + 3 * kRate, a.begin() + 7 * kRate - w);
    const double early = (7.0 * kRate - 40) / kRate;
    EXPECT_DOUBLE_EQ(repair::refineSpliceIn(a, kRate, 3.0, early, 0.12), 7.0);
    EXPECT_EQ(repair::refineSpliceIn(a, kRate, 0.4, early, 0.12), early);
    EXPECT_EQ(repair::refineSpliceIn(a, kRate, 11.0, early, 0.12), early);
    EXPECT_EQ(repair::refineSpliceIn(a, kRate, 1e300, 1e300, 0.12), 1e300);
}

TEST(SpliceMeasure, BandWindowIsFourBeatsAndAtLeastOneSecond) {
    const std::vector<float> mix = mixWithFailedTransition(40.0);
    struct Case {
        double out, bpm;
        bool measured; // false: the window reaches before the start, bass and mids are 0
    };
    const Case cases[] = {
        {2.5, 0.0, true},   {1.9, 0.0, false},   // no tempo: 0.5 s beats, two seconds
        {2.5, 120.0, true}, {1.9, 120.0, false}, // two seconds
        {4.5, 60.0, true},  {3.9, 60.0, false},  // four seconds
        {0.9, 1e6, false},  {1.1, 1e6, true},    // never below one second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "out " << c.out << " bpm " << c.bpm);
        const repair::SpliceResult r =
            repair::measureSplice(mix, kRate, c.out, c.out + 16.0, c.bpm);
        EXPECT_EQ(r.bass != 0.0 || r.mids != 0.0, c.measured);
        if (c.measured) EXPECT_GT(r.bass, 0.9);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.score, 0.0);
        EXPECT_FALSE(r.onGrid);
        EXPECT_EQ(r.bpm, c.bpm);
        EXPECT_TRUE(r.note.empty());
    }
    EXPECT_FALSE(repair::measureSplice(mix, kRate, 10.0, 10.4, 120.0).valid);
}

TEST(SpliceBridge, AnswersInFramesOfTheAudio) {
    // The failure at 100 s, so the bridge's window of the mono buffer starts after time 0.
    QBHost host;
    const std::vector<float> mono = mixWithFailedTransition(200.0, 100.0);
    FixesTestAccess::load(host, PlanarChannels{mono, mono}, kRate);

    QBError error;
    const auto found = keepError(host.findSpliceCutFrom(100 * kRate, 108 * kRate, 0.0), error);
    ASSERT_TRUE(found) << error.message;
    EXPECT_TRUE(found->valid);
    const int64_t out = found->outFrame, in = found->inFrame;
    EXPECT_NEAR(static_cast<double>(in - out), 16.0 * kRate, 0.15 * kRate);

    // The same search on the whole buffer finds the same frames.
    const auto hinted = keepError(host.findSpliceCutFrom(100 * kRate, 108 * kRate, 120.0), error);
    ASSERT_TRUE(hinted) << error.message;
    const repair::SpliceResult whole =
        repair::findSpliceCut(PlanarChannels{mono}, kRate, 100.0, 108.0, 120.0, 20.0, 40.0);
    EXPECT_EQ(hinted->outFrame, std::llround(whole.out * kRate));
    EXPECT_EQ(hinted->inFrame, std::llround(whole.in * kRate));
    EXPECT_NEAR(hinted->score, whole.score, 1e-9);
    EXPECT_EQ(hinted->note, whole.note);

    const auto measured = keepError(host.measureSpliceOut(out, in, 120.0), error);
    ASSERT_TRUE(measured) << error.message;
    EXPECT_EQ(measured->outFrame, out);
    EXPECT_NEAR(static_cast<double>(measured->inFrame), static_cast<double>(in), 2.0);
    EXPECT_GT(measured->bass, 0.9);
    EXPECT_EQ(measured->note, "");

    // Absurd frames are no error, absurd tempos are.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(keepError(host.measureSpliceOut(-kMax, kMax, 0.0), error)) << error.message;
    const auto far = keepError(host.findSpliceCutFrom(-kMax, kMax, 0.0), error);
    ASSERT_TRUE(far) << error.message;
    EXPECT_FALSE(far->valid);
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(keepError(host.findSpliceCutFrom(100 * kRate, 108 * kRate, bad), error));
        EXPECT_EQ(error.code, 8);
        EXPECT_EQ(error.message, "Invalid tempo.");
        EXPECT_FALSE(keepError(host.measureSpliceOut(100 * kRate, 108 * kRate, -bad), error));
        EXPECT_EQ(error.message, "Invalid tempo.");
    }
}
