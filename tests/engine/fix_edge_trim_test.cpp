// The edge trim: which ranges are trims, the edge fade and the order of the checks.
#include "repair/edge_trim.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

using namespace quillbarrow;

namespace {

constexpr int64_t kN = 100;

// The message of the trim, or of its preview when a context is given; "accepted" otherwise.
std::string trimError(const PlanarChannels& a, int64_t from, int64_t to, int64_t fade,
                      std::optional<int64_t> context = std::nullopt) {
    PlanarChannels b = a;
    try {
        if (context)
            repair::renderTrimPreview(a, from, to, fade, *context);
        else
            repair::trimEdge(b, from, to, fade);
    } catch (const std::runtime_error& e) {
        return b == a ? e.what() : std::string("changed the audio: ") + e.what();
    }
    return "accepted";
}

} // namespace

TEST(EdgeTrim, FadesTheNewEdge) {
    const PlanarChannels a(2, std::vector<float>(kN, 0.8f));

    PlanarChannels start = a;
    repair::trimEdge(start, 0, 10, 4);
    ASSERT_EQ(start[0].size(), 90u);
    const float in[] = {0.2f, 0.4f, 0.6f, 0.8f, 0.8f};
    for (size_t k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(start[1][k], in[k]) << k;

    PlanarChannels end = a;
    repair::trimEdge(end, 90, kN, 4);
    ASSERT_EQ(end[0].size(), 90u);
    const float out[] = {0.8f, 0.8f, 0.6f, 0.4f, 0.2f};
    for (size_t k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(end[0][85 + k], out[k]) << k;

    // No fade, and a fade longer than what remains (the whole remainder is faded).
    PlanarChannels plain = a;
    repair::trimEdge(plain, 0, 10, 0);
    EXPECT_EQ(plain, PlanarChannels(2, std::vector<float>(90, 0.8f)));
    PlanarChannels whole = a;
    repair::trimEdge(whole, 0, 96, 1000);
    const float all[] = {0.2f, 0.4f, 0.6f, 0.8f};
    for (size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(whole[0][k], all[k]) << k;
}

TEST(EdgeTrim, ChecksComeInTheirOrder) {
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 19);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::string notEdge = "A trim removes the start or the end of the mix.";
    struct Case {
        int64_t from, to, fade;
        std::optional<int64_t> context;
        std::string message;
    };
    const Case cases[] = {
        {10, 90, 0, {}, notEdge},     // the middle
        {10, 10, 0, {}, notEdge},     // empty
        {20, 10, 0, {}, notEdge},     // reversed
        {-1, 10, 0, {}, notEdge},     // negative
        {90, kN + 1, 0, {}, notEdge}, // past the end
        {0, 10, -1, {}, notEdge},     // negative fade
        {0, kMax, 0, {}, notEdge},    // far past the end
        {-kMax, kN, 0, {}, notEdge},  // far before the start
        {0, kN, 0, {}, "The trim would leave nothing."},
        {0, 10, 0, 0, "Invalid trim range."},
        {90, kN, kMax, -kMax, "Invalid trim range."},
        {10, 90, 0, 0, notEdge}, // the range is reported before the context
        {0, kN, 0, 0, "The trim would leave nothing."},
        {0, 10, kMax, kMax, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        EXPECT_EQ(trimError(a, c.from, c.to, c.fade, c.context), c.message);
    }
    EXPECT_EQ(trimError(PlanarChannels{}, 0, 1, 0), "No audio loaded.");
}
