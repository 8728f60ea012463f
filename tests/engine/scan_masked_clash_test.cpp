// Another track's drums laid over a track, louder than its own: their long low notes sound
// through the track's kicks, whose onsets then barely rise, so while they play the onsets show
// the other deck's phase alone and no window holds two phases. The beat grid moves to that phase
// and comes back when the drums fade out: the timing stage reads the stretch as one clash, and
// neither edge as a timing jump.
#include "scan/timing/timing_detectors.h"
#include "support/clash_music.h"

#include <gtest/gtest.h>

using namespace quillbarrow;
using namespace quillbarrow::scan;
using testaudio::ClubStyle;

TEST(MaskedBeatClashes, ALouderDecksDrumsWinningTheGridAreOneClash) {
    constexpr double kBpm = 126.0, kFrom = 44.0, kTo = 64.0, kFade = 4.0;
    struct Case {
        ClubStyle style;
        double level; // the other deck's drums against the track
    };
    const Case cases[] = {{ClubStyle::House, 1.5},
                          {ClubStyle::House, 2.5},
                          {ClubStyle::Techno, 1.5},
                          {ClubStyle::Techno, 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        SCOPED_TRACE(c.level);
        testaudio::ClubClash clash =
            testaudio::sameStyleClash(c.style, kBpm, 110.0, kBpm, 0.25 + 0.7 * 60.0 / kBpm);
        clash.from = kFrom, clash.to = kTo, clash.fade = kFade;
        clash.otherDrumsOnly = true;
        clash.level = c.level;
        const auto mono = testaudio::clubClash(clash);
        const std::vector<double> tempos(4, kBpm);

        std::vector<PassingPhase> passing;
        Findings jumps;
        findTimingJumps({mono}, kAnalysisRate, tempos, Options{}, jumps, 1, &passing);
        EXPECT_TRUE(jumps.empty());
        EXPECT_FALSE(passing.empty());

        Findings found;
        runTimingDetector({mono}, kAnalysisRate, tempos, Options{}, nullptr, found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, kBeatClash);
        EXPECT_NEAR(found[0].start, kFrom, kFade);
        EXPECT_NEAR(found[0].end, kTo, kFade);
    }
}

// The stretches handed over join the clashes the windows read into one finding per clash.
TEST(MaskedBeatClashes, PassingStretchesJoinTheWindowsClashes) {
    const testaudio::ClubClash clash = [] {
        testaudio::ClubClash c =
            testaudio::sameStyleClash(ClubStyle::House, 124.0, 100.0, 124.0, 0.25 + 30.0 / 124.0);
        c.from = 32.0, c.to = 56.0, c.fade = 4.0;
        return c;
    }();
    const auto mono = testaudio::clubClash(clash);
    const std::vector<double> tempos(4, 124.0);
    Findings windows;
    findBeatClashes({mono}, kAnalysisRate, tempos, Options{}, windows);
    ASSERT_EQ(windows.size(), 1u);

    Findings joined;
    findBeatClashes({mono}, kAnalysisRate, tempos, Options{}, joined,
                    {{windows[0].start + 4.0, windows[0].end + 8.0}, {80.0, 92.0}});
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_DOUBLE_EQ(joined[0].start, windows[0].start);
    EXPECT_DOUBLE_EQ(joined[0].end, windows[0].end + 8.0);
    EXPECT_DOUBLE_EQ(joined[1].start, 80.0);
    EXPECT_DOUBLE_EQ(joined[1].confidence, 0.75); // 12 s, as a run of three windows
}
