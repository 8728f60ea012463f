// Navigation of the waveform view (seek, scroll, zoom, fit, reveal), the peaks the views draw,
// and the beat grid of the visible stretch.
#include "core/view_navigation.h"

#include "core/app_environment.h"
#include "core/operation_support.h"

#include "base/app_logger.h"
#include "base/int64_cast.h"
#include "base/peak_bins.h"
#include "base/viewport_math.h"
#include "host/beat_grid_request.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {

// Stands in while the player reports no rate: a step of 5 seconds is then 220500 frames.
constexpr double kFallbackSeekRate = 44100.0;

// The synchronous peaks source of the views: `peaks` of `totalFrames` cut to [from, to) and
// resampled to `buckets` bins.
std::optional<QList<float>> peaksInRange(const std::optional<WaveformPeaks>& peaks,
                                         int64_t totalFrames, int64_t from, int64_t to,
                                         int64_t buckets) {
    // Both ends are clamped to the audio and b is never below a, so an outside or reversed range
    // turns empty instead of negative. With 1000 frames, [-50, 1200) becomes [0, 1000) and [900,
    // 300) becomes [900, 900).
    if (!peaks || totalFrames <= 0 || buckets <= 0) return std::nullopt;
    const int64_t a = std::max<int64_t>(std::min(totalFrames, from), 0);
    const int64_t b = std::max(std::min(totalFrames, to), a);
    return resamplePeaks(slicePeaks(peaks->samples, a, b, totalFrames), buckets);
}

} // namespace

int64_t ViewNavigation::clampedViewportStart(int64_t start, int64_t totalFrames,
                                             double framesPerPixel) const {
    // The leading qualification reaches the free function; the plain name would find this
    // three-argument member and not compile.
    return ::morrowdale::clampedViewportStart(start, totalFrames, framesPerPixel,
                                              env_.waveformCanvasWidth());
}

// Steps from the playhead while playing and from the edit cursor otherwise, then puts both on one
// target. At 48000 Hz, -2 seconds from frame 60000 gives -36000, which is clamped to 0.
void ViewNavigation::seekBy(double seconds) {
    const double rate =
        env_.playback().sampleRate() > 0.0 ? env_.playback().sampleRate() : kFallbackSeekRate;
    const int64_t step = saturatingInt64(seconds * rate);
    const int64_t base =
        env_.playback().isPlaying() ? env_.playback().playheadFrame() : env_.editCursorFrame();
    // Adding in double and saturating keeps a huge step from overflowing int64_t before the clamp.
    // The inner max keeps the upper bound from dropping below 0, which std::clamp does not allow.
    const int64_t target =
        std::clamp<int64_t>(saturatingInt64(static_cast<double>(base) + static_cast<double>(step)),
                            0, std::max<int64_t>(env_.viewport().totalFrames, 0));
    env_.setEditCursorFrame(target);
    env_.playback().seek(target);
    // The view scrolls only when the helper returns a new start; the last argument tells it that
    // the seek went backwards.
    if (auto start = startRevealingSeekTarget(env_.viewport(), env_.waveformCanvasWidth(), target,
                                              seconds < 0.0)) {
        WaveformViewport next = env_.viewport();
        next.startFrame = *start;
        env_.setViewport(next);
    }
}

void ViewNavigation::scrollBy(int64_t pages) {
    if (env_.viewport().totalFrames <= 0) return;
    WaveformViewport next = env_.viewport();
    next.startFrame = scrolledStart(env_.viewport(), pages);
    env_.setViewport(next);
}

void ViewNavigation::zoom(double factor, std::optional<int64_t> anchor) {
    // Written as a negated comparison so that a NaN width is turned away too.
    if (env_.viewport().totalFrames < 1 || !(env_.waveformCanvasWidth() > 1.0)) return;
    AppLogger::ui.debug(u"zoom ×"_qs + shortestDecimal(factor));
    // The optional is tested, not its value, so an explicit anchor at frame 0 is honoured.
    const int64_t around = anchor ? *anchor : defaultZoomAnchor();
    if (auto next = zoomedViewport(env_.viewport(), env_.waveformCanvasWidth(), factor, around))
        env_.setViewport(*next);
}

int64_t ViewNavigation::defaultZoomAnchor() const {
    return defaultZoomAnchorFrame(env_.viewport(), env_.waveformCanvasWidth(),
                                  env_.playback().playheadFrame());
}

void ViewNavigation::fitView() {
    if (env_.viewport().totalFrames < 1) return;
    AppLogger::ui.info(u"fit viewport"_qs);
    WaveformViewport next = env_.viewport();
    next.startFrame = 0;
    next.framesPerPixel = 1.0;
    env_.setViewport(next);
    // Raised on each call that gets this far, so the token differs even if the viewport already
    // held these values. The scale of 1.0 above is fixed, not worked out from the length and the
    // canvas width.
    env_.setFitToken(env_.fitToken() + 1);
}

void ViewNavigation::revealRange(int64_t a, int64_t b) {
    if (env_.viewport().totalFrames <= 0 || !(env_.waveformCanvasWidth() > 1.0)) return;
    AppLogger::ui.info(u"reveal [%1..%2]"_qs.arg(a).arg(b));
    if (auto next = revealedViewport(env_.viewport(), env_.waveformCanvasWidth(), a, b))
        env_.setViewport(*next);
}

QCoro::Task<std::optional<WaveformPeaks>>
ViewNavigation::waveformBandPeaks(int64_t from, int64_t to, int64_t buckets) {
    // The local pointer keeps the bridge alive across the await. After it, no member is touched,
    // which is why this coroutine needs no check that the view still exists.
    std::shared_ptr<HostBridge> bridge = env_.hostBridge_;
    auto request = bridge->waveformBandPeaks(from, to, buckets);
    auto peaks = co_await request;
    if (!peaks) {
        AppLogger::host.warn(u"band peaks: "_qs + QString::fromStdString(peaks.error().message));
        co_return std::nullopt;
    }
    co_return WaveformPeaks{std::move(peaks).value()};
}

std::optional<QList<float>> ViewNavigation::waveformPeaksInRange(int64_t from, int64_t to,
                                                                 int64_t buckets) const {
    return peaksInRange(env_.document().waveform(), env_.viewport().totalFrames, from, to, buckets);
}

std::optional<QList<float>> ViewNavigation::previousStatePeaksInRange(int64_t from, int64_t to,
                                                                      int64_t buckets) const {
    // The earlier state is cut with its own length, not the viewport's: after an edit that changed
    // the length, the current total would map frames to the wrong bins.
    return peaksInRange(env_.previousStatePeaks(), env_.previousStateTotalFrames(), from, to,
                        buckets);
}

void ViewNavigation::requestBeatGrid() {
    // Without audio the rate is 0, and the plan decides what follows from that.
    const int64_t rate = env_.document().audio() ? env_.document().audio()->sampleRate : 0;
    const BeatGridPlan plan =
        planBeatGridRequest(rate, env_.viewport(), env_.waveformCanvasWidth(), env_.beatGrid(),
                            env_.document().waveformRevision());
    switch (plan.action) {
    case BeatGridPlan::Action::clearGrid:
        if (env_.beatGrid()) env_.setBeatGrid(std::nullopt);
        return;
    case BeatGridPlan::Action::keep:
        return;
    case BeatGridPlan::Action::request:
        break;
    }
    // Adding half the width to the start avoids summing two large ends; 1000 to 5000 gives 3000.
    // The tempo hint is taken at this one frame for the whole range.
    const int64_t middle = plan.range.start + (plan.range.end - plan.range.start) / 2;
    const double hint = env_.analysis().bpmAtFrame(middle);
    const int64_t downbeat = nearestDownbeat(env_.userDownbeats(), plan.range);
    // Replaced before the fetch starts, so an answer still under way for the previous identifier
    // no longer matches and is dropped.
    beatGridRequest_ = QUuid::createUuid();
    start(fetchBeatGrid(beatGridRequest_, env_.document().waveformRevision(), plan.range, hint,
                        downbeat, rate));
}

// The arguments are taken by value because the coroutine goes on after requestBeatGrid has
// returned.
QCoro::Task<> ViewNavigation::fetchBeatGrid(QUuid request, int64_t revision, FrameRange range,
                                            double bpmHint, int64_t downbeat, int64_t sampleRate) {
    const RunningFlow running(env_);
    // Tracks the environment, since this class is no QObject and cannot be tracked itself. `self`
    // has to be the first test after the await, because the tests after it read members.
    QPointer<AppEnvironment> self(&env_);
    std::shared_ptr<HostBridge> bridge = env_.hostBridge_;
    auto fetching =
        bridge->beatGrid(range.start, range.end, bpmHint, downbeat, -1, sampleRate, revision);
    auto grid = co_await fetching;
    // A failure leaves the view without a grid (the next view change asks again); it is logged.
    if (!grid)
        AppLogger::host.warn(u"beat grid: "_qs + QString::fromStdString(grid.error().message));
    // A newer request, or a change of the audio, makes this answer stale.
    if (!self || beatGridRequest_ != request || env_.document().waveformRevision() != revision ||
        !grid)
        co_return;
    env_.setBeatGrid(std::move(grid).value());
}

} // namespace morrowdale
