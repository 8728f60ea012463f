// The thread helpers of the tools: channel split, slices and the block pipeline.
#include "tools/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace quillbarrow::tools;

TEST(ToolThreads, PipelineKeepsBlockOrderAndWindow) {
    constexpr uint64_t kBlocks = 200;
    for (size_t stages : {1, 2, 3, 4}) {
        for (uint64_t window : {0, 1, 3}) {
            std::vector<std::vector<std::atomic<bool>>> done(stages);
            for (auto& d : done) d = std::vector<std::atomic<bool>>(kBlocks);
            std::atomic<int> violations{0};
            runPipeline(stages, kBlocks, window, [&](size_t s, uint64_t k) {
                if (s > 0 && !done[s - 1][k]) ++violations; // input not ready
                if (k > 0 && !done[s][k - 1]) ++violations; // out of order
                if (window > 0 && s + 1 < stages && k >= window && !done[s + 1][k - window])
                    ++violations; // ran too far ahead of the next stage
                done[s][k] = true;
            });
            EXPECT_EQ(violations, 0) << stages << " stages, window " << window;
            for (auto& d : done)
                for (auto& b : d) EXPECT_TRUE(b);
        }
    }
}

TEST(ToolThreads, ChannelsAndSlicesCoverEverythingOnce) {
    std::vector<std::atomic<int>> seen(5);
    forEachChannel(5, 1 << 20, [&](size_t c) { ++seen[c]; });
    for (auto& s : seen) EXPECT_EQ(s, 1);
    std::vector<std::atomic<int>> frames(1000003);
    forEachSlice(3, frames.size(), [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) ++frames[i];
    });
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], i < 3 ? 0 : 1) << i;
}

TEST(ToolThreads, WorkerExceptionReachesTheCaller) {
    EXPECT_THROW(forEachChannel(4, 1 << 20,
                                [](size_t c) {
                                    if (c == 3) throw std::runtime_error("boom");
                                }),
                 std::runtime_error);
}
