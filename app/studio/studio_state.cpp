/*
 * Keeps the last render, the preview and the studio's render files in step with the transition
 * settings, and places the timeline window. Edits of the settings change a copy of spec_ and hand
 * it to setSpec, which stops the preview, lets a stale render go and then signals. A path counts
 * as the studio's own from adoptRenderFile until it is released or removed, and only files listed
 * in ownedRenders_ are deleted. The view methods derive zoom and scroll from the timeline length
 * and the beat.
 */
#include "studio/studio_state.h"

#include "base/private_temp_dir.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

// Fewest beats the timeline window shows.
constexpr double kMinVisibleBeats = 2.0;

} // namespace

StudioState::StudioState(QObject* parent) : QObject(parent) {
    followTimer_.setInterval(kFollowTickMs);
    followTimer_.setTimerType(Qt::PreciseTimer);
    connect(&followTimer_, &QTimer::timeout, this, &StudioState::followTick);
}

StudioState::~StudioState() {
    followTimer_.stop();
    // Playback is stopped before the files go, as the player may be on one of them.
    if (player_) player_->stop();
    for (const QString& path : std::as_const(ownedRenders_)) QFile::remove(path);
}

// Every published assignment notifies, also one that stores an equal value.
void StudioState::setSpec(TransitionSpec spec) {
    // Taken before spec_ is overwritten. A caller that moves B and wants a snap note must set the
    // note after this call, or the check below clears it.
    const bool differs = !(spec == spec_);
    // A note on where B snapped says nothing once B has moved again (reset, nudged, dragged).
    if (spec.bShiftSeconds != spec_.bShiftSeconds && message_ &&
        message_->startsWith(snapMessageStart()))
        message_.reset();
    spec_ = std::move(spec);
    if (differs) {
        // The preview may be playing the very file that dropStaleRender deletes, so it stops
        // first.
        stopPreview();
        dropStaleRender();
    }
    emit changed();
}

void StudioState::dropStaleRender() {
    if (!lastRender_ || !renderedSpec_ || *renderedSpec_ == spec_) return;
    // Only a file the studio made itself goes (with the render that names it); one the user or
    // a client named stays theirs.
    if (!ownedRenders_.contains(lastRender_->url)) return;
    // The path passed here lives inside lastRender_, so the file has to go before the reset
    // destroys the string.
    removeIfOwned(lastRender_->url);
    lastRender_.reset();
    renderedSpec_.reset();
}

void StudioState::setLoopPreview(bool value) {
    const bool differs = value != loopPreview_;
    loopPreview_ = value;
    if (differs) stopPreview();
    emit changed();
}

void StudioState::setTrack(Deck deck, std::optional<StudioTrackInfo> info) {
    (deck == Deck::a ? trackA_ : trackB_) = std::move(info);
    emit changed();
}

void StudioState::setAnalyzing(std::optional<Deck> deck) {
    analyzing_ = deck;
    emit changed();
}

void StudioState::setRendering(bool value) {
    rendering_ = value;
    emit changed();
}

void StudioState::setMessage(std::optional<QString> text) {
    message_ = std::move(text);
    emit changed();
}

void StudioState::setRender(StudioRenderResult result, TransitionSpec from) {
    // A new render at the same path keeps its file. Whether `from` still matches the settings is
    // left to currentRender.
    if (lastRender_ && lastRender_->url != result.url) removeIfOwned(lastRender_->url);
    lastRender_ = std::move(result);
    renderedSpec_ = std::move(from);
    emit changed();
}

void StudioState::setTimelineStart(double seconds) {
    timelineStart_ = seconds;
    emit changed();
}

void StudioState::setTimelineZoomField(double zoom) {
    timelineZoom_ = zoom;
    emit changed();
}

void StudioState::setPreviewStart(double seconds) {
    previewStart_ = seconds;
    emit changed();
}

void StudioState::setPreviewEnd(std::optional<double> seconds) {
    previewEnd_ = seconds;
    emit changed();
}

void StudioState::setSelection(std::optional<Range> range) {
    selection_ = range;
    emit changed();
}

void StudioState::setSnapToKicks(bool value) {
    snapToKicks_ = value;
    emit changed();
}

void StudioState::setFollowPlayhead(bool value) {
    followPlayhead_ = value;
    emit changed();
}

// --- Edits ---

bool StudioState::setTempo(double bpm) {
    if (bpm > kMaxStudioTempo) {
        setMessage(u"The tempo must be at most "_qs + QString::number(kMaxStudioTempo) +
                   u" BPM."_qs);
        return false;
    }
    TransitionSpec spec = spec_;
    spec.bpm = bpm;
    setSpec(std::move(spec));
    return true;
}

void StudioState::setSourceStart(bool on) {
    TransitionSpec spec = spec_;
    spec.aStartSeconds.reset();
    if (on) {
        // The lead-in is negative time before the cue. Two phrases at 120 BPM give 2 × −16 × 0.5 =
        // −16 s, so at deck speed 1 a cue at 40 s starts A at 24 s, and a cue at 10 s is held at
        // 0.
        const double lead = spec_.leadPhrases * -16.0 * beatSeconds();
        spec.aStartSeconds = std::max(spec_.a.phraseStart + deckSpeed(Deck::a) * lead, 0.0);
    }
    setSpec(std::move(spec));
}

void StudioState::setSourceStartSeconds(double seconds) {
    TransitionSpec spec = spec_;
    spec.aStartSeconds = std::min(std::max(seconds, 0.0), spec.a.phraseStart);
    setSpec(std::move(spec));
}

std::optional<StudioRenderResult> StudioState::currentRender() const {
    // Compared by value, so a render in a file the studio does not own becomes current again when
    // the settings are put back.
    if (renderedSpec_ && *renderedSpec_ == spec_) return lastRender_;
    return std::nullopt;
}

// --- Render files ---

Result<QString, Failure> StudioState::makeRenderURL() {
    const auto folder = ensureWorkingDir();
    if (!folder) return folder.error();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // This makes a name, not a file, and the path is not owned until adoptRenderFile is called
    // with it.
    return QDir(*folder).filePath(u"transition-"_qs + id + u".wav"_qs);
}

void StudioState::adoptRenderFile(const QString& path) {
    if (!ownedRenders_.contains(path)) ownedRenders_.append(path);
}

void StudioState::releaseRenderFile(const QString& path) {
    ownedRenders_.removeAll(path);
}

void StudioState::discardRenderFile(const QString& path) {
    removeIfOwned(path);
}

void StudioState::removeIfOwned(const QString& path) {
    if (!ownedRenders_.contains(path)) return;
    // A file still playing in the preview is stopped first; setSpec has already stopped it.
    ownedRenders_.removeAll(path);
    QFile::remove(path);
}

// --- View ---

double StudioState::visibleSpan() const {
    return std::max(timelineLength() / timelineZoom_, kMinVisibleBeats * beatSeconds());
}

double StudioState::visibleTimelineStart() const {
    // The stored scroll is left alone and capped for reading: on 96 s with 24 s visible, a stored
    // 80 reads as 72.
    return std::min(timelineStart_, std::max(timelineLength() - visibleSpan(), 0.0));
}

void StudioState::selectRange(double lower, double upper) {
    stopPreview();
    const double length = timelineLength();
    const double lo = std::min(std::max(lower, 0.0), length);
    const double hi = std::min(std::max(upper, 0.0), length);
    // Catches an empty or reversed range, one wholly outside the timeline, and NaN. The old
    // selection then stays, though the preview has already stopped.
    if (!(lo < hi)) return;
    selection_ = Range{lo, hi};
    previewStart_ = lo;
    previewEnd_ = hi;
    emit changed();
}

void StudioState::zoomToSelection() {
    if (!selection_) return;
    const double beat = beatSeconds();
    const double length = timelineLength();
    const double span = std::max(selection_->second - selection_->first, kMinVisibleBeats * beat);
    // Selecting 30 to 42 s of 96 s gives zoom 8 and start 30. A selection under two beats is
    // widened, and near the end the start moves back so the window still fits.
    timelineZoom_ = std::max(length / span, 1.0);
    const double visible = std::max(length / timelineZoom_, kMinVisibleBeats * beat);
    timelineStart_ = std::min(selection_->first, std::max(length - visible, 0.0));
    emit changed();
}

void StudioState::setTimelineZoom(double zoom) {
    const double beat = beatSeconds();
    const double length = timelineLength();
    // NaN asks for nothing: it stays at the smallest zoom.
    const double asked = std::isnan(zoom) ? 1.0 : std::max(zoom, 1.0);
    timelineZoom_ = std::min(std::max(length / (kMinVisibleBeats * beat), 1.0), asked);
    const double visible = std::max(length / timelineZoom_, kMinVisibleBeats * beat);
    // Centres the window on the cue point: 12 s visible around 40 s start at 34. The limit of 0 is
    // applied last, so it wins when the window is longer than the timeline.
    timelineStart_ = std::max(std::min(previewStart_ - visible / 2, length - visible), 0.0);
    emit changed();
}

} // namespace morrowdale
