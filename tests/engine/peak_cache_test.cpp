#include "model/peak_cache.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillbarrow;
using namespace quillbarrow::waveform;

using testaudio::makeGraph;

namespace {

// rising ramp plus a little noise, so every range has its own extremes at its ends.
PlanarChannels ramp(size_t frames) {
    auto ch = testaudio::noise(0.001, frames, 2, 5);
    for (auto& c : ch)
        for (size_t i = 0; i < frames; ++i) c[i] += -0.9f + 1.8f * float(i) / float(frames);
    return ch;
}

} // namespace

TEST(PeakCache, LevelShapes) {
    struct Case {
        size_t frames;
        std::vector<size_t> buckets;
    } cases[] = {{2646000, {10336, 2584, 646, 162}}, {65536, {256}}, {65537, {257, 65}}, {1, {1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        PeakCache cache;
        cache.rebuild(makeGraph(testaudio::silence(c.frames, 1)));
        EXPECT_EQ(cache.totalFrames(), c.frames);
        ASSERT_EQ(cache.levels().size(), c.buckets.size());
        for (size_t k = 0; k < c.buckets.size(); ++k) {
            EXPECT_EQ(cache.levels()[k].buckets.size(), c.buckets[k]);
            EXPECT_EQ(cache.levels()[k].framesPerBucket, 256u << (2 * k));
        }
    }
}

TEST(PeakCache, EmptyAudioLeavesTheCacheEmpty) {
    PeakCache cache;
    cache.rebuild(makeGraph(testaudio::silence(70000)));
    cache.rebuild(makeGraph(PlanarChannels(2)));
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(cache.totalFrames(), 0u);
    EXPECT_TRUE(cache.query(0, 100000, 10).empty());
}

// The finest level is the direct computation in 256-frame buckets, whichever thread took which
// part (this audio spans several of the rebuild's tasks), and each coarser level merges four.
TEST(PeakCache, LevelsMatchTheDirectComputation) {
    constexpr size_t frames = 256 * 40000;
    const auto g = makeGraph(testaudio::noise(0.7, frames, 2, 9));
    PeakCache cache;
    cache.rebuild(g);
    const auto& finest = cache.levels()[0].buckets;
    const auto direct = computeRangeWithBands(g, 0, frames, 40000);
    ASSERT_EQ(finest.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i) {
        ASSERT_EQ(finest[i].min, direct[i].min) << i;
        ASSERT_EQ(finest[i].max, direct[i].max) << i;
        ASSERT_EQ(finest[i].low, direct[i].low) << i;
        ASSERT_EQ(finest[i].mid, direct[i].mid) << i;
        ASSERT_EQ(finest[i].high, direct[i].high) << i;
    }
    const auto& next = cache.levels()[1].buckets;
    for (size_t i : {size_t(0), size_t(1234), next.size() - 1}) {
        float mn = finest[4 * i].min, mx = finest[4 * i].max;
        double high = 0.0;
        for (size_t j = 4 * i; j < 4 * i + 4; ++j) {
            mn = std::min(mn, finest[j].min);
            mx = std::max(mx, finest[j].max);
            high += finest[j].high;
        }
        EXPECT_EQ(next[i].min, mn);
        EXPECT_EQ(next[i].max, mx);
        EXPECT_EQ(next[i].high, float(high / 4.0));
    }
}

TEST(PeakCache, QueryPicksTheCoarsestLevelNotCoarserThanTheRequest) {
    constexpr size_t frames = 2000000;
    const auto g = makeGraph(ramp(frames));
    PeakCache cache;
    cache.rebuild(g);

    EXPECT_TRUE(cache.query(0, 200000, 1000).empty()); // 200 frames per bucket: finer than 256
    EXPECT_TRUE(cache.query(frames, frames + 5000, 1).empty());
    EXPECT_TRUE(cache.query(100, 100, 1).empty());
    EXPECT_TRUE(cache.query(0, frames, 0).empty());

    // 2000 frames per bucket come from the 1024-frame level: bucket i merges level buckets
    // trunc(2000·i ÷ 1024) … ceil(2000·(i+1) ÷ 1024) − 1, so on a rising ramp its extremes are
    // those of exactly those frames.
    const auto got = cache.query(0, frames, 1000);
    ASSERT_EQ(got.size(), 1000u);
    for (size_t i : {0, 1, 2, 500, 999}) {
        SCOPED_TRACE(i);
        const uint64_t first = 2000 * i / 1024 * 1024;
        const uint64_t last = std::min<uint64_t>(frames, (2000 * (i + 1) + 1023) / 1024 * 1024);
        const auto want = computeRange(g, first, last, 1);
        EXPECT_EQ(got[i].min, want[0].min);
        EXPECT_EQ(got[i].max, want[0].max);
    }

    // A `to` past the end answers over the frames that exist.
    const auto beyond = cache.query(1000000, 5000000, 100);
    const auto inside = cache.query(1000000, frames, 100);
    ASSERT_EQ(beyond.size(), 100u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(beyond[i].max, inside[i].max);

    // Coarser than the coarsest level: one bucket merges the whole audio.
    const auto whole = cache.query(0, frames, 1);
    const auto direct = computeRange(g, 0, frames, 1);
    EXPECT_EQ(whole[0].min, direct[0].min);
    EXPECT_EQ(whole[0].max, direct[0].max);
}

TEST(PeakCache, RebuildFollowsACut) {
    constexpr size_t frames = 1 << 20;
    auto g = makeGraph(ramp(frames));
    PeakCache cache;
    cache.rebuild(g);
    ASSERT_TRUE(g.cutRange(0, frames / 2));
    cache.rebuild(g);
    EXPECT_EQ(cache.totalFrames(), frames / 2);
    EXPECT_TRUE(cache.query(frames / 2, frames, 10).empty()); // the old second half is gone
    const auto got = cache.query(0, frames / 2, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GT(got[0].min, -0.01f); // the ramp's lower half was cut
    EXPECT_NEAR(got[1].max, 0.9f, 0.01f);
}

// A copy kept beside a checkpoint shares the pyramid until the cache rebuilds, and then still
// answers for the audio it was taken from.
TEST(PeakCache, CopySharesThePyramidAndKeepsItThroughARebuild) {
    constexpr size_t frames = 1 << 20;
    auto g = makeGraph(ramp(frames));
    PeakCache cache;
    cache.rebuild(g);
    const PeakCache kept = cache;
    EXPECT_EQ(kept.levels().front().buckets.data(), cache.levels().front().buckets.data());
    const auto before = cache.query(0, frames, 4);

    ASSERT_TRUE(g.cutRange(0, frames / 2));
    cache.rebuild(g);
    EXPECT_EQ(cache.totalFrames(), frames / 2);
    EXPECT_EQ(kept.totalFrames(), frames);
    const auto after = kept.query(0, frames, 4);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].min, before[i].min);
        EXPECT_EQ(after[i].max, before[i].max);
    }
    cache.clear();
    EXPECT_TRUE(cache.empty());
    EXPECT_TRUE(cache.levels().empty());
    EXPECT_FALSE(kept.empty());
}
