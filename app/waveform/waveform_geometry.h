#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"
#include "base/frame_range.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace morrowdale::waveform {

// The geometry of the waveform canvas and its scrollbar as pure functions of the viewport and the
// canvas size: frame ↔ x, the visible range, hit tests, where each layer is drawn and how a wheel
// event moves the view. The widgets only draw and apply what these return, so the numbers can be
// tested as tables. Coordinates are canvas points, origin top left, y downwards.

// x of `frame`: (frame − start) ÷ frames per pixel.
double frameToX(const WaveformViewport& viewport, double frame);
// The frame under x, truncated toward zero; not clamped.
int64_t xToFrame(const WaveformViewport& viewport, double x);
// The frame under a pointer at x, clamped to 0…totalFrames.
int64_t frameAtPointer(const WaveformViewport& viewport, double x);
// The frame at the right edge of a canvas `width` wide.
int64_t visibleEnd(const WaveformViewport& viewport, double width);
// Buckets of every peak request: one per point, at least 64.
int peakBucketCount(double width);
// The viewport that shows the whole audio across `width` (the fit), and whether `viewport` is it.
WaveformViewport fittedViewport(const WaveformViewport& viewport, double width);
bool isFitted(const WaveformViewport& viewport, double width);
// y of an amplitude (+1 top edge, −1 bottom edge).
double amplitudeToY(double value, double height);
// `start` limited to 0…max(totalFrames − visible frames at `zoom`, 0).
int64_t clampedStart(int64_t start, double zoom, double width, int64_t totalFrames);

// The smaller and the larger end of a selection; none when it is absent or empty.
std::optional<FrameRange> orderedSelection(const std::optional<WaveformSelection>& selection);

enum class Edge { left, right };
// The selection edge within 6 points of x (left wins when both are).
std::optional<Edge> edgeHit(const WaveformViewport& viewport,
                            const std::optional<WaveformSelection>& selection, double x);

// x of the zoom-to-selection button's left edge (70 points wide), none when it is hidden.
std::optional<double> zoomButtonOffset(const WaveformViewport& viewport,
                                       const std::optional<WaveformSelection>& selection,
                                       double width);
inline constexpr double kZoomButtonWidth = 70.0;
inline constexpr double kZoomButtonHeight = 18.0;
inline constexpr double kZoomButtonTop = 8.0;

// A horizontal stretch [x, x + width) of the canvas.
struct Span {
    double x = 0.0;
    double width = 0.0;
    bool operator==(const Span&) const = default;
};

// A flag marker: clipped to the canvas, at least 3 points wide; none when off the canvas.
std::optional<Span> markerSpan(const WaveformViewport& viewport, FrameRange range, double width);
// The highlighted range: clipped to the canvas, none unless it has a visible width.
std::optional<Span> highlightSpan(const WaveformViewport& viewport, FrameRange range, double width);
// The selection tint: not clipped, at least 1 point wide; none when absent or empty.
std::optional<Span> selectionSpan(const WaveformViewport& viewport,
                                  const std::optional<WaveformSelection>& selection);
// A line at `frame` (edit cursor, playhead): none when more than 1 point off the canvas.
std::optional<double> lineX(const WaveformViewport& viewport, int64_t frame, double width);

// One line of the beat grid.
struct BeatLine {
    enum class Kind { beat, bar, phrase };
    double x = 0.0;
    Kind kind = Kind::beat;
    bool operator==(const BeatLine&) const = default;
};
// The grid's lines over the visible stretch (the grid is extended beyond its analysed range):
// phrases every 16 beats from the downbeat, bars every 4 when a beat spans 2 points, ticks when
// it spans 7; nothing when 16 beats span less than a point; at most 8000 beats.
std::vector<BeatLine> beatGridLines(const std::optional<BeatGrid>& grid,
                                    const WaveformViewport& viewport, double width);
inline constexpr double kBeatTickTop = 0.86; // of the height

// The two target-peak lines and where their labels go (labels right-aligned 4 points from the
// right edge, kept 2 points inside the canvas).
struct TargetLines {
    double upperY = 0.0;
    double lowerY = 0.0;
    double upperLabelY = 0.0; // top of the label above the upper line
    double lowerLabelY = 0.0; // top of the label below the lower line
    QString upperLabel;       // "−1.0 dBFS" (U+2212)
    QString lowerLabel;       // the same ceiling: "−1.0 dBFS"
};
TargetLines targetLines(double peakDbfs, double height, double labelHeight);

// The scrollbar's thumb; width 0 when there is no audio. Its x is not clamped.
Span scrollbarThumb(const WaveformViewport& viewport, double width);
// The start frame for a scrollbar drag at `pointerX`, the thumb grabbed `grabOffset` points from
// its left edge.
int64_t scrollbarDragStart(const WaveformViewport& viewport, double width, double pointerX,
                           double grabOffset);
// The text for automation over the scrollbar: "start=…,fpp=…,total=…".
QString viewportDebugText(const WaveformViewport& viewport);

// One scroll-wheel event in canvas coordinates. Deltas are in points, positive towards the
// beginning of the audio (up / left).
struct ScrollInput {
    double deltaX = 0.0;
    double deltaY = 0.0;
    double x = 0.0;
    bool zoomModifier = false;
};
// The viewport after the event: pan without the zoom modifier (also while locked), one 10 % zoom
// step around the pointer with it (not while locked); none when nothing changes.
std::optional<WaveformViewport> scrolledViewport(const WaveformViewport& viewport, double width,
                                                 bool locked, const ScrollInput& input);

// Identity of the detailed-peak request for the visible range: a scroll of a few points at the
// same zoom keeps it, so small scrolls do not restart the fetch.
QString peakTaskIdentity(const WaveformViewport& viewport, double width, int64_t revision);

// A double in its shortest round-trip form, with ".0" when it has no fraction ("441.0", "12.34").
QString shortestDouble(double value);

} // namespace morrowdale::waveform
