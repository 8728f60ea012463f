// The waveform's geometry as tables: frame ↔ x, hit tests, where each layer lands, the beat-grid
// density thresholds, the scrollbar thumb and the wheel's pan and zoom.
#include "waveform/waveform_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morrowdale;
using namespace morrowdale::waveform;

namespace {

WaveformViewport view(int64_t total, int64_t start, double fpp) {
    return {total, start, fpp};
}

} // namespace

TEST(WaveformGeometry, FrameAndPointerConversions) {
    const auto v = view(100000, 1000, 10.0);
    EXPECT_DOUBLE_EQ(frameToX(v, 1000), 0.0);
    EXPECT_DOUBLE_EQ(frameToX(v, 1500), 50.0);
    EXPECT_DOUBLE_EQ(frameToX(v, 500), -50.0);
    EXPECT_EQ(xToFrame(v, 12.39), 1123);   // truncated
    EXPECT_EQ(xToFrame(v, -200.0), -1000); // not clamped
    EXPECT_EQ(frameAtPointer(v, -200.0), 0);
    EXPECT_EQ(frameAtPointer(v, 1e7), 100000);
    EXPECT_EQ(visibleEnd(v, 800.5), 1000 + 8005);
    EXPECT_EQ(peakBucketCount(800.9), 800);
    EXPECT_EQ(peakBucketCount(20), 64);
    EXPECT_DOUBLE_EQ(amplitudeToY(1.0, 180), 0.0);
    EXPECT_DOUBLE_EQ(amplitudeToY(-1.0, 180), 180.0);
    EXPECT_DOUBLE_EQ(amplitudeToY(0.5, 180), 45.0);
}

TEST(WaveformGeometry, ClampedStartKeepsTheViewInsideTheAudio) {
    struct Case {
        int64_t start;
        double zoom;
        double width;
        int64_t total;
        int64_t expected;
    } cases[] = {
        {-50, 10, 100, 5000, 0},      // before the start
        {9999, 10, 100, 5000, 4000},  // past the end: total − visible
        {2500, 10, 100, 5000, 2500},  // inside
        {300, 100, 100, 5000, 0},     // the whole audio fits: 0
        {300, 10.99, 100, 5000, 300}, // visible frames truncated (1099)
    };
    for (const auto& c : cases)
        EXPECT_EQ(clampedStart(c.start, c.zoom, c.width, c.total), c.expected) << c.start;
}

TEST(WaveformGeometry, EdgeHitPrefersTheLeftEdgeWithinSixPoints) {
    const auto v = view(100000, 0, 10.0);
    const std::optional<WaveformSelection> sel = WaveformSelection{2000, 1000}; // dragged left
    struct Case {
        double x;
        std::optional<Edge> expected;
    } cases[] = {{94, Edge::left},   {106, Edge::left},  {106.5, std::nullopt},
                 {200, Edge::right}, {194, Edge::right}, {150, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(edgeHit(v, sel, c.x), c.expected) << c.x;
    // A selection narrower than 6 points: both edges are in reach, the left one wins.
    EXPECT_EQ(edgeHit(v, WaveformSelection{1000, 1030}, 102), Edge::left);
    EXPECT_EQ(edgeHit(v, WaveformSelection{1000, 1000}, 100), std::nullopt);
    EXPECT_EQ(edgeHit(v, std::nullopt, 100), std::nullopt);
}

TEST(WaveformGeometry, ZoomButtonPlacement) {
    const auto v = view(1000000, 0, 1.0);
    const double w = 600;
    struct Case {
        int64_t lo, hi;
        std::optional<double> expected;
    } cases[] = {
        {100, 300, 300 - 74.0},     // wide enough: inside, 4 from its right end
        {100, 174, 100.0},          // exactly 74 wide still fits inside
        {100, 150, 154.0},          // narrow: right of it
        {540, 560, 540 - 74.0},     // narrow near the right edge: left of it
        {20, 560, 560 - 74.0},      // wide near the right edge: inside
        {-500, -100, std::nullopt}, // off the canvas
        {10, 10, std::nullopt},     // empty
    };
    for (const auto& c : cases)
        EXPECT_EQ(zoomButtonOffset(v, WaveformSelection{c.lo, c.hi}, w), c.expected) << c.lo;
    // Narrow, at the very left and right: no side fits, the fallback keeps it on the canvas.
    EXPECT_EQ(zoomButtonOffset(v, WaveformSelection{0, 10}, 80), 0.0);
}

TEST(WaveformGeometry, MarkerHighlightSelectionAndLineSpans) {
    const auto v = view(100000, 1000, 10.0);
    const double w = 500;
    EXPECT_EQ(markerSpan(v, {2000, 2001}, w), (Span{100, 3}));    // shorter than 3 points
    EXPECT_EQ(markerSpan(v, {0, 3000}, w), (Span{0, 200}));       // partly left of the canvas
    EXPECT_EQ(markerSpan(v, {5000, 99999}, w), (Span{400, 100})); // clipped at the right
    EXPECT_EQ(markerSpan(v, {0, 500}, w), std::nullopt);          // entirely left
    EXPECT_EQ(markerSpan(v, {7000, 8000}, w), std::nullopt);      // entirely right
    EXPECT_EQ(highlightSpan(v, {2000, 2000}, w), std::nullopt);   // no visible width
    EXPECT_EQ(highlightSpan(v, {0, 3000}, w), (Span{0, 200}));
    // Selections are not clipped, mirror images draw the same, at least 1 point wide.
    EXPECT_EQ(selectionSpan(v, WaveformSelection{3000, 0}), (Span{-100, 300}));
    EXPECT_EQ(selectionSpan(v, WaveformSelection{0, 3000}), (Span{-100, 300}));
    EXPECT_EQ(selectionSpan(v, WaveformSelection{2000, 2001}), (Span{100, 1}));
    EXPECT_EQ(selectionSpan(v, WaveformSelection{2000, 2000}), std::nullopt);
    // Lines: drawn 1 point outside the canvas, not 2.
    EXPECT_EQ(lineX(v, 990, w), -1.0);
    EXPECT_EQ(lineX(v, 980, w), std::nullopt);
    EXPECT_EQ(lineX(v, 6010, w), 501.0);
    EXPECT_EQ(lineX(v, 6020, w), std::nullopt);
}

TEST(WaveformGeometry, BeatGridDensityThresholds) {
    BeatGrid grid;
    grid.bpm = 120; // 22050 frames a beat at 44100
    grid.sampleRate = 44100;
    grid.firstBeatFrame = 0;
    grid.valid = true;
    const auto count = [](const std::vector<BeatLine>& lines, BeatLine::Kind kind) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const BeatLine& l) { return l.kind == kind; });
    };
    struct Case {
        double pointsPerBeat;
        bool bars, ticks, phrases;
    } cases[] = {
        {0.05, false, false, false},                          // 16 beats under a point: nothing
        {1.0, false, false, true},                            // phrases only
        {2.0, true, false, true},                             // bars from 2 points a beat
        {6.9, true, false, true},    {7.0, true, true, true}, // ticks from 7
    };
    for (const auto& c : cases) {
        const double fpp = 22050.0 / c.pointsPerBeat;
        const auto lines = beatGridLines(grid, view(int64_t(1e10), 0, fpp), 3000);
        EXPECT_EQ(count(lines, BeatLine::Kind::phrase) > 0, c.phrases) << c.pointsPerBeat;
        EXPECT_EQ(count(lines, BeatLine::Kind::bar) > 0, c.bars) << c.pointsPerBeat;
        EXPECT_EQ(count(lines, BeatLine::Kind::beat) > 0, c.ticks) << c.pointsPerBeat;
    }
    // A downbeat after the first visible beat: beat 3 is bar 1, so beats −1, 7 and 11 are bars
    // and 3 and 19 phrases (negative r behaves like positive).
    grid.downbeat = 3;
    const auto lines = beatGridLines(grid, view(int64_t(1e9), 0, 2205.0), 200); // 10 pt a beat
    std::vector<int> phraseBeats, barBeats;
    for (const auto& l : lines) {
        const int beat = int(std::lround(l.x / 10.0));
        if (l.kind == BeatLine::Kind::phrase) phraseBeats.push_back(beat);
        if (l.kind == BeatLine::Kind::bar) barBeats.push_back(beat);
    }
    EXPECT_EQ(phraseBeats, (std::vector<int>{3, 19}));
    EXPECT_EQ(barBeats, (std::vector<int>{7, 11, 15}));
    // Nothing without a usable grid, and never more than 8000 beats.
    grid.valid = false;
    EXPECT_TRUE(beatGridLines(grid, view(int64_t(1e9), 0, 2205.0), 200).empty());
    grid.valid = true;
    grid.bpm = 0;
    EXPECT_TRUE(beatGridLines(grid, view(int64_t(1e9), 0, 2205.0), 200).empty());
    grid.bpm = 120;
    EXPECT_LE(beatGridLines(grid, view(int64_t(1e12), 0, 2205.0), 1e6).size(), 8000u);
}

TEST(WaveformGeometry, TargetLinesAndLabels) {
    const TargetLines lines = targetLines(-1.0, 180, 12);
    EXPECT_NEAR((90 - lines.upperY) / 90, 0.891, 0.001);
    EXPECT_NEAR((lines.lowerY - 90) / 90, 0.891, 0.001);
    // Both lines are the same ceiling below full scale.
    EXPECT_EQ(lines.upperLabel, QString(QChar(0x2212)) + u"1.0 dBFS"_qs);
    EXPECT_EQ(lines.lowerLabel, QString(QChar(0x2212)) + u"1.0 dBFS"_qs);
    // No room outside the lines: the labels go just inside them, clear of the dashes.
    EXPECT_DOUBLE_EQ(lines.upperLabelY, lines.upperY + 2);
    EXPECT_DOUBLE_EQ(lines.lowerLabelY, lines.lowerY - 12 - 2);
    for (const auto& [top, lineY] :
         {std::pair{lines.upperLabelY, lines.upperY}, std::pair{lines.lowerLabelY, lines.lowerY}}) {
        EXPECT_FALSE(top < lineY && lineY < top + 12) << top << " " << lineY;
        EXPECT_GE(top, 2.0);
        EXPECT_LE(top + 12, 180 - 2.0);
    }
    const TargetLines low = targetLines(-12.0, 180, 12);
    EXPECT_DOUBLE_EQ(low.upperLabelY, low.upperY - 14);
    EXPECT_DOUBLE_EQ(low.lowerLabelY, low.lowerY + 2);
}

TEST(WaveformGeometry, ScrollbarThumbAndDrag) {
    EXPECT_EQ(scrollbarThumb(view(0, 0, 1), 400).width, 0.0);
    EXPECT_EQ(scrollbarThumb(view(4000, 0, 10), 400), (Span{0, 400})); // all visible
    const auto v = view(40000, 18000, 10);                             // a tenth visible
    EXPECT_EQ(scrollbarThumb(v, 400), (Span{180, 40}));
    // Grabbing the thumb 10 points in and moving to 290 puts its left edge at 280 of 360.
    EXPECT_EQ(scrollbarDragStart(v, 400, 290, 10), int64_t(280.0 / 360.0 * 36000));
    // A press on the track: the thumb's left edge goes under the pointer, clamped to the ends.
    EXPECT_EQ(scrollbarDragStart(v, 400, 36, 0), 3600);
    EXPECT_EQ(scrollbarDragStart(v, 400, 999, 0), 36000);
    EXPECT_EQ(scrollbarDragStart(view(0, 0, 1), 400, 200, 0), 0);
    EXPECT_EQ(viewportDebugText(view(40000, 18000, 10)), u"start=18000,fpp=10.0,total=40000"_qs);
}

TEST(WaveformGeometry, WheelPansAndZooms) {
    const double w = 1000;
    const auto v = view(1000000, 50000, 100); // fit zoom 1000
    struct Case {
        const char* name;
        WaveformViewport viewport;
        bool locked;
        ScrollInput input;
        std::optional<WaveformViewport> expected;
    } cases[] = {
        {"pan back", v, false, {0, 40, 10, false}, view(1000000, 46000, 100)},
        {"horizontal wins", v, false, {-20, 40, 10, false}, view(1000000, 52000, 100)},
        {"pan clamps at 0", v, false, {0, 4000, 10, false}, view(1000000, 0, 100)},
        {"pan while locked", v, true, {0, 40, 10, false}, view(1000000, 46000, 100)},
        {"zoom in around x", v, false, {0, 1, 200, true}, view(1000000, 52000, 100 * 0.9)},
        {"zoom out", v, false, {0, -1, 200, true}, view(1000000, 48000, 100 * 1.1)},
        {"horizontal zoom zooms out", v, false, {5, 0, 200, true}, view(1000000, 48000, 100 * 1.1)},
        {"no zoom while locked", v, true, {0, 1, 200, true}, std::nullopt},
        {"zoom-in limit", view(1000000, 0, 1), false, {0, 1, 0, true}, std::nullopt},
        {"zoom-out limit", view(1000000, 0, 1000), false, {0, -1, 0, true}, std::nullopt},
        {"pan at the start", view(1000000, 0, 100), false, {0, 10, 0, false}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrolledViewport(c.viewport, w, c.locked, c.input), c.expected) << c.name;
}

TEST(WaveformGeometry, PeakTaskIdentityIgnoresSmallScrolls) {
    const auto v = view(1000000, 44100, 441.0);
    EXPECT_EQ(peakTaskIdentity(v, 800.7, 3), u"42336:441.0:800:1000000:3"_qs);
    // Under 8 points at the same zoom: the same identity; a page further: another.
    EXPECT_EQ(peakTaskIdentity(view(1000000, 44100 + 441 * 3, 441.0), 800, 3),
              peakTaskIdentity(v, 800, 3));
    EXPECT_NE(peakTaskIdentity(view(1000000, 44100 + 441 * 40, 441.0), 800, 3),
              peakTaskIdentity(v, 800, 3));
    EXPECT_EQ(peakTaskIdentity(view(1000, 7, 1.0), 100, 0), u"0:1.0:100:1000:0"_qs);
    EXPECT_EQ(peakTaskIdentity(view(1000, 7, 0.2), 100, 0), u"7:0.2:100:1000:0"_qs); // step 1
    EXPECT_EQ(peakTaskIdentity(view(1000, 7, 12.3456), 100, 0), u"0:12.35:100:1000:0"_qs);
}
