// The grid either side of a stretch of two beat phases: kept by a transition made on the beat,
// moved by a track brought in out of phase or left fast, kept under another track's drums that
// add a phase of their own.
#include "scan/clash/clash_grid.h"
#include "support/breakbeat_envelope.h"
#include "support/clash_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kU;
using clashscene::stretch::kBpm;
using clashscene::stretch::kFrom;
using clashscene::stretch::kSeconds;
using clashscene::stretch::kTo;

using Track = testaudio::EnvelopeTrack;

struct Mix : testaudio::EnvelopeMix {
    Mix() : EnvelopeMix(kSeconds, kBpm) {}
};

// One track up to the end of the stretch, the next from its start on, both at full level over
// it (the middle of a transition).
Mix transition(const Track& incoming) {
    Mix m;
    m.bars(0.0, kTo, Track{});
    m.bars(kFrom, kSeconds, incoming);
    m.tempos[2] = m.tempos[3] = incoming.bpm;
    return m;
}

} // namespace

TEST(ClashGrid, TheGridAcrossATransitionTellsAClashFromTwoTracksOnTheBeat) {
    struct Case {
        const char* what;
        Track incoming;
        bool moved, keptNothingAdded;
    };
    const Case cases[] = {
        {"on the beat", {kBpm, 0.0}, false, true},
        {"a bar late, on the beat", {kBpm, 4.0}, false, true},
        // The tempo read carries the grid across the stretch to within a few hundredths of a
        // beat: that is still the grid the mix had, a tenth of a beat is not.
        {"on the beat as far as the tempo read carries it", {kBpm, 0.03}, false, true},
        {"a tenth of a beat out", {kBpm, 0.1}, false, false},
        {"half a beat out", {kBpm, 0.5}, true, false},
        {"half a beat early", {kBpm, -0.5}, true, false},
        {"1 % fast", {kBpm * 1.01, 0.3}, true, false},
        {"3 % fast: a tempo change", {kBpm * 1.03, 0.0}, false, false},
        {"a sixteenth out: a timing jump", {kBpm, 0.25}, false, false},
    };
    for (const Case& c : cases) {
        const Mix m = transition(c.incoming);
        const GridAcross grid = readGridAcross(m.env, kU, kFrom, kTo, m.tempos);
        ASSERT_TRUE(grid.read) << c.what;
        EXPECT_EQ(gridMoved(grid, 0.3, 1.5), c.moved)
            << c.what << ": step " << grid.tempoStep << " kept " << grid.keptMatch << " moved "
            << grid.movedMatch << " by " << grid.movedBeats;
        EXPECT_EQ(gridKeptNothingAdded(grid), c.keptNothingAdded)
            << c.what << ": kept " << grid.keptMatch << " added " << grid.addedPhases;
    }
}

TEST(ClashGrid, DrumsAThirdOfABeatOffOverOneTrackAddAPhase) {
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    m.bars(kFrom, kTo, Track{kBpm, 1.0 / 3.0});
    const GridAcross grid = readGridAcross(m.env, kU, kFrom, kTo, m.tempos);
    ASSERT_TRUE(grid.read);
    EXPECT_GT(grid.keptMatch, 0.9);
    EXPECT_FALSE(gridMoved(grid, 0.3, 1.5));
    EXPECT_FALSE(gridKeptNothingAdded(grid)) << "added " << grid.addedPhases;
}

TEST(ClashGrid, NearTheAudiosEdgeTheOneSideThereIsJudges) {
    // A stretch ending 10 s before the end: 6 s after it, too little for a side; the side
    // before alone says whether the stretch adds a phase.
    const double from = kSeconds - 30.0, to = kSeconds - 10.0;
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    const GridAcross own = readGridAcross(m.env, kU, from, to, m.tempos);
    EXPECT_FALSE(own.read);
    EXPECT_TRUE(own.oneSide);
    EXPECT_FALSE(gridMoved(own, 0.3, 1.5));
    EXPECT_TRUE(gridKeptNothingAdded(own)) << "added " << own.addedPhases;
    m.bars(from, to, Track{kBpm, 1.0 / 3.0});
    const GridAcross clash = readGridAcross(m.env, kU, from, to, m.tempos);
    EXPECT_TRUE(clash.oneSide);
    EXPECT_FALSE(gridKeptNothingAdded(clash)) << "added " << clash.addedPhases;
    // A side shorter than 8 s at the start as well: nothing to judge by.
    const GridAcross neither = readGridAcross(m.env, kU, 10.0, kSeconds - 10.0, m.tempos);
    EXPECT_FALSE(neither.read);
    EXPECT_FALSE(neither.oneSide);
    EXPECT_FALSE(gridKeptNothingAdded(neither));
}

TEST(ClashGrid, UnreadWithoutATempo) {
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    EXPECT_FALSE(readGridAcross(m.env, kU, kFrom, kTo, {}).read);
    EXPECT_FALSE(readGridAcross(m.env, kU, kFrom, kTo, {0.0, 0.0, 0.0, 0.0}).read);
    const GridAcross unread;
    EXPECT_FALSE(gridMoved(unread, 0.3, 1.5));
    EXPECT_FALSE(gridKeptNothingAdded(unread));
}
