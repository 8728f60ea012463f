// Brief mutes to digital zero count each other as the signal stuttering when they come close
// together; falls that keep some sound, long falls and mutes far apart do not.
#include "scan/dropout/dropout_stutter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

TEST(DropoutStutter, BriefZeroMutesWithinReachCountEachOther) {
    std::vector<float> level(1000, -20.0f);
    const auto fall = [&](FrameSpan s, float db) {
        for (size_t f = s.start; f < s.end; ++f) level[f] = db;
        return s;
    };
    // Frames: three 6-frame mutes 30 apart, a fall that keeps sound among them, a long mute, a
    // mute far from all of them, and a quiet stretch of the music with a mute inside it 40
    // frames before another mute.
    std::vector<FrameSpan> spans = {fall({100, 106}, -120.0f), fall({115, 121}, -60.0f),
                                    fall({130, 136}, -120.0f), fall({160, 166}, -120.0f),
                                    fall({180, 230}, -120.0f), fall({600, 606}, -120.0f),
                                    fall({700, 740}, -50.0f),  fall({780, 786}, -120.0f)};
    fall({720, 726}, -120.0f);
    const std::vector<size_t> expected = {2, 0, 2, 2, 0, 0, 1, 1};
    EXPECT_EQ(zeroMutesAround(level, spans, 25, 100), expected);
    // Nearer reach: only the neighbours 30 frames away count.
    const std::vector<size_t> near = {1, 0, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(zeroMutesAround(level, spans, 25, 30), near);
    // Spans beyond the level, or empty, count nothing and break nothing.
    const std::vector<FrameSpan> odd = {{990, 1010}, {5, 5}, {100, 106}};
    EXPECT_EQ(zeroMutesAround(level, odd, 25, 100), (std::vector<size_t>{0, 0, 0}));
    EXPECT_TRUE(zeroMutesAround(level, {}, 25, 100).empty());
}

TEST(DropoutStutter, MutesInRestsComeBackOnlyBesideAMuteTheMusicDoesNotMake) {
    std::vector<float> level(1000, -20.0f);
    const auto set = [&](size_t from, size_t to, float db) {
        for (size_t f = from; f < to; ++f) level[f] = db;
    };
    // Rests of the music (quiet, -50 dB) holding: a 6-frame mute 30 frames after a judged mute,
    // a 2-frame and a 40-frame stretch at digital zero beside it, and far away a mute alone.
    set(100, 106, -120.0f); // the judged mute
    set(120, 180, -50.0f);
    set(130, 136, -120.0f);
    set(140, 142, -120.0f);
    set(150, 190, -120.0f);
    set(600, 660, -50.0f);
    set(620, 626, -120.0f);
    const std::vector<FrameSpan> rests = {{120, 190}, {600, 660}};
    const std::vector<FrameSpan> judged = {{98, 108}};
    const auto back = mutesBesideMutes(level, rests, judged, 4, 25, 100);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].start, 130u);
    EXPECT_EQ(back[0].end, 136u);
    // A judged fall that keeps sound is no mute to stand beside; nor is a reach too short.
    EXPECT_TRUE(mutesBesideMutes(level, rests, {{300, 310}}, 4, 25, 100).empty());
    EXPECT_TRUE(mutesBesideMutes(level, rests, judged, 4, 25, 20).empty());
    // Spans beyond the level or empty break nothing.
    EXPECT_TRUE(mutesBesideMutes(level, {{990, 1010}}, judged, 4, 25, 1000).empty());
    EXPECT_TRUE(mutesBesideMutes(level, rests, {}, 4, 25, 100).empty());
}
