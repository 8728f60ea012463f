// The thread helpers of the tools: channels and slices spread over threads.
#include "tools/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace quillbarrow::tools;

TEST(ToolThreads, ChannelsAndSlicesCoverEverythingOnce) {
    // The counters are atomic because the callbacks may run at once on several threads; a plain
    // int could lose an increment and hide a double visit.
    std::vector<std::atomic<int>> seen(5);
    forEachChannel(5, 1 << 20, [&](size_t c) { ++seen[c]; });
    for (auto& s : seen) EXPECT_EQ(s, 1);
    std::vector<std::atomic<int>> frames(1000003);
    // Slices are half-open and start at 3, so frames 0 to 2 must stay at zero.
    forEachSlice(3, frames.size(), [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) ++frames[i];
    });
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], i < 3 ? 0 : 1) << i;
}

TEST(ToolThreads, WorkerExceptionReachesTheCaller) {
    EXPECT_THROW(forEachChannel(4, 1 << 20,
                                [](size_t c) {
                                    // An exception that leaves a std::thread's function ends the
                                    // process, so the helper has to carry it over.
                                    if (c == 3) throw std::runtime_error("boom");
                                }),
                 std::runtime_error);
}
