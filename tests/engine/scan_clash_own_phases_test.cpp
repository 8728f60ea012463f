// Clashes on phases the music either side already plays: a run of windows whose every second
// phase the sides play too is the track's own pattern where the sides keep one tempo.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_own_phases.h"
#include "support/breakbeat_envelope.h"
#include "support/clash_scenes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kU;
using clashscene::stretch::kBpm;
using clashscene::stretch::kFrom;
using clashscene::stretch::kSeconds;
using clashscene::stretch::kTo;
constexpr double kNoReach = 0.0;

using Track = testaudio::EnvelopeTrack;
using Spans = std::vector<std::pair<double, double>>;

// Each case starts from a mix of its own: bars() fills the envelope, while tempos holds what was
// read, so a case can make the reading disagree with the music by overwriting tempos alone.
struct Mix : testaudio::EnvelopeMix {
    Mix() : EnvelopeMix(kSeconds, kBpm) {}
    // Runs the pass over a list holding just this clash, from index 0, and hands back its
    // confidence. front() relies on the pass lowering a clash and leaving it in the list.
    double judged(const Finding& clash, const Spans& ownRuns, const Spans* supported = nullptr) {
        Findings findings{clash};
        lowerClashesOnOwnPhases(env, kU, tempos, kNoReach, kSeconds, 0, findings, ownRuns,
                                supported);
        return findings.front().confidence;
    }
};

} // namespace

TEST(ClashOwnPhases, OnlyARunOnTheSidesPhasesAtOneTempoIsLowered) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture; they use only the Mix
        // passed in and constants.
        void (*make)(Mix&);
        Spans ownRuns;
        bool lowered;
    };
    const Case cases[] = {
        {"one track throughout, the run's phases played either side",
         [](Mix& m) { m.bars(0.0, kSeconds, Track{}); },
         {{kFrom - 4.0, kTo}},
         true},
        {"one track throughout, the run's phases new to the music around it",
         [](Mix& m) { m.bars(0.0, kSeconds, Track{}); },
         {},
         false},
        {"a run of the sides' phases that ends inside the clash",
         [](Mix& m) { m.bars(0.0, kSeconds, Track{}); },
         {{kFrom, kTo - 4.0}},
         false},
        {"one track throughout, read at 3/4 of its tempo after the stretch",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             // Only the reading changes here, the bars stay at kBpm: a step of 0.75 - 1 = -0.25,
             // which still counts as one track.
             m.tempos[2] = m.tempos[3] = kBpm * 0.75;
         },
         {{kFrom, kTo}},
         true},
        {"the next track brought in half a beat out",
         [](Mix& m) {
             m.bars(0.0, kTo, Track{});
             // Both tracks sound over [kFrom, kTo), but each side holds one of them, half a beat
             // apart. The run's phases are thus known from the sides, and only the moved grid
             // keeps the clash.
             m.bars(kFrom, kSeconds, Track{kBpm, 0.5});
         },
         {{kFrom, kTo}},
         false},
        {"the next track left 1 % fast, drifting through the beat",
         [](Mix& m) {
             m.bars(0.0, kTo, Track{});
             m.bars(kFrom, kSeconds, Track{kBpm * 1.01, 0.3});
             // The tempos read have to follow the faster track, or the step of 0.01 between the
             // sides would not show. At 1 % the decks slip a whole beat in 100 beats.
             m.tempos[2] = m.tempos[3] = kBpm * 1.01;
         },
         {{kFrom, kTo}},
         false},
    };
    for (const Case& c : cases) {
        Mix m;
        c.make(m);
        const Finding clash = clashOver(kFrom, kTo);
        EXPECT_DOUBLE_EQ(m.judged(clash, c.ownRuns),
                         c.lowered ? kOwnPhasesClashConfidence : clash.confidence)
            << c.what;
    }
}

TEST(ClashOwnPhases, SupportedClashesAndOtherFindingsAreLeftAsTheyAre) {
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    const Spans own{{kFrom, kTo}};
    // Covers just the clash's last 2 s, which is enough to leave it alone.
    const Spans heardApart{{kTo - 2.0, kTo + 8.0}};
    const Spans elsewhere{{kTo + 20.0, kTo + 30.0}};
    EXPECT_DOUBLE_EQ(m.judged(clashOver(kFrom, kTo), own, &heardApart),
                     clashOver(kFrom, kTo).confidence);
    // A list of supported spans protects nothing by itself: this one starts 20 s after the clash
    // ends.
    EXPECT_DOUBLE_EQ(m.judged(clashOver(kFrom, kTo), own, &elsewhere), kOwnPhasesClashConfidence);

    const Finding before = clashOver(kFrom, kTo);
    const Finding dropout{kDropout, kFrom, kTo, 1.0, "dropout"};
    const Finding weak{kBeatClash, kFrom, kFrom + 4.0, 0.25, clashNote(4.0)};
    // The first two are equal, so only the start index of 1 tells them apart. The dropout has the
    // same span but another kind, and the weak clash lies inside the own run yet must keep its
    // 0.25.
    Findings findings{before, clashOver(kFrom, kTo), dropout, weak};
    lowerClashesOnOwnPhases(m.env, kU, m.tempos, kNoReach, kSeconds, 1, findings, own);
    EXPECT_DOUBLE_EQ(findings[0].confidence, before.confidence);
    EXPECT_DOUBLE_EQ(findings[1].confidence, kOwnPhasesClashConfidence);
    EXPECT_DOUBLE_EQ(findings[2].confidence, 1.0);
    EXPECT_DOUBLE_EQ(findings[3].confidence, 0.25);
}

TEST(ClashOwnPhases, SidesKeepOneTrackAtOneTempoOrAMisreadOne) {
    // By default the kept and the moved grid match equally well with no move, so the first checks
    // turn on read and tempoStep alone.
    const auto grid = [](bool read, double step, double kept = 0.9, double moved = 0.9,
                         double movedBeats = 0.0) {
        GridAcross g;
        g.read = read;
        g.tempoStep = step;
        g.keptMatch = kept;
        g.movedMatch = moved;
        g.movedBeats = movedBeats;
        return g;
    };
    EXPECT_TRUE(sidesKeepOneTrack(grid(true, 0.0)));
    EXPECT_TRUE(sidesKeepOneTrack(grid(true, -0.0008)));
    EXPECT_FALSE(sidesKeepOneTrack(grid(true, 0.01)));  // a deck left 1 % fast
    EXPECT_FALSE(sidesKeepOneTrack(grid(true, -0.03))); // a tempo change beside the stretch
    EXPECT_TRUE(sidesKeepOneTrack(grid(true, -0.25)));  // a side read at 3/4 of the beat
    EXPECT_TRUE(sidesKeepOneTrack(grid(true, 1.0)));    // an octave
    EXPECT_FALSE(sidesKeepOneTrack(grid(false, 0.0)));  // a side missing
    // Bars that fit a grid moved about half a beat best, however weakly.
    EXPECT_FALSE(sidesKeepOneTrack(grid(true, 0.0, -0.07, 0.44, -0.44)));
    // The move counts in either direction: -0.44 and 0.48 beats are both near half a beat.
    EXPECT_FALSE(sidesKeepOneTrack(grid(true, 0.0, 0.20, 0.44, 0.48)));
    EXPECT_TRUE(sidesKeepOneTrack(grid(true, 0.0, -0.05, 0.51, -0.08))); // a small move
    // The moved grid matches far better here, 0.90 against 0.02, so it is the size of the move
    // that decides: 0.23 beats passes where 0.44 does not.
    EXPECT_TRUE(sidesKeepOneTrack(grid(true, 0.0, 0.02, 0.90, 0.23)));   // a quarter beat
}
