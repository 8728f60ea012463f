// The geometry of the waveform window (reveal, zoom, seek, scroll, clamped start), the overview
// bin patches of the wave edits, and when a beat grid is asked for: tables of cases.
#include "base/peak_bins.h"
#include "base/viewport_math.h"
#include "host/beat_grid_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morrowdale;

namespace {
constexpr double kWidth = 1000.0;
constexpr int64_t kRate = 44100;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(ViewportMath, ClampedStartKeepsTheLastScreenFull) {
    struct Case {
        int64_t start, total;
        double fpp;
        int64_t expected;
    } cases[] = {
        {500, 100000, 10.0, 500},     {-20, 100000, 10.0, 0},
        {95000, 100000, 10.0, 90000}, {5, 5000, 10.0, 0},     // shorter than a screen
        {42, 100000, 1e300, 0},       {42, 100000, kNaN, 42}, // absurd zooms from a file
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampedViewportStart(c.start, c.total, c.fpp, kWidth), c.expected)
            << c.start << " " << c.fpp;
}

TEST(ViewportMath, RevealCentresTheRangeAtSixtyPercent) {
    const WaveformViewport view{1'000'000, 0, 1000.0};
    struct Case {
        int64_t a, b;
        std::optional<WaveformViewport> expected;
    } cases[] = {
        // 60000 frames over 600 px: 100 fpp, centred on 130000.
        {100000, 160000, WaveformViewport{1'000'000, 80000, 100.0}},
        // Longer than 60 % at the whole fit: the whole audio from frame 0.
        {0, 900000, WaveformViewport{1'000'000, 0, 1000.0}},
        // Near the end: the last full canvas.
        {990000, 999000, WaveformViewport{1'000'000, 985000, 15.0}},
        // A tiny range stops at 1 fpp.
        {5000, 5010, WaveformViewport{1'000'000, 4505, 1.0}},
        {300, 300, std::nullopt},
        {300, 100, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(revealedViewport(view, kWidth, c.a, c.b), c.expected) << c.a << ".." << c.b;
}

TEST(ViewportMath, ZoomKeepsTheAnchorUnderItsPixel) {
    const WaveformViewport view{1'000'000, 100000, 100.0}; // fit: 1000 fpp
    struct Case {
        double factor;
        int64_t anchor;
        std::optional<WaveformViewport> expected;
    } cases[] = {
        // Anchor at pixel 500: after zooming in by 2 the anchor is still 500 px from the start.
        {0.5, 150000, WaveformViewport{1'000'000, 125000, 50.0}},
        {2.0, 150000, WaveformViewport{1'000'000, 50000, 200.0}},
        // Beyond the fit zoom stops at the fit, which shows everything from 0.
        {100.0, 150000, WaveformViewport{1'000'000, 0, 1000.0}},
        // An anchor left of the view counts as pixel 0.
        {0.5, 0, WaveformViewport{1'000'000, 0, 50.0}},
        {1.0, 150000, std::nullopt},
        {kNaN, 150000, WaveformViewport{1'000'000, 149500, 1.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zoomedViewport(view, kWidth, c.factor, c.anchor), c.expected) << c.factor;
    // Already at 1 fpp, zooming in changes nothing.
    EXPECT_EQ(zoomedViewport({1'000'000, 0, 1.0}, kWidth, 0.5, 10), std::nullopt);
}

TEST(ViewportMath, DefaultAnchorIsThePlayheadInViewElseTheMiddle) {
    const WaveformViewport view{1'000'000, 100000, 100.0};
    EXPECT_EQ(defaultZoomAnchorFrame(view, kWidth, 150000), 150000);
    EXPECT_EQ(defaultZoomAnchorFrame(view, kWidth, 200000), 200000); // right edge counts
    EXPECT_EQ(defaultZoomAnchorFrame(view, kWidth, 20), 150000);
}

TEST(ViewportMath, SeekTargetOutsideTheViewLandsAQuarterFromAnEdge) {
    const WaveformViewport view{1'000'000, 100000, 100.0}; // span 100000
    struct Case {
        int64_t target;
        bool backward;
        std::optional<int64_t> expected;
    } cases[] = {
        {150000, false, std::nullopt},
        {500000, false, 425000}, // three quarters across
        {50000, true, 25000},    // a quarter across
        {10000, true, 0},
        {990000, false, 900000}, // held to the last screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(startRevealingSeekTarget(view, kWidth, c.target, c.backward), c.expected)
            << c.target;
    EXPECT_EQ(startRevealingSeekTarget(view, 1.0, 500000, false), std::nullopt);
}

TEST(ViewportMath, ScrollMovesByPagesOfAThousandPixels) {
    const WaveformViewport view{100000, 20000, 10.0}; // page 10000
    struct Case {
        int64_t pages, expected;
    } cases[] = {{1, 30000},
                 {-1, 10000},
                 {-5, 0},
                 {50, 90000},
                 {std::numeric_limits<int64_t>::max(), 90000}};
    for (const Case& c : cases) EXPECT_EQ(scrolledStart(view, c.pages), c.expected) << c.pages;
}

TEST(ViewportMath, ShortestDecimal) {
    EXPECT_EQ(shortestDecimal(2.0), u"2.0"_qs);
    EXPECT_EQ(shortestDecimal(0.5), u"0.5"_qs);
    EXPECT_EQ(shortestDecimal(1.25), u"1.25"_qs);
    EXPECT_EQ(shortestDecimal(0.1), u"0.1"_qs);
}

TEST(PeakBins, SliceAndResample) {
    const QList<float> peaks{-1, 1, -2, 2, -3, 3, -4, 4}; // 4 bins over 400 frames
    EXPECT_EQ(slicePeaks(peaks, 100, 300, 400), (QList<float>{-2, 2, -3, 3}));
    EXPECT_EQ(slicePeaks(peaks, 0, 400, 400), peaks);   // the whole array
    EXPECT_EQ(slicePeaks(peaks, 150, 180, 400), peaks); // empty bin range
    EXPECT_EQ(slicePeaks(peaks, 0, 100, 0), peaks);
    EXPECT_EQ(resamplePeaks(peaks, 2), (QList<float>{-2, 2, -4, 4}));
    EXPECT_EQ(resamplePeaks(peaks, 4), peaks);
    EXPECT_EQ(resamplePeaks(peaks, 0), QList<float>{});
    // Upsampling repeats bins; minima and maxima start from 0.
    EXPECT_EQ(resamplePeaks(QList<float>{0.5f, 0.7f}, 2), (QList<float>{0, 0.7f, 0, 0.7f}));
}

TEST(PeakBins, RemoveAndInsertPatchTheOverview) {
    const QList<float> peaks{-1, 1, -2, 2, -3, 3, -4, 4};
    // [150, 250) touches bins 1 and 2 (⌊1.5⌋ … ⌈2.5⌉).
    EXPECT_EQ(removePeakBins(peaks, 150, 250, 400), (QList<float>{-1, 1, -4, 4}));
    EXPECT_EQ(removePeakBins(peaks, 250, 150, 400), peaks);
    EXPECT_EQ(removePeakBins(peaks, 0, 100, 0), peaks);
    // Clip peaks go in at the rounded bin of the paste frame.
    EXPECT_EQ(insertPeakBins(peaks, {-9, 9}, 100, 150, 400),
              (QList<float>{-1, 1, -2, 2, -9, 9, -3, 3, -4, 4}));
    // Without clip peaks: max(k, 1) silent bins, k = 200 ÷ 400 × 4 = 2.
    EXPECT_EQ(insertPeakBins(peaks, {}, 200, 0, 400),
              (QList<float>{0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -4, 4}));
    EXPECT_EQ(insertPeakBins(peaks, {}, 1, 400, 400).mid(8), (QList<float>{0, 0}));
    EXPECT_EQ(insertPeakBins(peaks, {-9, 9}, 0, 0, 400), peaks);
    // A clip copied from far longer audio does not blow up the overview.
    EXPECT_LE(insertPeakBins(peaks, {}, int64_t(1) << 50, 0, 400).size(), 2'000'008);
}

TEST(BeatGridRequest, AsksOnlyWhenTheVisibleStretchIsNotCovered) {
    using Action = BeatGridPlan::Action;
    const int64_t total = 600 * kRate;
    const double fpp = 30.0 * kRate / kWidth; // 30 s visible
    const int64_t start = 100 * kRate;
    const WaveformViewport view{total, start, fpp};
    const int64_t visibleEnd = start + 30 * kRate;
    const FrameRange padded{start - 15 * kRate, visibleEnd + 15 * kRate};
    BeatGrid covering;
    covering.range = padded;
    covering.revision = 3;
    BeatGrid older = covering;
    older.revision = 2;
    BeatGrid elsewhere = covering;
    elsewhere.range = {0, 50 * kRate};

    struct Case {
        const char* name;
        int64_t rate;
        WaveformViewport viewport;
        double width;
        std::optional<BeatGrid> grid;
        BeatGridPlan expected;
    } cases[] = {
        {"no audio", 0, view, kWidth, covering, {Action::clearGrid, {}}},
        {"no canvas", kRate, view, 1.0, covering, {Action::clearGrid, {}}},
        {"first request is padded", kRate, view, kWidth, std::nullopt, {Action::request, padded}},
        {"covered", kRate, view, kWidth, covering, {Action::keep, {}}},
        {"scrolled inside the padding",
         kRate,
         {total, start + 10 * kRate, fpp},
         kWidth,
         covering,
         {Action::keep, {}}},
        {"audio changed", kRate, view, kWidth, older, {Action::request, padded}},
        {"moved away", kRate, view, kWidth, elsewhere, {Action::request, padded}},
        {"180 s visible",
         kRate,
         {total, 0, 180.0 * kRate / kWidth},
         kWidth,
         std::nullopt,
         {Action::request, {0, 270 * kRate}}},
        {"181 s visible",
         kRate,
         {total, 0, 181.0 * kRate / kWidth},
         kWidth,
         covering,
         {Action::clearGrid, {}}},
        {"short audio",
         kRate,
         {3 * kRate, 0, 3.0 * kRate / kWidth},
         kWidth,
         std::nullopt,
         {Action::keep, {}}},
        {"start past the end", kRate, {total, total, fpp}, kWidth, covering, {Action::keep, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planBeatGridRequest(c.rate, c.viewport, c.width, c.grid, 3), c.expected)
            << c.name;
}

TEST(BeatGridRequest, SendsTheUserDownbeatNearestTheMiddle) {
    const FrameRange range{1000, 3000}; // middle 2000
    EXPECT_EQ(nearestDownbeat({}, range), -1);
    EXPECT_EQ(nearestDownbeat({500, 3500}, range), -1);
    EXPECT_EQ(nearestDownbeat({1000, 2900}, range), 2900);
    EXPECT_EQ(nearestDownbeat({2500, 1500}, range), 2500); // a tie: the earlier in the list
    EXPECT_EQ(nearestDownbeat({1500, 2500}, range), 1500);
    EXPECT_EQ(nearestDownbeat({3000}, range), 3000); // ends included
}
