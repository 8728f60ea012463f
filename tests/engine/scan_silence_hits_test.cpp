// A quiet stretch that stabs hit out of is music faded down; digital zero, a steady floor and a
// tail dying away hold no hit.
#include "scan/silence/silence_hits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

TEST(SilenceHits, HitsRiseOutOfTheQuietAtOnce) {
    constexpr size_t kFrames = 80;
    // A stab every 20 frames at -50 dB dying 2 dB a frame into digital zero.
    std::vector<float> stabs(kFrames);
    for (size_t i = 0; i < kFrames; ++i)
        stabs[i] = i % 20 < 10 ? -50.0f - 2.0f * static_cast<float>(i % 20) : -120.0f;
    // Stabs over a riser's noise whose attack lands late in a frame: 7 dB up in that frame and
    // 6 dB more in the next.
    std::vector<float> splitStabs(kFrames, -62.0f);
    for (size_t i = 20; i < kFrames; i += 30) {
        splitStabs[i] = -55.0f;
        std::fill(splitStabs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  splitStabs.begin() + static_cast<std::ptrdiff_t>(i) + 12, -49.0f);
    }
    // A riser's noise swelling 4 dB a frame.
    std::vector<float> swell(kFrames);
    for (size_t i = 0; i < kFrames; ++i) swell[i] = -100.0f + 4.0f * static_cast<float>(i % 12);
    // A quiet pad lost to digital zero and coming back over two frames.
    std::vector<float> padBackSlowly(kFrames, -52.0f);
    std::fill(padBackSlowly.begin() + 10, padBackSlowly.begin() + 70, -120.0f);
    padBackSlowly[70] = -60.0f;
    // A chain's floor moving a dB or two from frame to frame.
    std::vector<float> floor(kFrames);
    for (size_t i = 0; i < kFrames; ++i) floor[i] = -70.0f + (i % 3 == 0 ? 1.5f : 0.0f);
    // A tail dying away.
    std::vector<float> tail(kFrames);
    for (size_t i = 0; i < kFrames; ++i) tail[i] = -46.0f - 0.8f * static_cast<float>(i);
    // Dither rising out of digital zero, far under any music.
    std::vector<float> dither(kFrames, -120.0f);
    for (size_t i = 0; i < kFrames; i += 10) dither[i] = -95.0f;
    // A quiet pad lost to digital zero for a second, then back.
    std::vector<float> padBack(kFrames, -52.0f);
    std::fill(padBack.begin() + 10, padBack.begin() + 70, -120.0f);
    // A single hit in the stretch's first frame belongs to the music before it.
    std::vector<float> edgeHit(kFrames, -120.0f);
    edgeHit[1] = -50.0f;
    struct Case {
        const char* what;
        const std::vector<float>& level;
        bool hits;
    };
    const Case cases[] = {{"stabs", stabs, true},
                          {"stabs whose attack spans two frames", splitStabs, true},
                          {"a swell", swell, false},
                          {"a pad back over two frames after a loss", padBackSlowly, false},
                          {"floor", floor, false},
                          {"tail", tail, false},
                          {"dither", dither, false},
                          {"a pad back after a loss", padBack, false},
                          {"digital zero", std::vector<float>(kFrames, -120.0f), false},
                          {"a hit at the edge", edgeHit, false}};
    for (const Case& c : cases) EXPECT_EQ(quietHoldsHits(c.level, 0, kFrames), c.hits) << c.what;
}

TEST(SilenceHits, StretchesTooShortOrOutsideHoldNone) {
    std::vector<float> level(20, -120.0f);
    level[10] = -50.0f;
    EXPECT_TRUE(quietHoldsHits(level, 0, 20));
    EXPECT_FALSE(quietHoldsHits(level, 8, 13));
    EXPECT_FALSE(quietHoldsHits(level, 12, 4));
    EXPECT_FALSE(quietHoldsHits({}, 0, 10));
    // An end past the curve reads up to its last frame.
    EXPECT_TRUE(quietHoldsHits(level, 0, 400));
}
