// The waveform view's state and navigation (seek, scroll, zoom, fit, reveal), the peaks the views
// draw, and the beat grid of the visible stretch.
#include "document/view_navigation.h"

#include "base/app_logger.h"
#include "base/int64_cast.h"
#include "base/peak_bins.h"
#include "base/published_setter.h"
#include "base/running_flows.h"
#include "base/viewport_math.h"
#include "document/audio_document.h"
#include "host/beat_grid_request.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace morrowdale {

namespace {

// Frames per second used by seekBy while the player reports no positive rate, so a step of one
// second still moves 44100 frames.
constexpr double kFallbackSeekRate = 44100.0;

constexpr std::chrono::milliseconds kViewportDebounce{200};

// The synchronous peaks source of the views: `peaks` of `totalFrames` cut to [from, to) and
// resampled to `buckets` bins.
std::optional<QList<float>> peaksInRange(const std::optional<WaveformPeaks>& peaks,
                                         int64_t totalFrames, int64_t from, int64_t to,
                                         int64_t buckets) {
    // Without peaks, length or buckets there is nothing to scale, and the caller gets no value
    // instead of an empty list.
    if (!peaks || totalFrames <= 0 || buckets <= 0) return std::nullopt;
    // Both ends are held to the audio, and b never falls below a, so a reversed or outlying range
    // becomes empty and not negative. With 1000 frames, [-50, 1200) becomes [0, 1000) and [1200,
    // 1500) becomes [1000, 1000).
    const int64_t a = std::max<int64_t>(std::min(totalFrames, from), 0);
    const int64_t b = std::max(std::min(totalFrames, to), a);
    return resamplePeaks(slicePeaks(peaks->samples, a, b, totalFrames), buckets);
}

} // namespace

ViewNavigation::ViewNavigation(AudioDocument& document, std::shared_ptr<HostBridge> bridge,
                               PlaybackEngine& playback, TrackAnalysis& analysis,
                               RunningFlows& flows, QObject* parent)
    : QObject(parent), document_(document), bridge_(std::move(bridge)), playback_(playback),
      analysis_(analysis), flows_(flows) {
    viewportDebounce_.setSingleShot(true);
    viewportDebounce_.setInterval(kViewportDebounce);
    connect(&viewportDebounce_, &QTimer::timeout, this, &ViewNavigation::beatGridRequested);
    // The timer and the revision handler below both emit beatGridRequested, so this connection is
    // the shared way from either of them into requestBeatGrid.
    connect(this, &ViewNavigation::beatGridRequested, this, &ViewNavigation::requestBeatGrid);
    // Calling start() on a running timer begins its wait again, so a scroll or zoom that sends
    // many changes leads to one request.
    connect(this, &ViewNavigation::viewportChanged, this, [this] { viewportDebounce_.start(); });
    // Every change of the audio makes the grid of the old audio wrong at once.
    connect(&document_, &AudioDocument::waveformRevisionChanged, this, [this] {
        // The grid is cleared before the request, so the plan made there finds no old grid to
        // keep. This path does not wait for the debounce timer.
        setBeatGrid(std::nullopt);
        emit beatGridRequested();
    });
    connect(&playback_, &PlaybackEngine::playheadFrameChanged, this,
            [this](qint64 frame) { followPlayhead(frame, playback_.isPlaying()); });
    // Like a change of the viewport, the first one asks for the grid once the loop runs.
    viewportDebounce_.start();
}

// Methods here change published state through these setters, because a direct write to the member
// would skip the signal that the views and the debounce timer depend on.
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setViewport, viewport_, viewportChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setSelection, selection_, selectionChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setEditCursorFrame, editCursorFrame_,
                            editCursorFrameChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setFitToken, fitToken_, fitTokenChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setWaveformCanvasWidth, waveformCanvasWidth_,
                            waveformCanvasWidthChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setIsTextFieldFocused, isTextFieldFocused_,
                            isTextFieldFocusedChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setPreviousStatePeaks, previousStatePeaks_,
                            previousStatePeaksChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setPreviousStateTotalFrames, previousStateTotalFrames_,
                            previousStateTotalFramesChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setBeatGrid, beatGrid_, beatGridChanged)
MORROWDALE_PUBLISHED_SETTER(ViewNavigation, setUserDownbeats, userDownbeats_, userDownbeatsChanged)

void ViewNavigation::followPlayhead(int64_t frame, bool playing) {
    // While playing, the view jumps a page at a time instead of scrolling steadily. It stays put
    // until the playhead leaves the first 85 % of the canvas, then moves so that the playhead sits
    // 15 % from the left.
    if (!playing || waveformCanvasWidth_ <= 1.0 || viewport_.totalFrames <= 0) return;
    const double span = viewport_.framesPerPixel * waveformCanvasWidth_;
    // When the whole audio fits the canvas there is nowhere to scroll. The negated comparison also
    // returns for a NaN span.
    if (!(span < static_cast<double>(viewport_.totalFrames))) return;
    const double position = (static_cast<double>(frame - viewport_.startFrame)) / span;
    if (position <= 0.85 && position >= 0.0) return;
    // With 1000000 frames and a span of 120000 from frame 0, a playhead at 102001 has passed 85 %,
    // so the view starts at 102001 - 18000 = 84001. The clamp keeps the view from running past
    // either end of the audio.
    const double start = std::max(0.0, std::min(static_cast<double>(viewport_.totalFrames) - span,
                                                static_cast<double>(frame) - 0.15 * span));
    WaveformViewport next = viewport_;
    next.startFrame = static_cast<int64_t>(start);
    setViewport(next);
}

void ViewNavigation::updateTotalFrames(int64_t totalFrames) {
    // The length goes first: the revision signal asks for a beat grid, and that request reads the
    // viewport's length.
    holdToLength(totalFrames);
    document_.setWaveformRevision(document_.waveformRevision() + 1);
}

void ViewNavigation::holdToLength(int64_t totalFrames) {
    // The viewport is changed as a copy and published once, so listeners never see it half
    // updated. Its first frame and zoom stay as they are.
    WaveformViewport next = viewport_;
    next.totalFrames = totalFrames;
    setViewport(next);
    if (selection_) {
        // With a new length of 1000, a selection of 900 to 1500 shrinks to 900 to 1000. One of
        // 1200 to 1500 collapses to 1000 to 1000 and is cleared, so no empty selection is left
        // behind.
        const WaveformSelection clamped{std::min(selection_->startFrame, totalFrames),
                                        std::min(selection_->endFrame, totalFrames)};
        setSelection(clamped.startFrame == clamped.endFrame
                         ? std::nullopt
                         : std::optional<WaveformSelection>(clamped));
    }
    setEditCursorFrame(std::min(totalFrames, editCursorFrame_));
}

void ViewNavigation::keepPreviousStatePeaks() {
    // Without a current overview, the overlay kept earlier stays in place.
    if (!document_.waveform()) return;
    setPreviousStatePeaks(document_.waveform());
    setPreviousStateTotalFrames(viewport_.totalFrames);
}

void ViewNavigation::clearBarMarks() {
    // The marks must go before the request, which takes its downbeat from them. Clearing the grid
    // as well keeps the plan from holding on to one built on the old marks.
    setUserDownbeats({});
    setBeatGrid(std::nullopt);
    requestBeatGrid();
}

int64_t ViewNavigation::clampedViewportStart(int64_t start, int64_t totalFrames,
                                             double framesPerPixel) const {
    return ::morrowdale::clampedViewportStart(start, totalFrames, framesPerPixel,
                                              waveformCanvasWidth_);
}

void ViewNavigation::seekBy(double seconds) {
    const double rate = playback_.sampleRate() > 0.0 ? playback_.sampleRate() : kFallbackSeekRate;
    const int64_t step = saturatingInt64(seconds * rate);
    // Steps count from the playhead while playing and from the edit cursor otherwise. The target
    // is written back to the cursor below, so repeated steps add up while stopped.
    const int64_t base = playback_.isPlaying() ? playback_.playheadFrame() : editCursorFrame_;
    // The sum is made in double and saturated, since adding two large int64 values could overflow.
    // Two seconds back from frame 50000 at 44100 gives 50000 - 88200 = -38200, which is held to 0.
    // The inner max keeps the upper bound from falling below the lower one, as std::clamp
    // requires.
    const int64_t target =
        std::clamp<int64_t>(saturatingInt64(static_cast<double>(base) + static_cast<double>(step)),
                            0, std::max<int64_t>(viewport_.totalFrames, 0));
    setEditCursorFrame(target);
    playback_.seek(target);
    // The view moves only when the helper returns a new start; the last argument tells it whether
    // the step went backwards.
    if (auto start =
            startRevealingSeekTarget(viewport_, waveformCanvasWidth_, target, seconds < 0.0)) {
        WaveformViewport next = viewport_;
        next.startFrame = *start;
        setViewport(next);
    }
}

void ViewNavigation::scrollBy(int64_t pages) {
    if (viewport_.totalFrames <= 0) return;
    WaveformViewport next = viewport_;
    next.startFrame = scrolledStart(viewport_, pages);
    setViewport(next);
}

void ViewNavigation::zoom(double factor, std::optional<int64_t> anchor) {
    if (viewport_.totalFrames < 1 || !(waveformCanvasWidth_ > 1.0)) return;
    AppLogger::ui.debug(u"zoom ×"_qs + shortestDecimal(factor));
    // Only a missing anchor falls back to the default, so an explicit anchor at frame 0 is
    // respected.
    const int64_t around = anchor ? *anchor : defaultZoomAnchor();
    if (auto next = zoomedViewport(viewport_, waveformCanvasWidth_, factor, around))
        setViewport(*next);
}

int64_t ViewNavigation::defaultZoomAnchor() const {
    return defaultZoomAnchorFrame(viewport_, waveformCanvasWidth_, playback_.playheadFrame());
}

void ViewNavigation::fitView() {
    if (viewport_.totalFrames < 1) return;
    AppLogger::ui.info(u"fit viewport"_qs);
    // The zoom of 1.0 is only a starting value, as the canvas does the actual fitting when the
    // token changes. The token therefore moves after the reset viewport is published, and it
    // counts up so that fitting twice in a row still gives a new value.
    WaveformViewport next = viewport_;
    next.startFrame = 0;
    next.framesPerPixel = 1.0;
    setViewport(next);
    setFitToken(fitToken_ + 1);
}

void ViewNavigation::revealRange(int64_t a, int64_t b) {
    if (viewport_.totalFrames <= 0 || !(waveformCanvasWidth_ > 1.0)) return;
    AppLogger::ui.info(u"reveal [%1..%2]"_qs.arg(a).arg(b));
    if (auto next = revealedViewport(viewport_, waveformCanvasWidth_, a, b)) setViewport(*next);
}

QCoro::Task<std::optional<WaveformPeaks>>
ViewNavigation::waveformBandPeaks(int64_t from, int64_t to, int64_t buckets) {
    // The local copy keeps the bridge alive across the await even if this object is destroyed
    // meanwhile. Nothing after the await touches a member.
    std::shared_ptr<HostBridge> bridge = bridge_;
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
    return peaksInRange(document_.waveform(), viewport_.totalFrames, from, to, buckets);
}

std::optional<QList<float>> ViewNavigation::previousStatePeaksInRange(int64_t from, int64_t to,
                                                                      int64_t buckets) const {
    // The overlay is scaled by the length it was kept with. Using the current length would shift
    // its peaks after an edit that added or removed frames.
    return peaksInRange(previousStatePeaks_, previousStateTotalFrames_, from, to, buckets);
}

void ViewNavigation::requestBeatGrid() {
    // A rate of 0 tells the plan that no audio is loaded.
    const int64_t rate = document_.audio() ? document_.audio()->sampleRate : 0;
    const BeatGridPlan plan = planBeatGridRequest(rate, viewport_, waveformCanvasWidth_, beatGrid_,
                                                  document_.waveformRevision());
    switch (plan.action) {
    case BeatGridPlan::Action::clearGrid:
        // The check avoids sending beatGridChanged when there is no grid to clear.
        if (beatGrid_) setBeatGrid(std::nullopt);
        return;
    case BeatGridPlan::Action::keep:
        // The request id is left alone, so a fetch still under way can deliver its answer.
        return;
    case BeatGridPlan::Action::request:
        break;
    }
    // The tempo hint is taken at the middle of the planned range: 100000 to 300000 gives 200000.
    // Halving the difference avoids overflow in the sum of both ends.
    const int64_t middle = plan.range.start + (plan.range.end - plan.range.start) / 2;
    const double hint = analysis_.bpmAtFrame(middle);
    const int64_t downbeat = nearestDownbeat(userDownbeats_, plan.range);
    // The new id is stored before the fetch starts, which makes the answer of any earlier fetch
    // stale.
    beatGridRequest_ = QUuid::createUuid();
    start(fetchBeatGrid(beatGridRequest_, document_.waveformRevision(), plan.range, hint, downbeat,
                        rate));
}

QCoro::Task<> ViewNavigation::fetchBeatGrid(QUuid request, int64_t revision, FrameRange range,
                                            double bpmHint, int64_t downbeat, int64_t sampleRate) {
    // The token lives until the coroutine ends, so the fetch counts as running on every way out.
    const auto running = flows_.token();
    // This object may be gone when the answer arrives. The check after the await tests self first,
    // and its short circuit keeps the members from being read in that case.
    QPointer<ViewNavigation> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    auto fetching =
        bridge->beatGrid(range.start, range.end, bpmHint, downbeat, -1, sampleRate, revision);
    auto grid = co_await fetching;
    // A failure leaves the view without a grid (the next view change asks again); it is logged.
    if (!grid)
        AppLogger::host.warn(u"beat grid: "_qs + QString::fromStdString(grid.error().message));
    // A newer request, or a change of the audio, makes this answer stale.
    if (!self || beatGridRequest_ != request || document_.waveformRevision() != revision || !grid)
        co_return;
    setBeatGrid(std::move(grid).value());
}

} // namespace morrowdale
