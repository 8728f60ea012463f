// Where the joins of a re-recorded transition lie: inside the stretch where recording and mix
// hold the same music, on a beat of the recording when one is known.
#include "repair/join_placement.h"

#include "support/club_rerecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quillbarrow;
using namespace quillbarrow::repair;

namespace {

MatchEnd joinAt(double clip, double mix, double speed) {
    MatchEnd e;
    e.clipTime = clip;
    e.mixTime = mix;
    e.speed = speed;
    e.score = 0.9;
    e.clipWindowStart = clip - 5.0;
    e.clipWindowEnd = clip + 5.0;
    e.mixWindowStart = mix - 5.0 * speed;
    e.mixWindowEnd = mix + 5.0 * speed;
    return e;
}

} // namespace

// The move on its own: a start join may not lie later than the stretch's end less the inset, an
// end join not earlier than its start plus the inset; the beat nearest the join on the right side
// of that bound wins, the bound itself without beats; recording and mix move together along the
// join's speed, and nothing moves when the join is inside, inferred, or the stretch too short.
TEST(JoinPlacement, AJoinBeyondTheStretchMovesToTheNearestBeatInsideIt) {
    struct Case {
        const char* name;
        bool isStart;
        double clip;
        AgreeingStretch stretch;
        BeatLine beats;
        bool inferred;
        bool moves;
        double clipAfter;
    };
    const Case cases[] = {
        {"start inside", true, 8.0, {0.0, 10.0, true}, {0.25, 0.5}, false, false, 8.0},
        {"start at the bound", true, 9.0, {0.0, 10.0, true}, {0.25, 0.5}, false, false, 9.0},
        {"start beyond, on beats", true, 14.0, {0.0, 10.0, true}, {0.1, 0.5}, false, true, 8.6},
        {"start beyond, no beats", true, 14.0, {0.0, 10.0, true}, {}, false, true, 9.0},
        {"start beyond, beat before the stretch",
         true,
         14.0,
         {8.9, 10.0, true},
         {0.1, 2.0},
         false,
         true,
         9.0},
        {"start, stretch too short", true, 14.0, {9.5, 10.0, true}, {0.1, 0.5}, false, false, 14.0},
        {"start, no stretch", true, 14.0, {}, {0.1, 0.5}, false, false, 14.0},
        {"start, inferred", true, 14.0, {0.0, 10.0, true}, {0.1, 0.5}, true, false, 14.0},
        {"end inside", false, 30.0, {20.0, 40.0, true}, {0.1, 0.5}, false, false, 30.0},
        {"end before, on beats", false, 15.0, {20.0, 40.0, true}, {0.1, 0.5}, false, true, 21.1},
        {"end before, no beats", false, 15.0, {20.0, 40.0, true}, {}, false, true, 21.0},
        {"end, stretch too short", false, 15.0, {20.0, 20.5, true}, {}, false, false, 15.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double speed = 1.02, mix = 100.0;
        MatchEnd join = joinAt(c.clip, mix, speed);
        join.inferred = c.inferred;
        const MatchEnd before = join;
        EXPECT_EQ(placeJoinInStretch(join, c.isStart, c.stretch, c.beats, 1.0), c.moves);
        EXPECT_NEAR(join.clipTime, c.clipAfter, 1e-9);
        EXPECT_NEAR(join.mixTime, mix + (c.clipAfter - c.clip) * speed, 1e-9);
        // The anchor's windows stay the evidence the join was found on.
        EXPECT_EQ(join.clipWindowStart, before.clipWindowStart);
        EXPECT_EQ(join.mixWindowEnd, before.mixWindowEnd);
    }
}

// A generated club mix re-recorded with DJ blends of 8 to 24 s, the incoming track cued away
// from where the mix has it. A join placed seconds into the recording's blend (as the centre of
// an anchor that reaches into it) is moved out of it along its alignment, to a place where the
// recording still plays one track alone; a join already well clear of the blend stays.
TEST(JoinPlacement, AJoinInsideTheRecordingsBlendIsMovedOutOfIt) {
    struct Case {
        double bpm, fadeSeconds, intoBlend;
        int cueBeats;
    };
    const Case cases[] = {{128.0, 8.0, 3.0, 4}, {174.0, 16.0, 5.0, -8}, {122.0, 24.0, 4.0, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.fadeSeconds << " s blend");
        const testaudio::ClubMix m = testaudio::clubMix(c.bpm, 2, 40, 8, 3, 11025.0);
        const PlanarChannels mix{testaudio::renderClubMix(m)};
        const auto rate = static_cast<uint32_t>(m.rate);
        testaudio::Rerecording r;
        r.from = m.fadeFrom(0) - 12.0;
        r.fadeFrom = m.fadeFrom(0) + 2.0;
        r.fadeSeconds = c.fadeSeconds;
        r.seconds = 12.0 + 2.0 + c.fadeSeconds + 12.0;
        r.cueBeats = c.cueBeats;
        const testaudio::RenderedRecording rec = testaudio::renderRerecording(m, r);
        const PlanarChannels recording{rec.audio};
        // Recording times where the recording's blend is heard to begin and end: the incoming
        // track sounds from its first sample, the outgoing one stops at its last (where the mix's
        // transition ends) even when the recording's crossfade runs on.
        const double heardFrom =
            std::max(rec.fadeFrom, m.fadeFrom(0) - c.cueBeats * m.beatSeconds());
        const double heardTo = std::min(rec.fadeTo, m.fadeFrom(0) + m.fadeSeconds);
        const double blendFrom = (heardFrom - rec.outOrigin) / rec.speed;
        const double blendTo = (heardTo - rec.outOrigin) / rec.speed;

        MatchEnd start = joinAt(blendFrom + c.intoBlend, 0.0, 1.0);
        start.mixTime = rec.outOrigin + start.clipTime;
        EXPECT_TRUE(placeJoinWhereMusicAgrees(start, true, mix, recording, rate));
        EXPECT_LE(start.clipTime, blendFrom);
        EXPECT_GT(start.clipTime, blendFrom - 4.0);
        EXPECT_NEAR(start.mixTime, rec.outOrigin + start.clipTime, 1e-9);

        MatchEnd end = joinAt(blendTo - c.intoBlend, 0.0, 1.0);
        end.mixTime = rec.inOrigin + end.clipTime;
        EXPECT_TRUE(placeJoinWhereMusicAgrees(end, false, mix, recording, rate));
        EXPECT_GE(end.clipTime, blendTo);
        EXPECT_LT(end.clipTime, blendTo + 4.0);
        EXPECT_NEAR(end.mixTime, rec.inOrigin + end.clipTime, 1e-9);

        MatchEnd clear = joinAt(5.5, rec.outOrigin + 5.5, 1.0);
        EXPECT_FALSE(placeJoinWhereMusicAgrees(clear, true, mix, recording, rate));
        EXPECT_EQ(clear.clipTime, 5.5);
    }
}
