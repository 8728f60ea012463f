// Navigation of the waveform view (seek, scroll, zoom, fit, reveal), the peaks the views draw,
// and the beat grid of the visible stretch.
#include "core/app_environment.h"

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

// Moves the waveform viewport and supplies what is drawn in it. Navigation copies the viewport,
// lets the shared viewport functions compute a new start or scale, and stores the copy through
// setViewport. Peaks are either cut from those already held or asked of the engine. The beat grid
// is planned from the visible stretch and fetched in the background, with a request ID and the
// waveform revision deciding whether an answer still counts.
constexpr double kFallbackSeekRate = 44100.0;

// The synchronous peaks source of the views: `peaks` of `totalFrames` cut to [from, to) and
// resampled to `buckets` bins.
std::optional<QList<float>> peaksInRange(const std::optional<WaveformPeaks>& peaks,
                                         int64_t totalFrames, int64_t from, int64_t to,
                                         int64_t buckets) {
    if (!peaks || totalFrames <= 0 || buckets <= 0) return std::nullopt;
    // Clamps both ends into the audio and keeps b from falling below a. With 1000 frames, -50 to
    // 400 becomes 0 to 400, and a reversed 600 to 200 becomes the empty range 600 to 600.
    const int64_t a = std::max<int64_t>(std::min(totalFrames, from), 0);
    const int64_t b = std::max(std::min(totalFrames, to), a);
    return resamplePeaks(slicePeaks(peaks->samples, a, b, totalFrames), buckets);
}

} // namespace

int64_t AppEnvironment::clampedViewportStart(int64_t start, int64_t totalFrames,
                                             double framesPerPixel) const {
    // The namespace is needed: inside the class the bare name finds this three-argument member and
    // hides the free function.
    return morrowdale::clampedViewportStart(start, totalFrames, framesPerPixel,
                                            waveformCanvasWidth_);
}

// Steps from the playhead while playing and from the edit cursor otherwise. At 48000 Hz, -5
// seconds from frame 100000 gives 100000 - 240000 = -140000, which is clamped to 0. Cursor and
// player both get the clamped frame.
void AppEnvironment::seekBy(double seconds) {
    const double rate = playback_->sampleRate() > 0.0 ? playback_->sampleRate() : kFallbackSeekRate;
    const int64_t step = saturatingInt64(seconds * rate);
    const int64_t base = playback_->isPlaying() ? playback_->playheadFrame() : editCursorFrame_;
    const int64_t target =
        std::clamp<int64_t>(saturatingInt64(static_cast<double>(base) + static_cast<double>(step)),
                            0, std::max<int64_t>(viewport_.totalFrames, 0));
    setEditCursorFrame(target);
    playback_->seek(target);
    // The sign of the step is passed along as the direction of travel. An empty answer leaves the
    // view where it is.
    if (auto start =
            startRevealingSeekTarget(viewport_, waveformCanvasWidth_, target, seconds < 0.0)) {
        WaveformViewport next = viewport_;
        next.startFrame = *start;
        setViewport(next);
    }
}

void AppEnvironment::scrollBy(int64_t pages) {
    if (viewport_.totalFrames <= 0) return;
    WaveformViewport next = viewport_;
    next.startFrame = scrolledStart(viewport_, pages);
    setViewport(next);
}

void AppEnvironment::zoom(double factor, std::optional<int64_t> anchor) {
    // Written as a negated comparison so that a NaN width is turned away as well.
    if (viewport_.totalFrames < 1 || !(waveformCanvasWidth_ > 1.0)) return;
    AppLogger::ui.debug(u"zoom ×"_qs + shortestDecimal(factor));
    const int64_t around = anchor ? *anchor : defaultZoomAnchor();
    if (auto next = zoomedViewport(viewport_, waveformCanvasWidth_, factor, around))
        setViewport(*next);
}

int64_t AppEnvironment::defaultZoomAnchor() const {
    return defaultZoomAnchorFrame(viewport_, waveformCanvasWidth_, playback_->playheadFrame());
}

void AppEnvironment::fitView() {
    if (viewport_.totalFrames < 1) return;
    AppLogger::ui.info(u"fit viewport"_qs);
    WaveformViewport next = viewport_;
    next.startFrame = 0;
    // A provisional scale; the new fit token below is what tells the view to fit itself to its
    // real width.
    next.framesPerPixel = 1.0;
    setViewport(next);
    setFitToken(fitToken_ + 1);
}

void AppEnvironment::revealRange(int64_t a, int64_t b) {
    if (viewport_.totalFrames <= 0 || !(waveformCanvasWidth_ > 1.0)) return;
    AppLogger::ui.info(u"reveal [%1..%2]"_qs.arg(a).arg(b));
    if (auto next = revealedViewport(viewport_, waveformCanvasWidth_, a, b)) setViewport(*next);
}

QCoro::Task<std::optional<WaveformPeaks>>
AppEnvironment::waveformBandPeaks(int64_t from, int64_t to, int64_t buckets) {
    // The coroutine keeps its own share of the bridge and touches no member after the wait, so it
    // needs no check that the state still exists.
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    auto request = bridge->waveformBandPeaks(from, to, buckets);
    auto peaks = co_await request;
    if (!peaks) co_return std::nullopt;
    co_return WaveformPeaks{std::move(peaks).value()};
}

std::optional<QList<float>> AppEnvironment::waveformPeaksInRange(int64_t from, int64_t to,
                                                                 int64_t buckets) const {
    return peaksInRange(waveform_, viewport_.totalFrames, from, to, buckets);
}

std::optional<QList<float>> AppEnvironment::previousStatePeaksInRange(int64_t from, int64_t to,
                                                                      int64_t buckets) const {
    // Uses the length that belongs to the earlier peaks, not the viewport's, because an edit may
    // have changed the number of frames.
    return peaksInRange(previousStatePeaks_, previousStateTotalFrames_, from, to, buckets);
}

void AppEnvironment::requestBeatGrid() {
    const int64_t rate = audio_ ? audio_->sampleRate : 0;
    const BeatGridPlan plan =
        planBeatGridRequest(rate, viewport_, waveformCanvasWidth_, beatGrid_, waveformRevision_);
    switch (plan.action) {
    case BeatGridPlan::Action::clearGrid:
        if (beatGrid_) setBeatGrid(std::nullopt);
        return;
    case BeatGridPlan::Action::keep:
        return;
    case BeatGridPlan::Action::request:
        break;
    }
    // Half the distance is added to the lower end, so the two ends are never summed and cannot
    // overflow: 96000 to 288000 gives 96000 + 96000 = 192000.
    const int64_t middle =
        plan.range.lowerBound + (plan.range.upperBound - plan.range.lowerBound) / 2;
    const double hint = analysis_->bpmAtFrame(middle);
    const int64_t downbeat = nearestDownbeat(userDownbeats_, plan.range);
    // Replacing the ID makes the answer to an earlier request stale, so it has to be set before
    // the new fetch is launched.
    beatGridRequest_ = QUuid::createUuid();
    launch(fetchBeatGrid(beatGridRequest_, waveformRevision_, plan.range, hint, downbeat, rate));
}

QCoro::Task<> AppEnvironment::fetchBeatGrid(QUuid request, int64_t revision, ClosedFrameRange range,
                                            double bpmHint, int64_t downbeat, int64_t sampleRate) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    auto fetching = bridge->beatGrid(range.lowerBound, range.upperBound, bpmHint, downbeat, -1,
                                     sampleRate, revision);
    auto grid = co_await fetching;
    // A newer request, or a change of the audio, makes this answer stale; a failure is dropped.
    if (!self || beatGridRequest_ != request || waveformRevision_ != revision || !grid) co_return;
    setBeatGrid(std::move(grid).value());
}

} // namespace morrowdale
