#pragma once

#include "base/app_environment_values.h"

#include <cstdint>
#include <optional>

namespace morrowdale {

// The geometry of the waveform's window onto the audio: a start frame and a zoom in frames per
// pixel over a canvas whose width (in pixels) the view reports. The navigation operations of the
// application state (seek, scroll, zoom, reveal) compute their new window here. Pure functions;
// every conversion of a double to frames saturates, so absurd zooms (a project file may hold any
// number) give the largest or smallest frame instead of undefined behaviour.

// Frames across the canvas: frames per pixel × width, truncated.
int64_t visibleSpanFrames(double framesPerPixel, double canvasWidth);

// The zoom that shows the whole audio: max(total ÷ width, 1) frames per pixel.
double fitFramesPerPixel(int64_t totalFrames, double canvasWidth);

// `start` held to 0 … max(0, total − the visible span at that zoom), so the last screen is full.
int64_t clampedViewportStart(int64_t start, int64_t totalFrames, double framesPerPixel,
                             double canvasWidth);

// The window that centres [a, b) and gives it 60 % of the canvas, never zoomed out beyond the
// whole-audio fit nor in below one frame per pixel; none when the range is shorter than a frame.
std::optional<WaveformViewport> revealedViewport(const WaveformViewport& viewport,
                                                 double canvasWidth, int64_t a, int64_t b);

// The new start that brings `target` back into view after a seek: a quarter of the span from the
// left edge after a backward seek, three quarters after a forward one. None when the target is
// visible already (or the canvas is not laid out).
std::optional<int64_t> startRevealingSeekTarget(const WaveformViewport& viewport,
                                                double canvasWidth, int64_t target, bool backward);

// The start after panning `pages` pages of 1000 pixels, held to 0 … max(0, total − one page).
int64_t scrolledStart(const WaveformViewport& viewport, int64_t pages);

// The window after zooming by `factor` (above 1 zooms out) around `anchor`, which keeps its pixel
// position (held to the canvas). None when the zoom does not change: it is held to 1 … the fit
// zoom, and a factor that is not a number gives 1 frame per pixel.
std::optional<WaveformViewport> zoomedViewport(const WaveformViewport& viewport, double canvasWidth,
                                               double factor, int64_t anchor);

// The playhead when it is in view, else the middle of the view.
int64_t defaultZoomAnchorFrame(const WaveformViewport& viewport, double canvasWidth,
                               int64_t playhead);

// "2.0", "0.5", "1.25": the shortest decimal text that reads back as `value`, with ".0" added to
// whole numbers.
QString shortestDecimal(double value);

} // namespace morrowdale
