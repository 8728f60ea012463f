/*
 * Converts between audio frames and canvas points, and works out from that where layers, the
 * scrollbar thumb and the zoom button go and how a wheel event or a thumb drag moves the view.
 * Nothing here keeps state: a viewport and a canvas width come in, and a number, a span or a new
 * viewport comes out. frameToX and xToFrame carry the mapping, and functions that take a selection
 * first pass it through orderedSelection. framesPerPixel must not be zero, because the mapping
 * divides by it.
 */
#include "waveform/waveform_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace morrowdale::waveform {

namespace {

constexpr double kEdgeHitPoints = 6.0;
constexpr double kZoomButtonInset = 4.0; // from the selection's right end, or beside it
constexpr double kMinMarkerWidth = 3.0;
constexpr int kMaxGridBeats = 8000;
constexpr double kBarMinPointsPerBeat = 2.0;
constexpr double kTickMinPointsPerBeat = 7.0;
constexpr double kZoomStepIn = 0.9; // one wheel event with the zoom modifier: 10 %
constexpr double kZoomStepOut = 1.1;
constexpr double kLabelGap = 2.0; // between a ceiling label and its line or the edge

// The value has to be finite and fit an int64_t; the cast is undefined for anything else.
int64_t truncated(double value) {
    return static_cast<int64_t>(value);
}

} // namespace

double frameToX(const WaveformViewport& viewport, double frame) {
    return (frame - static_cast<double>(viewport.startFrame)) / viewport.framesPerPixel;
}

int64_t xToFrame(const WaveformViewport& viewport, double x) {
    return truncated(static_cast<double>(viewport.startFrame) + x * viewport.framesPerPixel);
}

// The upper limit is totalFrames itself, one past the last frame, so a pointer at the far right
// can reach the very end of the audio.
int64_t frameAtPointer(const WaveformViewport& viewport, double x) {
    return std::max<int64_t>(std::min(xToFrame(viewport, x), viewport.totalFrames), 0);
}

// Not limited to totalFrames: when the audio is shorter than the canvas, the result lies beyond
// its end.
int64_t visibleEnd(const WaveformViewport& viewport, double width) {
    return truncated(static_cast<double>(viewport.startFrame) + width * viewport.framesPerPixel);
}

// 48000 frames across 1000 points give 48 frames per point. The floor of 1.0 means 500 frames on
// the same canvas stay at 1.0 and fill only its left half.
WaveformViewport fittedViewport(const WaveformViewport& viewport, double width) {
    WaveformViewport fitted = viewport;
    fitted.framesPerPixel = std::max(static_cast<double>(viewport.totalFrames) / width, 1.0);
    fitted.startFrame = 0;
    return fitted;
}

// The comparison is exact, without a tolerance; a viewport made by fittedViewport at the same
// width matches because the same division is repeated.
bool isFitted(const WaveformViewport& viewport, double width) {
    return viewport.totalFrames > 0 && width > 1 && fittedViewport(viewport, width) == viewport;
}

int peakBucketCount(double width) {
    return std::max(static_cast<int>(width), 64);
}

double amplitudeToY(double value, double height) {
    const double mid = height / 2.0;
    return mid - mid * value;
}

// With 48000 frames, a zoom of 10 and a width of 1000, 10000 frames are visible and the start can
// be at most 38000. When everything fits, the maximum is 0 and the view is pinned to the
// beginning.
int64_t clampedStart(int64_t start, double zoom, double width, int64_t totalFrames) {
    const int64_t visible = truncated(width * zoom);
    const int64_t maximum = std::max<int64_t>(totalFrames - visible, 0);
    return std::min(std::max<int64_t>(start, 0), maximum);
}

// The two ends may come in either order, as startFrame can be the larger one; callers can rely on
// start < end in the result.
std::optional<FrameRange> orderedSelection(const std::optional<WaveformSelection>& selection) {
    if (!selection || selection->startFrame == selection->endFrame) return std::nullopt;
    return FrameRange{std::min(selection->startFrame, selection->endFrame),
                      std::max(selection->startFrame, selection->endFrame)};
}

// The distance is measured in points, so the grab zone is equally wide at every zoom. With edges
// at x 100 and 110, a pointer at 105 takes the left edge, while at 107 the left is 7 points away
// and the right edge is taken.
std::optional<Edge> edgeHit(const WaveformViewport& viewport,
                            const std::optional<WaveformSelection>& selection, double x) {
    const auto range = orderedSelection(selection);
    if (!range) return std::nullopt;
    if (std::abs(x - frameToX(viewport, range->start)) <= kEdgeHitPoints) return Edge::left;
    if (std::abs(x - frameToX(viewport, range->end)) <= kEdgeHitPoints) return Edge::right;
    return std::nullopt;
}

// Tries places in order of preference: inside the right end, just after the selection, just before
// it. On an 800 point canvas, a selection from 100 to 300 puts the button at 226; one from 100 to
// 140 is too narrow and gives 144; one from 770 to 800 has no room after it and gives 696.
std::optional<double> zoomButtonOffset(const WaveformViewport& viewport,
                                       const std::optional<WaveformSelection>& selection,
                                       double width) {
    const auto range = orderedSelection(selection);
    if (!range) return std::nullopt;
    const double left = std::max(frameToX(viewport, range->start), 0.0);
    const double right = std::min(frameToX(viewport, range->end), width);
    // After clipping, a selection wholly off either side has left ≥ right, so no button is shown
    // for it.
    if (!(left < right)) return std::nullopt;
    const double outer = kZoomButtonWidth + kZoomButtonInset;
    if (const double inside = right - outer; inside >= left) return inside;
    if (const double after = right + kZoomButtonInset; after + kZoomButtonWidth <= width)
        return after;
    if (const double before = left - outer; before >= 0) return before;
    // Reached only when the canvas is too narrow for the other three places; the button then
    // overlaps the selection, and the outer max keeps its left edge on the canvas.
    return std::max(std::min(right - kZoomButtonWidth, width - kZoomButtonWidth), 0.0);
}

std::optional<Span> markerSpan(const WaveformViewport& viewport, FrameRange range, double width) {
    const double x1 = frameToX(viewport, range.start);
    const double x2 = frameToX(viewport, range.end);
    const double left = std::max(std::min(x1, x2), 0.0);
    const double right = std::min(std::max(x1, x2), width);
    // Clipping moves only one end of a range that is off the canvas: x from −50 to −10 becomes
    // left 0 and right −10, which this test catches. A range that just touches an edge still
    // counts as visible.
    if (right < 0 || left > width) return std::nullopt;
    return Span{left, std::max(right - left, kMinMarkerWidth)};
}

std::optional<Span> highlightSpan(const WaveformViewport& viewport, FrameRange range,
                                  double width) {
    const double x1 = frameToX(viewport, range.start);
    const double x2 = frameToX(viewport, range.end);
    const double left = std::max(std::min(x1, x2), 0.0);
    const double right = std::min(std::max(x1, x2), width);
    // Stricter than markerSpan: a range that is empty or only touches an edge is dropped, because
    // no minimum width is applied here.
    if (!(left < right)) return std::nullopt;
    return Span{left, right - left};
}

// Left unclipped because the painter draws a border at both ends of the span; clipping would show
// a false selection edge at the side of the canvas.
std::optional<Span> selectionSpan(const WaveformViewport& viewport,
                                  const std::optional<WaveformSelection>& selection) {
    const auto range = orderedSelection(selection);
    if (!range) return std::nullopt;
    const double x = frameToX(viewport, range->start);
    return Span{x, std::max(frameToX(viewport, range->end) - x, 1.0)};
}

std::optional<double> lineX(const WaveformViewport& viewport, int64_t frame, double width) {
    const double x = frameToX(viewport, frame);
    // The margin of one point keeps a line whose centre is just outside but whose stroke still
    // reaches onto the canvas.
    if (x < -1.0 || x > width + 1.0) return std::nullopt;
    return x;
}

std::vector<BeatLine> beatGridLines(const std::optional<BeatGrid>& grid,
                                    const WaveformViewport& viewport, double width) {
    std::vector<BeatLine> lines;
    // Written as a negated comparison so that a NaN tempo is rejected too.
    if (!grid || !grid->valid || !(grid->bpm > 0)) return lines;
    const double framesPerBeat = 60.0 / grid->bpm * static_cast<double>(grid->sampleRate);
    if (!(framesPerBeat > 0)) return lines;
    const double pointsPerBeat = framesPerBeat / viewport.framesPerPixel;
    // At 120 bpm and 48000 Hz a beat is 24000 frames, so the grid vanishes above 384000 frames per
    // point, where even the phrase lines would run together.
    if (pointsPerBeat * 16.0 < 1.0) return lines;
    const int64_t end = visibleEnd(viewport, width);
    // Starts one beat ahead of the index for the left edge, so rounding cannot lose the first
    // visible line; a surplus line falls to the x < 0 test below.
    int64_t beat = grid->beatIndex(viewport.startFrame) - 1;
    for (int n = 0; n < kMaxGridBeats; ++n, ++beat) {
        // Each position is computed from the beat number instead of adding up rounded steps, so
        // the rounding error stays within half a frame however far the grid runs.
        const int64_t frame =
            grid->firstBeatFrame + std::llround(framesPerBeat * static_cast<double>(beat));
        if (frame > end) break;
        const double x = frameToX(viewport, static_cast<double>(frame));
        if (x < 0 || x > width) continue;
        // A multiple of 4 or 16 also when negative: a downbeat after the first visible beat.
        const int64_t r = beat - grid->downbeat;
        // Phrases are tested first, since every multiple of 16 is also a multiple of 4.
        if (r % 16 == 0)
            lines.push_back({x, BeatLine::Kind::phrase});
        else if (r % 4 == 0) {
            // A bar line that is too dense is dropped here, not passed on as a tick.
            if (pointsPerBeat >= kBarMinPointsPerBeat) lines.push_back({x, BeatLine::Kind::bar});
        } else if (pointsPerBeat >= kTickMinPointsPerBeat)
            lines.push_back({x, BeatLine::Kind::beat});
    }
    return lines;
}

TargetLines targetLines(double peakDbfs, double height, double labelHeight) {
    const double mid = height / 2.0;
    const double amplitude = std::pow(10.0, peakDbfs / 20.0);
    TargetLines lines;
    lines.upperY = mid - mid * amplitude;
    lines.lowerY = mid + mid * amplitude;
    // Each label sits outside its line when it fits there, else just inside it: never across
    // the dashed line.
    const double above = lines.upperY - labelHeight - kLabelGap;
    lines.upperLabelY = above >= kLabelGap ? above : lines.upperY + kLabelGap;
    const double below = lines.lowerY + kLabelGap;
    lines.lowerLabelY =
        below + labelHeight <= height - kLabelGap ? below : lines.lowerY - labelHeight - kLabelGap;
    // Both lines stand for the same ceiling below full scale, mirrored: both read negative.
    const QString ceiling = (peakDbfs < 0 ? QString(QChar(0x2212)) : QString()) +
                            QString::asprintf("%.1f", std::abs(peakDbfs)) + u" dBFS"_qs;
    lines.upperLabel = ceiling;
    lines.lowerLabel = ceiling;
    return lines;
}

// The thumb takes the visible share of the track, and the start frame is scaled onto the track
// that is left. With a width of 1000, 10 frames per point and 50000 frames, the thumb is 200 wide,
// and a start of 20000 out of a possible 40000 puts it at x 400.
Span scrollbarThumb(const WaveformViewport& viewport, double width) {
    if (viewport.totalFrames < 1) return {};
    const double total = static_cast<double>(viewport.totalFrames);
    const double thumb = width * std::min(width * viewport.framesPerPixel / total, 1.0);
    const double divisor = total - width * viewport.framesPerPixel;
    const double x =
        divisor > 0 ? (width - thumb) * static_cast<double>(viewport.startFrame) / divisor : 0.0;
    return {x, thumb};
}

// The inverse of scrollbarThumb: in its example, a pointer at 450 that grabbed the thumb at 50
// gives 400 ÷ 800 of 40000, frame 20000. When the thumb fills the track, the divisor is held at 1
// and the room is 0, so the result is 0.
int64_t scrollbarDragStart(const WaveformViewport& viewport, double width, double pointerX,
                           double grabOffset) {
    const Span thumb = scrollbarThumb(viewport, width);
    const double fraction =
        std::clamp((pointerX - grabOffset) / std::max(width - thumb.width, 1.0), 0.0, 1.0);
    const double room =
        std::max(static_cast<double>(viewport.totalFrames) - width * viewport.framesPerPixel, 0.0);
    return truncated(fraction * room);
}

QString viewportDebugText(const WaveformViewport& viewport) {
    return u"start=%1,fpp=%2,total=%3"_qs.arg(viewport.startFrame)
        .arg(shortestDouble(viewport.framesPerPixel))
        .arg(viewport.totalFrames);
}

std::optional<WaveformViewport> scrolledViewport(const WaveformViewport& viewport, double width,
                                                 bool locked, const ScrollInput& input) {
    WaveformViewport next = viewport;
    if (!input.zoomModifier) {
        // A horizontal delta takes precedence; the vertical one pans only when there is none.
        const double delta = input.deltaX != 0 ? input.deltaX : input.deltaY;
        const int64_t start = viewport.startFrame + truncated(-(delta * viewport.framesPerPixel));
        next.startFrame = clampedStart(start, viewport.framesPerPixel, width, viewport.totalFrames);
    } else {
        if (locked) return std::nullopt;
        // The fit is the largest number of frames per point allowed, so zooming out stops once the
        // whole audio is shown.
        const double fit =
            std::max(static_cast<double>(viewport.totalFrames) / std::max(width, 1.0), 1.0);
        // The present zoom may lie outside the limits, for instance after the canvas width
        // changed, so it is brought inside them before the step is applied.
        const double current = std::max(std::min(fit, viewport.framesPerPixel), 1.0);
        const double step = input.deltaY > 0 ? kZoomStepIn : kZoomStepOut;
        const double zoom = std::max(std::min(fit, current * step), 1.0);
        if (std::abs(zoom - current) < 0.000001) return std::nullopt;
        // Keeps the frame under the pointer in place. From start 0 at 100 frames per point with
        // the pointer at x 500, the anchor is frame 50000; zooming in to 90 gives start 5000, and
        // 5000 + 90 × 500 is 50000 again. Near the ends of the audio the clamp below wins over the
        // anchor.
        const int64_t anchor =
            truncated(viewport.framesPerPixel * input.x + static_cast<double>(viewport.startFrame));
        const int64_t start = truncated(static_cast<double>(anchor) - zoom * input.x);
        next.framesPerPixel = zoom;
        next.startFrame = clampedStart(start, zoom, width, viewport.totalFrames);
    }
    // A pan against either end, or one of less than a frame, leaves the viewport equal and counts
    // as no change.
    if (next == viewport) return std::nullopt;
    return next;
}

QString peakTaskIdentity(const WaveformViewport& viewport, double width, int64_t revision) {
    // The start is snapped to steps of 8 points: at 100 frames per point the step is 800 frames,
    // so starts from 1600 to 2399 share one identity. Crossing such a step changes it, even by a
    // small scroll. The floor of 1 keeps the division below valid at very small zoom values.
    int64_t quantum = truncated(viewport.framesPerPixel * 8.0);
    if (quantum < 2) quantum = 1;
    const int64_t snapped = viewport.startFrame / quantum * quantum;
    const double zoom = std::round(viewport.framesPerPixel * 100.0) / 100.0;
    return u"%1:%2:%3:%4:%5"_qs.arg(snapped)
        .arg(shortestDouble(zoom))
        .arg(static_cast<int64_t>(width))
        .arg(viewport.totalFrames)
        .arg(revision);
}

QString shortestDouble(double value) {
    char buffer[64];
    // 64 characters are ample for the shortest form of any double. Large or tiny values may come
    // out with an exponent, and those, like infinities and NaN, get no \".0\" appended.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) text += u".0"_qs;
    return text;
}

} // namespace morrowdale::waveform
