// Where the joins of a re-recorded transition land in music built from repeated bars: rows that
// fall between the mix's rows, a join that disagrees with the other one, a neighbouring bar that
// scores as well as the true one, and whole matches on a generated club mix.
#include "repair/anchor_search.h"
#include "repair/transition_match.h"

#include "analysis/band_features.h"
#include "support/club_rerecording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace quillbarrow;
using namespace quillbarrow::repair;

namespace {

// Random feature rows: every window of them is unlike every other.
std::vector<BandTriple> randomRows(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<BandTriple> rows(count);
    for (auto& r : rows) r = {g(rng), g(rng), g(rng)};
    return rows;
}

// Copies `rows` into `mix` from row `at`, with noise of the given strength added.
void plant(std::vector<BandTriple>& mix, const std::vector<BandTriple>& rows, size_t from,
           size_t count, size_t at, float noise, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, noise);
    for (size_t k = 0; k < count; ++k)
        for (int b = 0; b < 3; ++b) mix[at + k][b] = rows[from + k][b] + g(rng);
}

std::vector<FeatureRows> spans(const RecordingPhases& phases) {
    return {phases.begin(), phases.end()};
}

} // namespace

// A club mix sliced half a row off the mix's rows: on the plain rows alone the true place of each
// join scores below repeated bars elsewhere whose rows happen to line up.
TEST(RepairJoins, RowsBetweenTheMixRowsStillFindTheTrueBars) {
    constexpr double kRate = 11025.0;
    const testaudio::ClubMix m = testaudio::clubMix(174.0, 2, 48, 4, 4, kRate);
    const std::vector<float> audio = testaudio::renderClubMix(m);
    const PlanarChannels mix{audio};
    const auto mixRows = threeBandFeatures(mix, static_cast<uint32_t>(kRate));
    for (const double from : {20.02, 31.51}) { // half a row, and a quarter row, off
        const auto first = static_cast<size_t>(std::llround(from * kRate));
        const PlanarChannels rec{
            std::vector<float>(audio.begin() + first, audio.begin() + first + 40 * 11025)};
        const RecordingPhases phases = recordingPhases(rec, static_cast<uint32_t>(kRate));
        ASSERT_EQ(phases.size(), static_cast<size_t>(kRowPhases));
        const MatchResult r = findTransitionAnchors(mixRows, spans(phases), MatchParams{});
        SCOPED_TRACE(from);
        EXPECT_NEAR(r.start.mixTime - r.start.clipTime, from, 0.011);
        EXPECT_NEAR(r.end.mixTime - r.end.clipTime, from, 0.011);
    }
}

// The end's recording part appears twice in the mix: a faint copy where the start puts it and an
// exact one two minutes away, which alone would win.
TEST(RepairJoins, AnEndTheStartRulesOutIsSearchedWhereTheStartPutsIt) {
    const auto rec = randomRows(1000, 1);
    auto mix = randomRows(9000, 2);
    const size_t origin = 2000; // recording row 0 sits here
    plant(mix, rec, 0, 600, origin, 0.3f, 3);
    const int cue = 40; // the incoming side was cued 1.6 s later
    plant(mix, rec, 600, 400, origin + 600 + cue, 0.45f, 4);
    plant(mix, rec, 600, 400, 6000, 0.0f, 5);
    const FeatureRows phase[] = {rec};
    const MatchResult r = findTransitionAnchors(mix, phase, MatchParams{});
    EXPECT_NEAR(r.start.mixTime - r.start.clipTime, origin / 25.0, 0.05);
    EXPECT_NEAR(r.end.mixTime - r.end.clipTime, (origin + cue) / 25.0, 0.05);
    // The far copy scored better: the end is not clear.
    EXPECT_LT(r.end.margin, 0.0);
    // An end hint two minutes after a start that a 40 s recording cannot reach leaves no
    // consistent pair: refused, instead of replacing three minutes of the mix.
    MatchParams hinted;
    hinted.endHint = 6000 / 25.0 + 20.0;
    hinted.radius = 30.0;
    EXPECT_THROW(findTransitionAnchors(mix, phase, hinted), std::runtime_error);
}

// The start's recording part sounds twice in the mix, a phrase apart, the copy the end does not
// predict scoring a little better: among near-equal places the one consistent with the clear end
// wins, and the start stays ambiguous.
TEST(RepairJoins, ANearTieAPhraseAwayGoesToWhereTheOtherJoinPutsIt) {
    const auto rec = randomRows(1000, 11);
    auto mix = randomRows(9000, 12);
    const size_t origin = 3000;
    const int cue = 10; // the incoming side was cued 0.4 s later
    plant(mix, rec, 0, 600, origin, 0.22f, 13);
    plant(mix, rec, 0, 300, origin - 275, 0.2f, 14); // a phrase earlier
    plant(mix, rec, 600, 400, origin + 600 + cue, 0.05f, 15);
    const FeatureRows phase[] = {rec};
    const MatchEnd alone = searchAnchor(mix, rec, 0, MatchParams{});
    ASSERT_NEAR(alone.mixTime - alone.clipTime, (origin - 275) / 25.0, 0.05);
    const MatchResult r = findTransitionAnchors(mix, phase, MatchParams{});
    EXPECT_NEAR(r.start.mixTime - r.start.clipTime, origin / 25.0, 0.05);
    EXPECT_NEAR(r.end.mixTime - r.end.clipTime, (origin + cue) / 25.0, 0.05);
    EXPECT_LT(r.start.margin, 0.04);
}

// Bars that repeat: the recording's first 113 rows repeat every 47 rows (a bar at 128 BPM, less
// than the distance at which two alignments count as distinct), so the alignment one bar on
// scores almost as well as the true one. That bar is the runner-up, and the start is not clear.
TEST(RepairJoins, ANeighbouringBarIsTheRunnerUp) {
    auto rec = randomRows(200, 6);
    const auto bar = randomRows(47, 7);
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0.0f, 0.1f);
    for (size_t k = 0; k < 113; ++k)
        for (int b = 0; b < 3; ++b) rec[k][b] = bar[k % 47][b] + g(rng);
    auto mix = randomRows(4000, 9);
    plant(mix, rec, 0, 200, 2000, 0.02f, 10);
    const MatchEnd e = searchAnchor(mix, rec, 0, MatchParams{});
    EXPECT_NEAR(e.mixTime - e.clipTime, 2000 / 25.0, 0.02);
    EXPECT_GT(e.score, 0.95);
    EXPECT_LT(e.margin, 0.04);
    EXPECT_GT(e.margin, 0.0);
}

// A generated club mix re-recorded with the incoming track cued up to 16 beats away from where
// it is in the mix, the recording's rows falling between the mix's: both joins land on the true
// bars, the end after the recording's own transition.
TEST(RepairJoins, CuedAwayIncomingTrackIsFoundOnItsTrueBar) {
    const testaudio::ClubMix m = testaudio::clubMix(128.0, 2, 40, 8, 1, 11025.0);
    const PlanarChannels mix{testaudio::renderClubMix(m)};
    const auto rate = static_cast<uint32_t>(m.rate);
    const auto features = threeBandFeatures(mix, rate);
    for (const int cue : {-16, 8}) {
        testaudio::Rerecording r;
        r.from = m.fadeFrom(0) - 24.013;
        r.seconds = 60.0;
        r.fadeFrom = m.fadeFrom(0) + 2.0;
        r.cueBeats = cue;
        const testaudio::RenderedRecording rec = testaudio::renderRerecording(m, r);
        const RecordingPhases phases = recordingPhases(PlanarChannels{rec.audio}, rate);
        const MatchResult j = findTransitionAnchors(features, spans(phases), MatchParams{});
        SCOPED_TRACE(cue);
        EXPECT_NEAR(rec.joinError(j.start.clipTime, j.start.mixTime), 0.0, 0.011);
        EXPECT_NEAR(rec.joinError(j.end.clipTime, j.end.mixTime), 0.0, 0.011);
        EXPECT_GT(j.end.clipTime + r.from, r.fadeFrom + r.fadeSeconds);
    }
}

// A take whose own blend is long, the incoming track cued some seconds from where the mix has
// it and the take ending before the follow would look for it again. Followed from the start, the
// recording stops agreeing with the mix where its blend begins, far before the end anchor. That
// end, on the incoming track's new alignment, is the end join; the place where the outgoing track
// stopped agreeing is only the alternate (a splice ending there would hold no transition).
TEST(RepairJoins, AnEndOnTheIncomingTracksNewCueOutlivesAShortFollow) {
    constexpr size_t kRows = 25; // per second
    for (const double cue : {16.0, -14.0}) {
        SCOPED_TRACE(cue);
        std::vector<BandTriple> mix = randomRows(160 * kRows, 7);
        // Outgoing track: mix 60 … 82 s; the take's blend, unlike anything in the mix, for 15 s;
        // then 15 s of the incoming track, from the mix 60 s after its recording time plus the
        // cue, further than the follow widens its search.
        std::vector<BandTriple> rec = randomRows(52 * kRows, 8);
        const auto shift = static_cast<size_t>(std::llround((60.0 + cue) * kRows));
        for (size_t k = 0; k < 22 * kRows; ++k) rec[k] = mix[60 * kRows + k];
        for (size_t k = 37 * kRows; k < 52 * kRows; ++k) rec[k] = mix[k + shift];
        const MatchResult j = findTransitionAnchors(mix, rec, MatchParams{});
        EXPECT_NEAR(j.start.mixTime - j.start.clipTime, 60.0, 0.05);
        EXPECT_NEAR(j.end.mixTime - j.end.clipTime, 60.0 + cue, 0.05);
        EXPECT_GT(j.end.clipTime, 37.0);
        EXPECT_GE(j.alternateEndClip, 0.0);
        EXPECT_LT(j.alternateEndClip, 37.0);
    }
}
