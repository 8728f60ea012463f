// Clashes judged by the grid across them: a stretch on one grid that adds no phase to the music
// either side keeps a clash only below the confidence of one heard, whichever reading found it.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_hats_grid.h"
#include "scan/clash/clash_judge.h"
#include "support/breakbeat_envelope.h"
#include "support/clash_scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

struct Mix : testaudio::EnvelopeMix {
    Mix() : EnvelopeMix(kSeconds, kBpm) {}
    // An intro: a kick on the one of each bar and nothing else.
    void intro(double from, double to) {
        const double bar = 4.0 * 60.0 / kBpm;
        for (double x = bar * std::ceil(from / bar); x < to; x += bar)
            for (int k = 0; k < 6; ++k)
                env[static_cast<size_t>(x / kU) + static_cast<size_t>(k)] +=
                    static_cast<float>(1.0 - k / 6.0);
    }
    double judged(const Finding& clash) const {
        Findings findings{clash};
        judgeClashesAcrossTheGrid(env, kU, tempos, kNoReach, kSeconds, 0, findings);
        return findings.front().confidence;
    }
};

} // namespace

TEST(ClashJudge, AStretchOnOneGridThatAddsNoPhaseIsLowered) {
    struct Case {
        const char* what;
        void (*make)(Mix&);
        bool lowered;
    };
    const Case cases[] = {
        {"one track throughout", [](Mix& m) { m.bars(0.0, kSeconds, Track{}); }, true},
        {"an intro before the full beat, on one grid",
         [](Mix& m) {
             m.intro(0.0, kFrom);
             m.bars(kFrom, kSeconds, Track{});
         },
         true},
        {"drums a third of a beat off laid over the track",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             m.bars(kFrom, kTo, Track{kBpm, 1.0 / 3.0});
         },
         false},
        {"the next track brought in half a beat out",
         [](Mix& m) {
             m.bars(0.0, kTo, Track{});
             m.bars(kFrom, kSeconds, Track{kBpm, 0.5});
         },
         false},
        {"one track throughout, read at half its tempo after the stretch",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             m.tempos[2] = m.tempos[3] = kBpm / 2.0;
         },
         true},
        {"the next track brought in half a beat out, read at twice its tempo",
         [](Mix& m) {
             m.bars(0.0, kTo, Track{});
             m.bars(kFrom, kSeconds, Track{kBpm, 0.5});
             m.tempos[2] = m.tempos[3] = kBpm * 2.0;
         },
         false},
        {"one track throughout, read at 3/4 of its tempo after the stretch",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             m.tempos[2] = m.tempos[3] = kBpm * 0.75;
         },
         true},
        {"a breakdown of pads before, the beat after: no grid to judge by",
         [](Mix& m) {
             // Onsets of pads: a hit every 1.7 s, on no beat of the track.
             for (double x = 1.0; x < kFrom; x += 1.7)
                 for (int k = 0; k < 60; ++k)
                     m.env[static_cast<size_t>(x / kU) + static_cast<size_t>(k)] += 0.5f;
             m.bars(kFrom, kSeconds, Track{});
         },
         false},
        {"the next track left 1 % fast",
         [](Mix& m) {
             m.bars(0.0, kTo, Track{});
             m.bars(kFrom, kSeconds, Track{kBpm * 1.01, 0.3});
             m.tempos[2] = m.tempos[3] = kBpm * 1.01;
         },
         false},
    };
    for (const Case& c : cases) {
        Mix m;
        c.make(m);
        const Finding clash = clashOver(kFrom, kTo);
        EXPECT_DOUBLE_EQ(m.judged(clash),
                         c.lowered ? kUnsupportedClashConfidence : clash.confidence)
            << c.what;
    }
}

TEST(ClashJudge, BarsThatDifferEitherSideOfOneGridDoNotHoldAClashUp) {
    // The bars before (an intro) match those after less than a transition made on the beat
    // leaves them, so the stretch is not taken for one grid; yet no moved grid fits better.
    Mix m;
    m.intro(0.0, kFrom);
    m.bars(kFrom, kSeconds, Track{});
    const GridAcross grid = readGridAcross(m.env, kU, kFrom, kTo, m.tempos);
    EXPECT_FALSE(gridKeptNothingAdded(grid)) << "kept " << grid.keptMatch;
    EXPECT_FALSE(gridMoved(grid, 0.3, 1.5)) << "moved " << grid.movedMatch;
    EXPECT_TRUE(gridGivesNoClash(grid));
}

// Bars either side alike on some grid near the kept one, and on none clearly better than on the
// kept one, speak against a clash; bars alike on no grid tell nothing.
TEST(ClashJudge, TheSidesMatchOnSomeGridNoneClearlyBetter) {
    struct Case {
        const char* what;
        double kept, moved, movedBeats, added;
        bool noClash;
    };
    const Case cases[] = {
        {"alike a little off the kept grid", 0.22, 0.33, 0.1, 0.001, true},
        {"alike half a beat on, not clearly better than kept", 0.22, 0.40, 0.5, 0.001, true},
        {"alike on no grid at all", 0.10, 0.20, 0.2, 0.001, false},
        {"a moved grid fits clearly better", 0.30, 0.60, 0.5, 0.001, false},
        {"the stretch adds a phase", 0.70, 0.70, 0.0, 0.10, false},
        {"alike where the tempo carries the kept grid, a few ms off it", 0.14, 0.58, 0.04, 0.03,
         true},
        // A second deck closer to the beat than an eighth of it sounds with the beat: a grid
        // that much off, however much better it fits, is the same grid read a little off.
        {"alike a tenth of a beat off, clearly better than kept", 0.14, 0.58, 0.1, 0.03, true},
        {"alike an eighth of a beat off, clearly better than kept", 0.14, 0.58, 0.125, 0.03, false},
        {"alike a sixth of a beat off, clearly better than kept", 0.14, 0.58, -0.17, 0.03, false},
    };
    for (const Case& c : cases) {
        GridAcross grid;
        grid.read = true;
        grid.keptMatch = c.kept, grid.movedMatch = c.moved, grid.movedBeats = c.movedBeats;
        grid.carriedMatch = std::abs(c.movedBeats) <= kCarriedSlackBeats ? c.moved : c.kept;
        grid.addedPhases = c.added;
        EXPECT_EQ(gridGivesNoClash(grid), c.noClash) << c.what;
    }
}

TEST(ClashJudge, OnlyClashesFromTheFirstGivenAreJudged) {
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    const Finding before = clashOver(kFrom, kTo);
    const Finding dropout{kDropout, kFrom, kTo, 1.0, "dropout"};
    const Finding weak{kBeatClash, kFrom, kFrom + 4.0, 0.25, clashNote(4.0)};
    Findings findings{before, clashOver(kFrom, kTo), dropout, weak};
    judgeClashesAcrossTheGrid(m.env, kU, m.tempos, kNoReach, kSeconds, 1, findings);
    ASSERT_EQ(findings.size(), 4u);
    EXPECT_DOUBLE_EQ(findings[0].confidence, before.confidence);
    EXPECT_DOUBLE_EQ(findings[1].confidence, kUnsupportedClashConfidence);
    EXPECT_DOUBLE_EQ(findings[2].confidence, 1.0);
    EXPECT_DOUBLE_EQ(findings[3].confidence, 0.25);
}

TEST(ClashJudge, UnreadGridsAndEmptyInputLeaveClashesAlone) {
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    Findings findings{clashOver(kFrom, kTo), clashOver(10.0, kSeconds - 10.0)};
    judgeClashesAcrossTheGrid(m.env, kU, {}, kNoReach, kSeconds, 0, findings);
    judgeClashesAcrossTheGrid({}, kU, m.tempos, kNoReach, kSeconds, 0, findings);
    judgeClashesAcrossTheGrid(m.env, 0.0, m.tempos, kNoReach, kSeconds, 0, findings);
    EXPECT_DOUBLE_EQ(findings[0].confidence, clashOver(kFrom, kTo).confidence);
    // Too little audio on either side to read a grid by.
    judgeClashesAcrossTheGrid(m.env, kU, m.tempos, kNoReach, kSeconds, 1, findings);
    EXPECT_DOUBLE_EQ(findings[1].confidence, 1.0);
    EXPECT_FALSE(gridGivesNoClash(GridAcross{}));
}

// Drums heard apart a few milliseconds off the track's hits add nothing to the grid's coarse
// fold: a clash over such a stretch keeps its confidence, one beside it does not.
TEST(ClashJudge, ClashesOverDrumsHeardApartKeepTheirConfidence) {
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    const std::vector<std::pair<double, double>> heard{{kFrom + 4.0, kTo + 8.0}};
    Findings findings{clashOver(kFrom, kTo), clashOver(kTo + 12.0, kTo + 24.0)};
    judgeClashesAcrossTheGrid(m.env, kU, m.tempos, kNoReach, kSeconds, 0, findings, &heard);
    EXPECT_DOUBLE_EQ(findings[0].confidence, clashOver(kFrom, kTo).confidence);
    EXPECT_DOUBLE_EQ(findings[1].confidence, kUnsupportedClashConfidence);
    const std::vector<std::pair<double, double>> none;
    findings = {clashOver(kFrom, kTo)};
    judgeClashesAcrossTheGrid(m.env, kU, m.tempos, kNoReach, kSeconds, 0, findings, &none);
    EXPECT_DOUBLE_EQ(findings[0].confidence, kUnsupportedClashConfidence);
}

// A clash the grid gives no support whose hats stay where they were is no clash and is dropped;
// hats that lean less, or could not be read, leave it listed below the confidence of one heard.
// The hats are read at the tempos the grid was read at, an octave misread set right.
TEST(ClashJudge, ClashesWhoseHatsKeepTheGridAreDropped) {
    struct Case {
        const char* what;
        bool supported; // drums a third of a beat off laid over the track
        double lean;
        size_t left;
        double confidence;
    };
    const double full = clashOver(kFrom, kTo).confidence;
    const Case cases[] = {
        {"hats clearly where they were", false, -0.3, 0, 0.0},
        {"hats just where they were", false, -kHatsKeptMargin, 0, 0.0},
        {"hats as good either way", false, 0.0, 1, kUnsupportedClashConfidence},
        {"hats half a beat on", false, 0.4, 1, kUnsupportedClashConfidence},
        {"hats unread", false, kHatsLeanUnread, 1, kUnsupportedClashConfidence},
        {"a clash the grid supports", true, -0.5, 1, full},
    };
    for (const Case& c : cases) {
        Mix m;
        m.bars(0.0, kSeconds, Track{});
        if (c.supported) m.bars(kFrom, kTo, Track{kBpm, 1.0 / 3.0});
        const Finding dropout{kDropout, kFrom, kTo, 1.0, "dropout"};
        Findings findings{dropout, clashOver(kFrom, kTo)};
        judgeClashesAcrossTheGrid(m.env, kU, m.tempos, kNoReach, kSeconds, 0, findings, nullptr,
                                  [&](double, double, const std::vector<double>&,
                                      const ValuesAdjust&) { return c.lean; });
        ASSERT_EQ(findings.size(), 1 + c.left) << c.what;
        EXPECT_EQ(findings[0].kind, kDropout) << c.what;
        if (c.left == 1) EXPECT_DOUBLE_EQ(findings[1].confidence, c.confidence) << c.what;
    }

    // One track throughout, read at half its tempo after the stretch: the hats are read with
    // every tempo in the octave of the side before.
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    m.tempos[2] = m.tempos[3] = kBpm / 2.0;
    std::vector<double> read;
    Findings findings{clashOver(kFrom, kTo)};
    judgeClashesAcrossTheGrid(
        m.env, kU, m.tempos, kNoReach, kSeconds, 0, findings, nullptr,
        [&](double start, double end, const std::vector<double>& tempos, const ValuesAdjust&) {
            EXPECT_DOUBLE_EQ(start, kFrom);
            EXPECT_DOUBLE_EQ(end, kTo);
            read = tempos;
            return kHatsLeanUnread;
        });
    EXPECT_EQ(read, std::vector<double>(4, kBpm));
    EXPECT_DOUBLE_EQ(findings[0].confidence, kUnsupportedClashConfidence);
}

// A timing jump found near a clash moves the bars after it by the jump's step: read as they are,
// the bars after match those before only moved, and the grid seems to have left the beat. Read
// with the jump undone, one track throughout is one grid again.
TEST(ClashJudge, SidesAreReadWithFoundJumpsUndone) {
    const double step = -0.120; // the beats after land 120 ms earlier
    const double jumpAt = 56.0; // between the sides, [30, 46) and [66, 82)
    Mix m;
    m.bars(0.0, jumpAt, Track{});
    m.bars(jumpAt, kSeconds, Track{kBpm, step / (60.0 / kBpm)});
    const Finding jump{kTimingJump, jumpAt - 2.0, jumpAt + 2.0, 0.9, "jump", step * 1000.0};
    struct Case {
        const char* what;
        std::vector<Finding> before; // findings ahead of the clash
        double confidence;
    };
    const double full = clashOver(kFrom, kTo).confidence;
    Finding far = jump;
    far.start += 60.0, far.end += 60.0; // beyond the sides' reach: nothing undone
    Finding dip = jump;
    dip.kind = kPitchDip;
    const Case cases[] = {
        {"no jump found", {}, full},
        {"the jump found", {jump}, kUnsupportedClashConfidence},
        {"a jump found out of reach", {far}, full},
        {"a pitch dip there, which is no jump", {dip}, full},
    };
    for (const Case& c : cases) {
        Findings findings = c.before;
        findings.push_back(clashOver(kFrom, kTo));
        std::vector<float> hatsSeen;
        judgeClashesAcrossTheGrid(
            m.env, kU, m.tempos, kNoReach, kSeconds, c.before.size(), findings, nullptr,
            [&](double, double, const std::vector<double>&, const ValuesAdjust& undo) {
                // The hats are read with the same jumps undone: a hit after the jump goes back.
                hatsSeen.assign(200, 0.0f);
                hatsSeen[5] = 1.0f;
                if (undo) undo(hatsSeen, static_cast<size_t>((jumpAt + 2.0) / kU));
                return kHatsLeanUnread;
            });
        ASSERT_EQ(findings.size(), c.before.size() + 1) << c.what;
        EXPECT_DOUBLE_EQ(findings.back().confidence, c.confidence) << c.what;
        if (c.confidence == full) continue;
        const auto hit = std::find(hatsSeen.begin(), hatsSeen.end(), 1.0f) - hatsSeen.begin();
        EXPECT_EQ(hit, 5 + std::lround(-step / kU)) << c.what;
    }
}
