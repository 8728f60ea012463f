// Every fix preview is, sample for sample, the stretch of the edited audio around its join:
// one table of cut, insert and trim requests (edges, odd and even fades, overlapping fades,
// huge contexts) plus a few hundred seeded random ones.
#include "repair/crossfade_cut.h"
#include "repair/edge_trim.h"
#include "repair/repeat_insert.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr int64_t kN = 300;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The values must stay 0, 1 and 2 without gaps, because randomRequests casts a remainder of 3 to
// this type.
enum class Kind { Cut, Insert, Trim };

// Table rows fill the fields by position, so a cut or trim must still give c, as an unused 0,
// before its fade.
struct Request {
    Kind kind;
    int64_t a, b, c, fade, context; // cut/trim: from, to, –; insert: at, source, frames
};

// Where the preview window starts and ends in the result, saturating like the engine must.
std::pair<int64_t, int64_t> window(const Request& q, int64_t resultLength) {
    using Wide = __int128;
    // Adding a context of kMax to a position overflows int64_t, so the sum is made in 128 bits and
    // limited to the result's length before it is narrowed. The starts need no such care: a
    // position of at least 0 less kMax still fits.
    auto clampEnd = [&](Wide end) {
        return static_cast<int64_t>(std::min<Wide>(end, resultLength));
    };
    switch (q.kind) {
    case Kind::Cut:
        // The join lies at q.a in the result. A cut at 100 with context 30 covers 70 to 130.
        return {std::max<int64_t>(0, q.a - q.context), clampEnd(Wide(q.a) + q.context)};
    case Kind::Insert:
        // The inserted frames lie between the two contexts: 20 frames at 150 with context 25 give
        // 125 to 195.
        return {std::max<int64_t>(0, q.a - q.context), clampEnd(Wide(q.a) + q.c + q.context)};
    case Kind::Trim: {
        // Limiting the count first keeps the end trim's start from going below 0. Trimming 250 to
        // 300 with context 20 leaves 250 frames and shows 230 to 250.
        const int64_t count = std::min(q.context, resultLength);
        return q.a == 0 ? std::pair<int64_t, int64_t>{0, count}
                        : std::pair<int64_t, int64_t>{resultLength - count, resultLength};
    }
    }
    return {0, 0};
}

// The edit works on a copy and the preview on the untouched audio, so the two results come from
// separate calls with the same arguments.
void checkPreviewMatchesEdit(const PlanarChannels& audio, const Request& q) {
    PlanarChannels edited = audio;
    PlanarChannels preview;
    switch (q.kind) {
    case Kind::Cut:
        repair::cutWithCrossfade(edited, q.a, q.b, q.fade);
        preview = repair::renderCutPreview(audio, q.a, q.b, q.fade, q.context);
        break;
    case Kind::Insert:
        repair::insertRepeat(edited, q.a, q.b, q.c, q.fade);
        preview = repair::renderInsertPreview(audio, q.a, q.b, q.c, q.fade, q.context);
        break;
    case Kind::Trim:
        repair::trimEdge(edited, q.a, q.b, q.fade);
        preview = repair::renderTrimPreview(audio, q.a, q.b, q.fade, q.context);
        break;
    }
    const auto [start, end] = window(q, static_cast<int64_t>(edited[0].size()));
    ASSERT_EQ(preview.size(), audio.size());
    for (size_t ch = 0; ch < audio.size(); ++ch) {
        // The window may be empty: cutting 0 to kN leaves no frames, and the preview must then
        // hold the same number of channels, each empty. Comparing whole vectors checks the length
        // as well as the samples.
        const std::vector<float> expected(edited[ch].begin() + start, edited[ch].begin() + end);
        ASSERT_EQ(preview[ch], expected) << "channel " << ch << " window " << start << ".." << end;
    }
}

// Fades shrink to twice the shortest stretch around a cut: 50 becomes 6 for 100 to 103, 8 for a
// cut at 4, and 6 when 3 frames follow.
std::vector<Request> tableOfRequests() {
    return {
        // Cuts: no fade, odd and even fades, fades clipped by either side, both edges.
        {Kind::Cut, 100, 200, 0, 0, 30},
        {Kind::Cut, 100, 200, 0, 5, 30},
        {Kind::Cut, 100, 200, 0, 8, 1},
        {Kind::Cut, 100, 103, 0, 50, 40},
        {Kind::Cut, 4, 150, 0, 50, 40},
        {Kind::Cut, 100, 297, 0, 50, 500},
        {Kind::Cut, 0, 150, 0, 50, 10},
        {Kind::Cut, 150, kN, 0, 50, 10},
        {Kind::Cut, 0, kN, 0, 50, 10},
        {Kind::Cut, 100, 200, 0, 1, kMax},
        {Kind::Cut, 1, 2, 0, kMax, kMax},
        // Inserts: overlapping fades, sources before, across and after `at`, both edges.
        {Kind::Insert, 150, 40, 20, 60, 25},
        {Kind::Insert, 150, 40, 100, 150, 25},
        {Kind::Insert, 150, 140, 50, 31, 10},
        {Kind::Insert, 100, 180, 30, 16, 1},
        {Kind::Insert, 0, 40, 20, 16, 30},
        {Kind::Insert, kN, 40, 20, 16, 30},
        {Kind::Insert, 150, 0, 20, 16, 30},
        {Kind::Insert, 150, 280, 20, 16, 30},
        {Kind::Insert, 150, 0, kN, 16, kMax},
        {Kind::Insert, 2, 1, 1, kMax, kMax},
        // Trims at either edge, with and without fades, short and long previews.
        {Kind::Trim, 0, 50, 0, 0, 20},
        {Kind::Trim, 0, 50, 0, 7, 20},
        {Kind::Trim, 0, 50, 0, 7, 3},
        {Kind::Trim, 250, kN, 0, 7, 20},
        {Kind::Trim, 250, kN, 0, 1000, 1000},
        {Kind::Trim, 0, kN - 1, 0, 5, kMax},
        {Kind::Trim, 1, kN, 0, kMax, 1},
    };
}

// Builds only requests the engine accepts, since a refusal would throw instead of giving audio to
// compare. The fixed seed repeats the same requests on each run with the same standard library.
std::vector<Request> randomRequests(size_t count) {
    std::mt19937_64 rng(20261212);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    std::vector<Request> out;
    while (out.size() < count) {
        // Each pass adds exactly one request, so the kinds take turns and 600 requests hold 200 of
        // each.
        const auto kind = static_cast<Kind>(out.size() % 3);
        const int64_t fade = pick(0, 3) == 0 ? kMax : pick(0, 120);
        // One context in six is kMax; the others start at 1 because a preview refuses 0.
        const int64_t context = pick(0, 5) == 0 ? kMax : pick(1, 200);
        if (kind == Kind::Cut) {
            const int64_t from = pick(0, kN - 1);
            out.push_back({kind, from, pick(from + 1, kN), 0, fade, context});
        } else if (kind == Kind::Insert) {
            // The length is drawn first so that the source fits: 300 frames leave only source 0.
            const int64_t frames = pick(1, kN);
            out.push_back({kind, pick(0, kN), pick(0, kN - frames), frames, fade, context});
        } else {
            // At most kN - 1 frames are removed, as a trim that leaves nothing is refused.
            const int64_t cut = pick(1, kN - 1);
            out.push_back(pick(0, 1) ? Request{kind, 0, cut, 0, fade, context}
                                     : Request{kind, kN - cut, kN, 0, fade, context});
        }
    }
    return out;
}

} // namespace

TEST(FixPreviews, EqualTheEditedAudioOverTheirWindow) {
    const PlanarChannels audio = testaudio::noise(0.7, kN, 2, 23);
    std::vector<Request> requests = tableOfRequests();
    const std::vector<Request> random = randomRequests(600);
    requests.insert(requests.end(), random.begin(), random.end());
    for (const Request& q : requests) {
        // The trace prints the whole request, so a failing random one can be copied into the
        // table.
        SCOPED_TRACE(testing::Message()
                     << "kind " << static_cast<int>(q.kind) << " args " << q.a << ", " << q.b
                     << ", " << q.c << " fade " << q.fade << " context " << q.context);
        checkPreviewMatchesEdit(audio, q);
    }
}
