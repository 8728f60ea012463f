// Clashes judged over a whole transition: the grid read across a stretch sliding over the overlap
// keeps moving where the incoming track came in out of phase or fast, and stays where it came in
// on the beat or where one track plays on alone.
#include "scan/clash/clash_transition.h"
#include "support/breakbeat_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = testaudio::kEnvelopeU;
constexpr double kSeconds = 240.0;
constexpr double kBpm = 128.0;
constexpr double kOverlapFrom = 100.0, kOverlapTo = 130.0;

using Track = testaudio::EnvelopeTrack;

// The breakbeat bars of `t`, faded in over [from, fadeIn) and out over [fadeOut, to).
void addBars(std::vector<float>& env, double from, double to, const Track& t, double fadeIn,
             double fadeOut) {
    testaudio::addBreakbeatBars(env, from, to, t, fadeIn, fadeOut);
}

struct Mix {
    std::vector<float> env = std::vector<float>(static_cast<size_t>(kSeconds / kU), 0.0f);
    std::vector<double> tempos = std::vector<double>(8, kBpm); // one per 30 s
};

// The outgoing track fading out over the overlap, the incoming one fading in.
Mix transition(const Track& incoming) {
    Mix m;
    addBars(m.env, 0.0, kOverlapTo, Track{}, 0.0, kOverlapFrom);
    addBars(m.env, kOverlapFrom, kSeconds, incoming, kOverlapTo, kSeconds);
    for (size_t k = 4; k < m.tempos.size(); ++k) m.tempos[k] = incoming.bpm;
    return m;
}

std::vector<MovedGridRun> runs(const Mix& m) {
    return movedGridRuns(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, 1.5, 4);
}

// A run lies over the overlap: stretches whose sides reach either track alone.
void expectOverTheOverlap(const MovedGridRun& run, const char* what) {
    EXPECT_LT(run.start, kOverlapTo) << what;
    EXPECT_GT(run.end, kOverlapFrom) << what;
    EXPECT_GE(run.positions, 4) << what;
}

} // namespace

TEST(ClashTransition, AGridThatKeepsMovingAcrossTheOverlapIsAClash) {
    struct Case {
        const char* what;
        Track incoming;
        bool clash;
    };
    const Case cases[] = {
        {"on the beat", {kBpm, 0.0}, false},
        {"a bar late, on the beat", {kBpm, 4.0}, false},
        {"half a beat out", {kBpm, 0.5}, true},
        {"half a beat early", {kBpm, -0.5}, true},
        {"1 % fast", {kBpm * 1.01, 0.3}, true},
        {"3 % fast: a tempo change", {kBpm * 1.03, 0.0}, false},
        {"a sixteenth out: a timing jump", {kBpm, 0.25}, false},
    };
    for (const Case& c : cases) {
        const auto found = runs(transition(c.incoming));
        ASSERT_EQ(found.size(), c.clash ? 1u : 0u) << c.what;
        if (!c.clash) continue;
        expectOverTheOverlap(found[0], c.what);
    }
}

TEST(ClashTransition, OnlyADeckLeftRunningFastReadsAsADrift) {
    struct Case {
        const char* what;
        Track incoming;
        bool drifting;
    };
    const Case cases[] = {
        {"1 % fast", {kBpm * 1.01, 0.3}, true},
        {"0.6 % slow", {kBpm * 0.994, 0.0}, true},
        {"half a beat out, one tempo", {kBpm, 0.5}, false},
        {"on the beat", {kBpm, 0.0}, false},
        {"3 % fast: a tempo change", {kBpm * 1.03, 0.0}, false},
    };
    for (const Case& c : cases) {
        const Mix m = transition(c.incoming);
        std::vector<MovedGridRun> drifting;
        movedGridRuns(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, 1.5, 4, &drifting);
        ASSERT_EQ(drifting.size(), c.drifting ? 1u : 0u) << c.what;
        if (!c.drifting) continue;
        expectOverTheOverlap(drifting[0], c.what);
    }
}

TEST(ClashTransition, ATempoWindowMisreadOverTheOverlapDoesNotHideTheMove) {
    // The windows after the overlap read 3 % fast (a tempo change, were it true) while those
    // around them read the tempo both tracks play at.
    for (const size_t misread : {size_t{3}, size_t{4}}) {
        Mix m = transition({kBpm, 0.5});
        m.tempos[misread] = kBpm * 1.03;
        const auto found = runs(m);
        ASSERT_EQ(found.size(), 1u) << "window " << misread;
        EXPECT_LT(found[0].start, kOverlapTo);
        EXPECT_GT(found[0].end, kOverlapFrom);
    }
}

TEST(ClashTransition, WindowsReadAtHalfTheTempoAfterADriftDoNotHideIt) {
    // Every other window after the overlap reads half the tempo (half-time drums), so that the
    // windows around read no tempo in common: the incoming deck left 1 % fast still shows over
    // the overlap, and one brought in on the beat does not.
    const auto overOverlap = [](const Track& incoming) {
        Mix m = transition(incoming);
        for (size_t k = 4; k < m.tempos.size(); k += 2) m.tempos[k] /= 2.0;
        const auto found = runs(m);
        return std::any_of(found.begin(), found.end(), [](const MovedGridRun& r) {
            return r.start < kOverlapTo && r.end > kOverlapFrom;
        });
    };
    EXPECT_TRUE(overOverlap({kBpm * 1.01, 0.0}));
    EXPECT_FALSE(overOverlap({}));
}

TEST(ClashTransition, AnOutgoingTrackLingeringPastTheOverlapStillShowsTheMove) {
    // The outgoing track plays on under the incoming one at 0.3 after the overlap: the bars
    // either side still match on the old grid at about 0.4, half a beat on at nearly 1.
    for (const Track incoming : {Track{kBpm, 0.5}, Track{}}) {
        Mix m = transition(incoming);
        std::vector<float> tail(m.env.size(), 0.0f);
        addBars(tail, kOverlapTo, kSeconds, Track{}, kOverlapTo, kSeconds);
        for (size_t i = 0; i < tail.size(); ++i) m.env[i] += 0.3f * tail[i];
        EXPECT_EQ(runs(m).size(), incoming.offsetBeats != 0.0 ? 1u : 0u)
            << "offset " << incoming.offsetBeats;
    }
}

TEST(ClashTransition, OneTrackAloneOrNothingToReadGivesNoRun) {
    Mix alone;
    addBars(alone.env, 0.0, kSeconds, Track{}, 0.0, kSeconds);
    EXPECT_TRUE(runs(alone).empty());
    const Mix silent;
    EXPECT_TRUE(runs(silent).empty());
    const Mix moved = transition({kBpm, 0.5});
    EXPECT_TRUE(movedGridRuns(moved.env, kU, kSeconds, {}, 20.0, 0.3, 1.5, 3).empty());
    EXPECT_TRUE(movedGridRuns(moved.env, 0.0, kSeconds, moved.tempos, 20.0, 0.3, 1.5, 3).empty());
    EXPECT_TRUE(movedGridRuns({}, kU, kSeconds, moved.tempos, 20.0, 0.3, 1.5, 3).empty());
}

TEST(ClashTransition, ARunStandsAsAClashOfItsOwnUnlessOneWasReadThere) {
    const Mix m = transition({kBpm, 0.5});
    const auto found = runs(m);
    ASSERT_EQ(found.size(), 1u);
    const Options options;
    {
        Findings findings;
        addClashesAcrossMovedGrids(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, options, findings, 0);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].kind, kBeatClash);
        EXPECT_DOUBLE_EQ(findings[0].start, found[0].start);
        EXPECT_DOUBLE_EQ(findings[0].end, found[0].end);
        EXPECT_GE(findings[0].confidence, 0.75);
    }
    {
        // A clash read inside the run stands as it is; one found before `firstClash`, or a
        // finding of another kind, does not count.
        const Finding before{kBeatClash, found[0].start, found[0].end, 0.25, "earlier"};
        const Finding jump{kTimingJump, found[0].start, found[0].end, 1.0, "jump"};
        const Finding inside{kBeatClash, found[0].start + 4.0, found[0].start + 8.0, 0.5, "x"};
        Findings findings{before, jump};
        addClashesAcrossMovedGrids(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, options, findings, 1);
        ASSERT_EQ(findings.size(), 3u);
        EXPECT_DOUBLE_EQ(findings[2].start, found[0].start);
        findings = {before, inside};
        addClashesAcrossMovedGrids(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, options, findings, 1);
        ASSERT_EQ(findings.size(), 2u);
        EXPECT_DOUBLE_EQ(findings[1].start, inside.start);
        EXPECT_DOUBLE_EQ(findings[1].end, inside.end);
    }
}

TEST(ClashTransition, ARunOfThreeStandsOnlyWhereEachOfItsStretchesIsConfirmed) {
    // The incoming track half a beat out changes its bars 4 s after the overlap (back onto the
    // old grid): the move shows over three positions only, each way.
    Mix m;
    addBars(m.env, 0.0, kOverlapTo, Track{}, 0.0, kOverlapFrom);
    addBars(m.env, kOverlapFrom, kOverlapTo + 4.0, {kBpm, 0.5}, kOverlapTo, kOverlapTo + 4.0);
    addBars(m.env, kOverlapTo + 4.0, kSeconds, Track{}, kOverlapTo + 4.0, kSeconds);
    const auto three = movedGridRuns(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, 1.5, 3);
    ASSERT_FALSE(three.empty());
    ASSERT_EQ(three[0].positions, 3);
    ASSERT_TRUE(runs(m).empty());
    const Options options;
    Findings findings;
    addClashesAcrossMovedGrids(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, options, findings, 0);
    EXPECT_TRUE(findings.empty()) << "unconfirmed";
    std::vector<std::pair<double, double>> asked;
    addClashesAcrossMovedGrids(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, options, findings, 0,
                               [&](double from, double to) {
                                   asked.emplace_back(from, to);
                                   return true;
                               });
    ASSERT_EQ(findings.size(), three.size());
    EXPECT_DOUBLE_EQ(findings[0].start, three[0].start);
    EXPECT_DOUBLE_EQ(findings[0].end, three[0].end);
    ASSERT_GE(asked.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(asked[k].first, three[0].start + 4.0 * static_cast<double>(k));
        EXPECT_DOUBLE_EQ(asked[k].second, asked[k].first + 12.0);
    }
    // One stretch not confirmed leaves the run out; a longer run needs no confirming.
    findings.clear();
    addClashesAcrossMovedGrids(m.env, kU, kSeconds, m.tempos, 20.0, 0.3, options, findings, 0,
                               [&](double from, double) { return from != three[0].start + 4.0; });
    EXPECT_TRUE(std::none_of(findings.begin(), findings.end(),
                             [&](const Finding& f) { return f.start == three[0].start; }));
}

// A run of half-beat moves at one tempo stands where every band moved along in one stretch of it
// at least: otherwise it is one track changing its pattern. A deck left running fast needs none.
TEST(ClashTransition, ALongHalfBeatRunNeedsOneStretchConfirmed) {
    const Options options;
    const Mix half = transition({kBpm, 0.5});
    const Mix fast = transition({kBpm * 1.01, 0.3});
    struct Case {
        const char* what;
        const Mix& mix;
        bool confirmOne;
        size_t clashes;
    };
    const Case cases[] = {
        {"half a beat out, no stretch confirmed", half, false, 0},
        {"half a beat out, one stretch confirmed", half, true, 1},
        {"left 1 % fast, no stretch confirmed", fast, false, 1},
    };
    for (const Case& c : cases) {
        const auto found = runs(c.mix);
        ASSERT_FALSE(found.empty()) << c.what;
        const double confirmedAt = found[0].start + 4.0;
        Findings findings;
        addClashesAcrossMovedGrids(
            c.mix.env, kU, kSeconds, c.mix.tempos, 20.0, 0.3, options, findings, 0,
            [&](double from, double) { return c.confirmOne && from == confirmedAt; });
        EXPECT_EQ(findings.size(), c.clashes) << c.what;
    }
}
