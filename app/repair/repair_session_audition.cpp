// Auditions of a repair (a join, a compared stretch), zooming the waveform to it and focusing
// its row.
#include "repair/repair_session.h"

#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "mixcheck/audition.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

using Refusal = Outcome<>::Refusal;

// In `previewRepair` this is both how far the revealed range reaches on each side of the join and,
// as a rule, how far into the rendered block the join lies.
constexpr int64_t kJoinContextSeconds = 3;
const QString kNotAuditionable = QStringLiteral("The repair cannot be auditioned now.");
const QString kReplaced = QStringLiteral("Another audition took its place.");

// Frames of a bound that is not a finite number that fits a frame count are none.
std::optional<int64_t> nearestFrame(double seconds, int64_t rate) {
    const double frames = std::round(seconds * static_cast<double>(rate));
    // Converting a double outside the range of int64_t is undefined, so the limit sits just below
    // the type's maximum of about 9.22e18. NaN and infinities survive the rounding and are caught
    // here.
    if (!std::isfinite(frames) || std::abs(frames) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(frames);
}

} // namespace

// Only one side of the join follows the mix; on the other side the result holds at the join. With
// joinInPreview 300 and joinInMix 1000, a beginning maps p = 100 to 800 and p = 450 to 1000, while
// an ending maps p = 100 to 1000 and p = 450 to 1150.
int64_t RepairSession::previewFrameToMixFrame(int64_t p, bool ending, int64_t joinInPreview,
                                              int64_t joinInMix) {
    if (!ending) return p < joinInPreview ? joinInMix - (joinInPreview - p) : joinInMix;
    return p < joinInPreview ? joinInMix : joinInMix + (p - joinInPreview);
}

QCoro::Task<Outcome<>> RepairSession::previewRepair(QUuid id, bool ending) {
    const auto it = item(id);
    const auto& audio = host_.document.audio();
    // The match holds positions in seconds of the waveform it was made against, so another
    // revision means they may point at other audio.
    if (!it || !it->match || !audio || !it->isReadyToApply() ||
        it->revision != host_.document.waveformRevision())
        co_return Outcome<>::refused(Refusal::unavailable, kNotAuditionable);
    const int64_t rate = audio->sampleRate;
    const int64_t total = host_.view.viewport().totalFrames;
    const TransitionMatch match = *it->match;
    if (!match.fitsMix(static_cast<double>(total) / static_cast<double>(rate)))
        co_return Outcome<>::refused(Refusal::unavailable, kNotAuditionable);
    const int64_t join = static_cast<int64_t>(
        std::trunc((ending ? match.mixEnd : match.mixStart) * static_cast<double>(rate)));
    const int64_t context = kJoinContextSeconds * rate;
    // Clamped to the mix: a join one second in reveals from frame 0 to second four.
    host_.view.revealRange(std::max<int64_t>(0, join - context), std::min(total, join + context));
    playback_.pause();
    // The earlier audition is stopped before the state of the new one is set. `play` reads the
    // request only after this, and that request is what identifies the new audition.
    audition_.stopTransitionPreview();
    audition_.setTransitionPreviewLoading(true);
    audition_.setTransitionPreviewKind(TransitionPreviewKind{TransitionPreviewKind::Join{ending}});
    audition_.setTransitionPreviewItemID(id);
    // Before a beginning join less than three seconds into the mix, the block starts at the mix's
    // first frame, so the join lies at its own frame in the preview.
    const int64_t joinInPreview = ending || join >= context ? context : join;
    // Fade and level compensation are the values `replaceTransition` also hands to the bridge, so
    // the audition follows the row's current settings.
    auto rendering =
        bridge_->previewTransition(match, rate, ending, it->fade, it->levelCompensationDb());
    // The values are captured by copy because the map is handed on to the audition and must not
    // depend on this coroutine's frame.
    auto playing = play(id, std::move(rendering), [=](int64_t p) {
        return previewFrameToMixFrame(p, ending, joinInPreview, join);
    });
    co_return co_await playing;
}

// Plays a single window from one source instead of a rendered join: `ending` picks the join,
// `replacement` picks the clip side over the mix side.
QCoro::Task<Outcome<>> RepairSession::previewRepairWindow(QUuid id, bool ending, bool replacement) {
    const auto it = item(id);
    const auto& audio = host_.document.audio();
    if (!it || !it->match || !audio || !it->isReadyToApply() ||
        it->revision != host_.document.waveformRevision())
        co_return Outcome<>::refused(Refusal::unavailable, kNotAuditionable);
    const TransitionMatch& match = *it->match;
    const SecondsWindow window = ending
                                     ? (replacement ? match.endClipWindow : match.endMixWindow)
                                     : (replacement ? match.startClipWindow : match.startMixWindow);
    const int64_t rate = audio->sampleRate;
    const auto start = nearestFrame(window.lower, rate);
    const auto stop = nearestFrame(window.upper, rate);
    // Refused before playback is touched, so an empty window or an unusable bound leaves a running
    // audition as it was.
    if (window.lower == window.upper || !start || !stop)
        co_return Outcome<>::refused(Refusal::unavailable, kNotAuditionable);
    playback_.pause();
    audition_.stopTransitionPreview();
    audition_.setTransitionPreviewLoading(true);
    audition_.setTransitionPreviewKind(
        TransitionPreviewKind{TransitionPreviewKind::Window{ending, replacement}});
    audition_.setTransitionPreviewItemID(id);
    if (!replacement) {
        // A window that starts at or past the end of the mix reveals nothing, but the rendering is
        // still requested with the unclipped bounds.
        const int64_t end = std::min(host_.view.viewport().totalFrames, *stop);
        if (*start < end) host_.view.revealRange(*start, end);
    }
    auto rendering =
        bridge_->transitionWindow(rate, replacement ? match.repairID : -1, window.lower,
                                  window.upper, it->levelCompensationDb());
    // The map stays empty for the replacement, whose frames have no place in the mix. For the mix
    // side, with the window starting at frame 88200, block frame 100 is mix frame 88300.
    std::function<int64_t(int64_t)> map;
    if (!replacement) map = [s = *start](int64_t p) { return s + p; };
    auto playing = play(id, std::move(rendering), std::move(map));
    co_return co_await playing;
}

// Shared tail of both previews: waits for the rendering, drops it if it is outdated, then hands it
// to the audition together with the map.
QCoro::Task<Outcome<>> RepairSession::play(QUuid id, QFuture<Result<ByteBlock>> rendering,
                                           std::function<int64_t(int64_t)> map) {
    QPointer<RepairSession> self(this);
    const auto counted = host_.flows.token();
    // Read before the wait, so that a change of request during the rendering shows up as a
    // difference afterwards.
    const QUuid request = audition_.transitionPreviewRequest();
    const Result<ByteBlock> rendered = co_await rendering;
    // `self` must be tested first, since `audition_` is reached through this object. A replaced
    // audition leaves the loading flag alone, because it now belongs to the newer one.
    if (!self || audition_.transitionPreviewRequest() != request)
        co_return Outcome<>::refused(Refusal::unavailable, kReplaced);
    const Result<void, Failure> played = audition_.play(rendered, std::move(map));
    // A rendering that cannot be played marks the row itself as failed, and `replaceAdmission`
    // then refuses to splice it.
    if (!played)
        update(id, [&](TransitionRepairItem& it) {
            it.state = State::failed;
            it.failure = played.error().text;
        });
    audition_.setTransitionPreviewLoading(false);
    if (!played) co_return Outcome<>::failed(played.error().text);
    co_return Outcome<>::done();
}

void RepairSession::zoomToRepair(const QUuid& id, ZoomTarget target) {
    const auto it = item(id);
    const auto& audio = host_.document.audio();
    if (!it || !it->match || !audio || !it->isReadyToApply() ||
        it->revision != host_.document.waveformRevision())
        return;
    const int64_t rate = audio->sampleRate;
    const int64_t total = host_.view.viewport().totalFrames;
    const TransitionMatch& match = *it->match;
    if (!match.fitsMix(static_cast<double>(total) / static_cast<double>(rate))) return;
    const SecondsWindow range = target == ZoomTarget::whole
                                    ? SecondsWindow{match.mixStart, match.mixEnd}
                                : target == ZoomTarget::beginning ? match.startMixWindow
                                                                  : match.endMixWindow;
    const auto a = nearestFrame(range.lower, rate);
    const auto b = nearestFrame(range.upper, rate);
    if (!a || !b) return;
    const int64_t lower = std::max<int64_t>(0, *a);
    const int64_t upper = std::min(total, *b);
    // Nothing has been changed up to here, so a range lying wholly outside the mix keeps the
    // present view, highlight and cursor.
    if (lower >= upper) return;
    audition_.setTransitionHighlight(FrameRange{lower, upper});
    host_.view.revealRange(lower, upper);
    host_.view.setEditCursorFrame(lower);
    // Running playback is not interrupted; in that case only the edit cursor moves.
    if (!playback_.isPlaying()) playback_.seek(lower);
    // Counts up on every completed zoom, so zooming to the same range again is still a change.
    audition_.setTransitionZoomToken(audition_.transitionZoomToken() + 1);
}

void RepairSession::focusRepair(const QUuid& id) {
    // Works on a copy and sets it once, so opening one row and closing the others arrives as a
    // single change.
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& it : items) it.expanded = it.id == id;
    setRepairs(std::move(items));
    const auto it = item(id);
    if (it && it->isReadyToApply())
        zoomToRepair(id, ZoomTarget::whole);
    else
        audition_.setTransitionHighlight(std::nullopt);
}

// Unlike `focusRepair` this touches one row only, and leaves the visible range and the cursor
// where they are.
void RepairSession::collapseRepair(const QUuid& id) {
    update(id, [](TransitionRepairItem& it) { it.expanded = false; });
    audition_.setTransitionHighlight(std::nullopt);
}

} // namespace morrowdale
