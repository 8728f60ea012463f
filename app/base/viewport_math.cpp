/*
 * Computes where the waveform's window starts and how far it is zoomed when the user seeks,
 * scrolls, zooms or reveals a range. The functions that change the window work on a copy or return
 * just a new start, and an empty result tells the caller to leave the window as it is. Positions
 * are combined as doubles and then saturated to frames, and each new start is finally held within
 * the audio.
 */
#include "base/viewport_math.h"

#include "base/int64_cast.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace morrowdale {

namespace {
constexpr double kRevealShare = 0.6;   // of the canvas a revealed range fills
constexpr double kPagePixels = 1000.0; // one scroll step, whatever the canvas width
constexpr double kSeekMargin = 0.25;   // of the span kept between a seek target and the edge
constexpr double kZoomTolerance = 0.000001;
} // namespace

int64_t visibleSpanFrames(double framesPerPixel, double canvasWidth) {
    return saturatingInt64(framesPerPixel * canvasWidth);
}

double fitFramesPerPixel(int64_t totalFrames, double canvasWidth) {
    // The floor of 1 means short audio does not fill the canvas: 500 frames on 1000 pixels take up
    // half of it.
    return std::max(static_cast<double>(totalFrames) / canvasWidth, 1.0);
}

int64_t clampedViewportStart(int64_t start, int64_t totalFrames, double framesPerPixel,
                             double canvasWidth) {
    // A negative zoom counts as an empty span, so the last start never passes the end of the
    // audio. With 100000 frames, 50 per pixel and 800 pixels, the span is 40000 and the last start
    // 60000.
    const int64_t visible = std::max<int64_t>(visibleSpanFrames(framesPerPixel, canvasWidth), 0);
    const int64_t last = std::max<int64_t>(0, totalFrames - visible);
    return std::clamp<int64_t>(start, 0, last);
}

std::optional<WaveformViewport> revealedViewport(const WaveformViewport& viewport,
                                                 double canvasWidth, int64_t a, int64_t b) {
    // Subtracting as doubles avoids integer overflow for far-apart ends; a reversed range comes
    // out negative and is refused below.
    const double span = static_cast<double>(b) - static_cast<double>(a);
    if (!(span >= 1.0)) return std::nullopt;
    const double wholeFit = fitFramesPerPixel(viewport.totalFrames, canvasWidth);
    const double rangeFit = span / (kRevealShare * canvasWidth);
    const double framesPerPixel = std::max(std::min(wholeFit, rangeFit), 1.0);
    // Half the canvas is taken back from the middle of the range. For 100000 to 160000 on 1000
    // pixels in long audio, the zoom is 60000 / 600 = 100 and the start 130000 - 50000 = 80000,
    // leaving 20000 frames on either side.
    const int64_t start =
        saturatingInt64(static_cast<double>(a) + 0.5 * span - 0.5 * canvasWidth * framesPerPixel);
    WaveformViewport next = viewport;
    next.framesPerPixel = framesPerPixel;
    next.startFrame =
        clampedViewportStart(start, viewport.totalFrames, framesPerPixel, canvasWidth);
    return next;
}

std::optional<int64_t> startRevealingSeekTarget(const WaveformViewport& viewport,
                                                double canvasWidth, int64_t target, bool backward) {
    // Written as negated comparisons so that NaN is refused too.
    if (!(canvasWidth > 1.0) || !(viewport.framesPerPixel > 0.0)) return std::nullopt;
    const int64_t span = visibleSpanFrames(viewport.framesPerPixel, canvasWidth);
    if (viewport.startFrame <= target &&
        static_cast<double>(target) <= static_cast<double>(viewport.startFrame) + double(span))
        return std::nullopt;
    const int64_t margin = saturatingInt64(static_cast<double>(span) * kSeekMargin);
    // With a span of 40000 the margin is 10000: a seek to 200000 starts the view at 190000 going
    // backward and at 170000 going forward. Near either end of the audio the clamp below takes
    // precedence over the margin.
    const int64_t start = backward ? target - margin : target - (span - margin);
    return clampedViewportStart(std::max<int64_t>(start, 0), viewport.totalFrames,
                                viewport.framesPerPixel, canvasWidth);
}

int64_t scrolledStart(const WaveformViewport& viewport, int64_t pages) {
    const int64_t page = saturatingInt64(viewport.framesPerPixel * kPagePixels);
    const int64_t start = saturatingInt64(static_cast<double>(viewport.startFrame) +
                                          static_cast<double>(pages) * static_cast<double>(page));
    // The limit leaves room for one page, not for the visible span, as the canvas width is not
    // known here. With 200000 frames and a page of 50000, two pages on from 120000 stop at 150000.
    return std::clamp<int64_t>(start, 0, std::max<int64_t>(0, viewport.totalFrames - page));
}

std::optional<WaveformViewport> zoomedViewport(const WaveformViewport& viewport, double canvasWidth,
                                               double factor, int64_t anchor) {
    const double fit = fitFramesPerPixel(viewport.totalFrames, canvasWidth);
    // NaN fails every comparison: a NaN zoom counts as fitted, a NaN factor as the lower limit.
    double current = viewport.framesPerPixel < fit ? viewport.framesPerPixel : fit;
    // Keeps the division by the current zoom below away from zero and negative values.
    if (!(current >= 1.0)) current = 1.0;
    double zoom = factor * current;
    // NaN is caught first because the clamp would let it through.
    zoom = std::isnan(zoom) ? 1.0 : std::clamp(zoom, 1.0, fit);
    // Zooming on at either limit ends here, since the clamped zoom equals the current one.
    if (std::abs(zoom - current) < kZoomTolerance) return std::nullopt;
    // The anchor's pixel is measured at the old zoom and kept at the new one. From start 10000 at
    // zoom 100, anchor 60000 sits at pixel 500; a factor of 0.5 gives zoom 50 and start 60000 -
    // 25000 = 35000, again pixel 500. An anchor out of view counts as lying on the nearer edge.
    const double offset = std::clamp(
        (static_cast<double>(anchor) - static_cast<double>(viewport.startFrame)) / current, 0.0,
        canvasWidth);
    const int64_t start = saturatingInt64(static_cast<double>(anchor) - zoom * offset);
    WaveformViewport next = viewport;
    next.framesPerPixel = zoom;
    next.startFrame = clampedViewportStart(start, viewport.totalFrames, zoom, canvasWidth);
    return next;
}

int64_t defaultZoomAnchorFrame(const WaveformViewport& viewport, double canvasWidth,
                               int64_t playhead) {
    const int64_t span = visibleSpanFrames(viewport.framesPerPixel, canvasWidth);
    // Both edges count as in view, the same test that startRevealingSeekTarget uses.
    if (viewport.startFrame <= playhead &&
        static_cast<double>(playhead) <= static_cast<double>(viewport.startFrame) + double(span))
        return playhead;
    return saturatingInt64(static_cast<double>(viewport.startFrame) +
                           double(saturatingInt64(viewport.framesPerPixel * canvasWidth * 0.5)));
}

QString shortestDecimal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return QString::number(value);
    // to_chars writes no terminating zero, so the length must come from the returned end.
    const std::string_view text(buffer, size_t(end - buffer));
    QString out = QString::fromLatin1(text.data(), qsizetype(text.size()));
    // Text with an exponent, such as 1e+20, is left alone because a trailing .0 would make it
    // unreadable as a number; infinities and NaN are left alone too.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string_view::npos) out += u".0"_qs;
    return out;
}

} // namespace morrowdale
