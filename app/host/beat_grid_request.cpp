/*
 * Decides by a chain of early returns, in which the first matching case wins: unusable input, an
 * empty stretch, too long a stretch, a grid that still covers the view, and last a padded request.
 * Nothing is remembered between calls, so the caller passes in the current grid and revision each
 * time. The downbeat search is one pass over the marks, which need not be sorted.
 */
#include "host/beat_grid_request.h"

#include "base/int64_cast.h"
#include "base/viewport_math.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {
constexpr double kMaxGridSeconds = 180.0;  // more visible than this: no grid is drawn
constexpr double kMinMarginSeconds = 15.0; // padding on each side of the visible stretch
constexpr double kMinRequestSeconds = 4.0; // shorter stretches hold too few beats
} // namespace

BeatGridPlan planBeatGridRequest(int64_t sampleRate, const WaveformViewport& viewport,
                                 double canvasWidth, const std::optional<BeatGrid>& grid,
                                 int64_t revision) {
    using Action = BeatGridPlan::Action;
    // The width test is negated so that a NaN width also clears the grid.
    if (sampleRate < 1 || viewport.totalFrames <= 0 || !(canvasWidth > 1.0))
        return {Action::clearGrid, {}};
    const int64_t start = viewport.startFrame;
    const int64_t visibleEnd =
        std::min(viewport.totalFrames, saturatingInt64(static_cast<double>(start) +
                                                       viewport.framesPerPixel * canvasWidth));
    if (start >= visibleEnd) return {Action::keep, {}};
    const double rate = static_cast<double>(sampleRate);
    const double visibleSeconds = static_cast<double>(visibleEnd - start) / rate;
    if (visibleSeconds > kMaxGridSeconds) return {Action::clearGrid, {}};
    if (grid && grid->revision == revision && grid->range.start <= start &&
        start <= grid->range.end && grid->range.end >= visibleEnd)
        return {Action::keep, {}};
    // At 48000 Hz a 40 s view gets 20 s (960000 frames) on each side, while a 10 s view gets the
    // 15 s minimum.
    const int64_t margin =
        saturatingInt64(std::max(visibleSeconds * 0.5, kMinMarginSeconds) * rate);
    const FrameRange range{std::max<int64_t>(0, start - margin),
                           std::min(visibleEnd + margin, viewport.totalFrames)};
    // With that much padding, only audio shorter than 4 s as a whole ends up here.
    if (static_cast<double>(range.end - range.start) < kMinRequestSeconds * rate)
        return {Action::keep, {}};
    return {Action::request, range};
}

int64_t nearestDownbeat(const QList<int64_t>& marks, FrameRange range) {
    // Halving the length instead of the sum of both ends avoids an overflow; [10, 15] gives 12.
    const int64_t middle = range.start + (range.end - range.start) / 2;
    int64_t best = -1;
    int64_t bestDistance = 0;
    for (int64_t mark : marks) {
        if (mark < range.start || mark > range.end) continue; // the grid's to frame counts
        const int64_t distance = mark > middle ? mark - middle : middle - mark;
        if (best < 0 || distance < bestDistance) {
            best = mark;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace morrowdale
