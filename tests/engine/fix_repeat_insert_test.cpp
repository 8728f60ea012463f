// The repeat insert: what is inserted, where the two fades lie and the range checks.
#include "repair/repeat_insert.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

using namespace quillbarrow;
using repair::insertRepeat;

namespace {

constexpr int64_t kN = 1000;

PlanarChannels inserted(PlanarChannels a, int64_t at, int64_t source, int64_t frames,
                        int64_t fade) {
    insertRepeat(a, at, source, frames, fade);
    return a;
}

// A[0, at), A[source, source + frames), A[at, N): the insert without any fade.
PlanarChannels plainInsert(const PlanarChannels& a, int64_t at, int64_t source, int64_t frames) {
    PlanarChannels r(a.size());
    for (size_t c = 0; c < a.size(); ++c) {
        r[c].assign(a[c].begin(), a[c].begin() + at);
        r[c].insert(r[c].end(), a[c].begin() + source, a[c].begin() + source + frames);
        r[c].insert(r[c].end(), a[c].begin() + at, a[c].end());
    }
    return r;
}

} // namespace

TEST(RepeatInsert, FadeLengthFollowsTheAudioAroundBothJoins) {
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 11);
    struct Case {
        int64_t at, source, frames, fade, effective;
    };
    const Case cases[] = {
        {500, 200, 100, 0, 0},   // no fade asked
        {0, 200, 100, 40, 0},    // at the very start
        {kN, 200, 100, 40, 0},   // at the very end
        {500, 0, 100, 40, 0},    // source from frame 0
        {500, 900, 100, 40, 0},  // source ending at the last frame
        {500, 200, 100, 40, 40}, // room everywhere
        {10, 200, 100, 40, 20},  // twice the audio before `at`
        {500, 15, 100, 40, 30},  // twice the audio before the source
        {500, 200, 8, 40, 16},   // twice the copy
        {500, 450, 100, 40, 40}, // a source overlapping `at`
        {300, 600, 100, 40, 40}, // a source after `at`
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " source " << c.source);
        EXPECT_EQ(repair::checkInsertRange(a, c.at, c.source, c.frames, c.fade), c.effective);
        const PlanarChannels r = inserted(a, c.at, c.source, c.frames, c.fade);
        ASSERT_EQ(static_cast<int64_t>(r[0].size()), kN + c.frames);
        // Channels with spare room take the in-place path and must agree.
        PlanarChannels roomy = a;
        for (auto& ch : roomy) ch.reserve(2 * kN);
        insertRepeat(roomy, c.at, c.source, c.frames, c.fade);
        EXPECT_EQ(roomy, r);
        if (c.effective == 0)
            EXPECT_EQ(r, plainInsert(a, c.at, c.source, c.frames));
        else
            EXPECT_EQ(r, inserted(a, c.at, c.source, c.frames, c.effective));
    }
}

TEST(RepeatInsert, OverlappingFadesKeepTheFadeIntoTheCopy) {
    // 100 frames inserted with a 150-frame fade (h = 75): the fade into the copy covers result
    // frames at − 75 … at + 74, the fade out of it at + 75 … at + 174 with weights 50/149 … 1.
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 13);
    const int64_t at = 500, src = 200, frames = 100;
    const PlanarChannels r = inserted(a, at, src, frames, 150);
    const PlanarChannels plain = plainInsert(a, at, src, frames);
    auto mix = [](float out, float in, double w) {
        return static_cast<float>(out * (1.0 - w) + w * in);
    };
    for (size_t c = 0; c < 2; ++c) {
        for (int64_t j = 0; j < 150; ++j)
            EXPECT_EQ(r[c][at - 75 + j], mix(a[c][at - 75 + j], a[c][src - 75 + j], j / 149.0));
        for (int64_t m = 50; m < 150; ++m)
            EXPECT_EQ(r[c][at + 25 + m], mix(a[c][src + 25 + m], a[c][at - 75 + m], m / 149.0));
        EXPECT_EQ(r[c][at - 76], a[c][at - 76]);
        EXPECT_EQ(r[c][at + 175], plain[c][at + 175]);
    }
}

TEST(RepeatInsert, RefusesBadRangesAndLeavesTheAudioAlone) {
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 17);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t at, source, frames, fade;
    };
    const Case cases[] = {
        {500, 200, 0, 0},     {-1, 200, 100, 0},  {kN + 1, 200, 100, 0},
        {500, -1, 100, 0},    {500, 950, 100, 0}, {500, 200, 100, -1},
        {500, kMax, kMax, 0}, {500, 1, kMax, 0},  {kMax, 0, 1, 0},
    };
    for (const auto& c : cases) {
        PlanarChannels b = a;
        try {
            insertRepeat(b, c.at, c.source, c.frames, c.fade);
            ADD_FAILURE() << "accepted at " << c.at;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid insert range.");
        }
        EXPECT_EQ(b, a);
    }
    PlanarChannels none;
    EXPECT_THROW(insertRepeat(none, 0, 0, 1, 0), std::runtime_error);
    EXPECT_THROW(repair::renderInsertPreview(a, 500, 200, 100, 10, 0), std::runtime_error);
}
