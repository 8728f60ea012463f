// Listening to the mix check's work: auditions of a proposal as the edit would leave it, the
// edit cursor following them, nudging a splice by beats, and revealing, playing and marking bar 1.
#include "core/app_environment.h"

#include "base/int64_cast.h"
#include "host/host_bridge.h"
#include "mixcheck/fix_math.h"
#include "playback/playback_engine.h"
#include "playback/prepared_playback.h"

#include <QPointer>

#include <cmath>

namespace morrowdale {

namespace {
// Lets the user hear and inspect a proposed fix before it is applied. An audition asks the engine
// for a short rendering of the edit, plays it on the preview player and maps its frames back to
// mix frames, so that the edit cursor follows along. Nudging moves a splice's in point by whole
// beats and has the join measured again. Results that arrive late are dropped when the preview
// request, the revision or the proposal they belong to has changed. The remaining methods show or
// play a flag and mark the start of a bar.
constexpr double kAuditionContextSeconds = 4.0;
constexpr double kRevealMinimumMarginSeconds = 2.0;
constexpr double kLeadInSeconds = 2.0;
} // namespace

void AppEnvironment::auditionProposedCut() {
    if (!proposedCut_ || !audio_) return;
    if (proposedCut_->revision != waveformRevision_) {
        // The proposal's frames belong to audio that has changed since.
        setMixScanError(u"The mix changed since this fix was proposed. Propose it again."_qs);
        return;
    }
    playback_->pause();
    stopTransitionPreview();
    setTransitionPreviewLoading(true);
    setTransitionPreviewKind(TransitionPreviewKind{TransitionPreviewKind::Cut{}});
    setTransitionPreviewItemID(proposedCut_->issueID);
    // The request id travels with the task, which compares it on return to see whether this
    // audition is still the current one.
    launch(auditionTask(*proposedCut_, transitionPreviewRequest_));
}

// Each kind of fix picks both its engine preview and the function that turns a preview frame into
// a mix frame; the two must match, or the cursor would show the wrong place.
QCoro::Task<> AppEnvironment::auditionTask(ProposedCut proposal, QUuid request) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const int64_t sr = audio_->sampleRate;
    const int64_t context = fixmath::secondsOfFrames(kAuditionContextSeconds, sr);
    const int64_t fade = saturatingInt64(proposal.fadeSeconds * static_cast<double>(sr));
    const int64_t lower = proposal.range.lowerBound;
    const int64_t upper = proposal.range.upperBound;
    // Frames heard before the edit. Close to the start there are fewer: a cut at 1 s leaves 1 s,
    // not the usual 4 s.
    const int64_t pre = std::min(lower, context);

    QFuture<Result<ByteBlock>> rendering;
    std::function<int64_t(int64_t)> map;
    const auto* shift = std::get_if<ProposedCut::Shift>(&proposal.mode);
    if (const auto* trim = std::get_if<ProposedCut::Trim>(&proposal.mode)) {
        rendering = bridge->previewTrim(lower, upper, fade, context);
        // After a leading trim the preview begins at the first kept frame. After a trailing trim
        // it begins up to 4 s before the cut: at 48000 Hz with lower at 500000, preview frame 0 is
        // mix frame 308000.
        const int64_t offset = trim->edge == ProposedCut::TrimEdge::leading
                                   ? upper
                                   : std::max<int64_t>(lower - context, 0);
        map = [offset](int64_t p) { return p + offset; };
    } else if (shift && shift->deltaFrames >= 1) {
        rendering =
            bridge->previewInsert(lower, shift->sourceStart, shift->deltaFrames, fade, context);
        map = [=, delta = shift->deltaFrames, source = shift->sourceStart](int64_t p) {
            return fixmath::shiftPreviewFrameToMixFrame(p, pre, lower, delta, source);
        };
    } else {
        rendering = bridge->previewCut(lower, upper, fade, context);
        map = [=](int64_t p) { return fixmath::cutPreviewFrameToMixFrame(p, pre, lower, upper); };
    }
    const Result<ByteBlock> rendered = co_await rendering;
    // A newer request owns the preview state by now, so the loading flag is left to it.
    if (!self || transitionPreviewRequest_ != request) co_return;
    if (!rendered) {
        setMixScanError(QString::fromStdString(rendered.error().message));
    } else if (auto prepared = PreparedPlayback::fromPCMBlock(rendered.value()); !prepared) {
        setMixScanError(prepared.error().message());
    } else {
        transitionPreviewPlayback_->load(std::move(prepared).value());
        // Connected before play, so that the cursor follows from the first playhead change.
        trackTransitionPreviewCursor(std::move(map));
        transitionPreviewPlayback_->play(0);
    }
    setTransitionPreviewLoading(false);
}

void AppEnvironment::trackTransitionPreviewCursor(std::function<int64_t(int64_t)> map) {
    const int64_t total = viewport_.totalFrames;
    if (total < 1) return;
    // Drops the connection of the previous audition, whose map belongs to another edit and would
    // move the cursor as well.
    disconnect(previewCursor_);
    previewCursor_ = connect(transitionPreviewPlayback_, &PlaybackEngine::playheadFrameChanged,
                             this, [this, map = std::move(map), total](qint64 frame) {
                                 // With no preview kind set there is no audition to follow, and
                                 // late playhead changes must not move the cursor.
                                 if (!transitionPreviewKind_) return;
                                 setEditCursorFrame(std::clamp<int64_t>(map(frame), 0, total));
                             });
}

void AppEnvironment::nudgeSplice(int64_t beats) {
    if (!proposedCut_ || !audio_ || proposingCut_) return;
    const auto* splice = std::get_if<ProposedCut::Splice>(&proposedCut_->mode);
    // Also turns away a tempo of zero or NaN, which would spoil the division below.
    if (!splice || !(splice->bpm > 0.0)) return;
    const int64_t sr = audio_->sampleRate;
    const double beatFrames = 60.0 / splice->bpm * static_cast<double>(sr);
    // Rounded after multiplying, so that fractions of a frame do not add up over many beats. At
    // 120 bpm and 48000 Hz a beat is 24000 frames, and two beats are 48000.
    const double step = std::round(beatFrames * static_cast<double>(beats));
    // The new in point must lie more than one second after the out point and before the end of the
    // mix; otherwise the nudge does nothing.
    const double in = static_cast<double>(proposedCut_->range.upperBound) + step;
    // Compared as doubles: an absurd beat count must not overflow the frame arithmetic.
    if (!(static_cast<double>(proposedCut_->range.lowerBound + sr) < in &&
          in < static_cast<double>(viewport_.totalFrames)))
        return;
    setProposingCut(true);
    stopTransitionPreview();
    launch(nudgeTask(*proposedCut_, static_cast<int64_t>(in), beatFrames, waveformRevision_));
}

// Measures the join at the new in point and updates the proposal in place. If the measurement
// fails or finds nothing, the requested frame is kept with match values of zero.
QCoro::Task<> AppEnvironment::nudgeTask(ProposedCut proposal, int64_t inFrame, double beatFrames,
                                        int64_t revision) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const double bpm = std::get<ProposedCut::Splice>(proposal.mode).bpm;
    const int64_t lower = proposal.range.lowerBound;
    auto measuring = bridge->measureSpliceOut(lower, inFrame, bpm);
    const auto measured = co_await measuring;
    if (!self) co_return;
    const std::optional<SpliceCut> result =
        measured ? measured.value() : std::optional<SpliceCut>();
    // The answer counts only if the audio is unchanged and the proposal held now is for the same
    // issue.
    if (waveformRevision_ == revision && proposedCut_ &&
        proposedCut_->issueID == proposal.issueID) {
        if (const auto* current = std::get_if<ProposedCut::Splice>(&proposedCut_->mode)) {
            // The engine may settle on a slightly different frame; the limit keeps the range from
            // running backwards.
            const int64_t in = result ? std::max(result->inFrame, lower) : inFrame;
            ProposedCut next = *proposedCut_;
            next.range = {lower, in};
            // The weaker of the two bands decides how good the join is.
            next.joinMatch = result ? std::min(result->bass, result->mids) : 0.0;
            // The count follows the frame actually used: 96000 frames at 24000 per beat are 4
            // beats.
            next.beatsRemoved = roundedInt64(static_cast<double>(in - lower) / beatFrames);
            next.mode = ProposedCut::Splice{current->score, result ? result->bass : 0.0,
                                            result ? result->mids : 0.0, bpm};
            setProposedCut(std::move(next));
        }
    }
    setProposingCut(false);
}

void AppEnvironment::revealIssue(const MixIssue& issue) {
    if (!audio_) return;
    const int64_t sr = audio_->sampleRate;
    setSelectedIssueID(issue.id);
    // Half the flag's length on either side, but at least 2 s: a 10 s flag gets 5 s, a 1 s flag
    // gets 2 s.
    const double margin = std::max(0.5 * (issue.end - issue.start), kRevealMinimumMarginSeconds);
    const int64_t marginFrames = fixmath::secondsOfFrames(margin, sr);
    const FrameSpan span = issue.frameRange(sr);
    const int64_t from = std::max<int64_t>(span.first - marginFrames, 0);
    // Added as doubles and saturated, so that a flag with a huge end cannot overflow the sum.
    const int64_t to =
        std::min(saturatingInt64(static_cast<double>(span.end) + static_cast<double>(marginFrames)),
                 viewport_.totalFrames);
    // Reached with nothing to show when the flag lies wholly past the end of the audio.
    if (from >= to) return;
    revealRange(from, to);
    setEditCursorFrame(std::max<int64_t>(span.first - 2 * sr, 0));
    // Playback that is already running is not pulled away by a mere reveal.
    if (!playback_->isPlaying()) playback_->seek(editCursorFrame_);
}

void AppEnvironment::listenToIssue(const MixIssue& issue) {
    if (!audio_) return;
    stopTransitionPreview();
    setSelectedIssueID(issue.id);
    // Starts 2 s early to give some lead-in; a flag at 1.2 s plays from frame 0.
    const int64_t from = std::max<int64_t>(
        saturatingInt64((issue.start - kLeadInSeconds) * static_cast<double>(audio_->sampleRate)),
        0);
    playback_->seek(from);
    playback_->play(from);
}

void AppEnvironment::setBarStart(int64_t frame) {
    if (!audio_) return;
    QList<int64_t> marks = userDownbeats_;
    if (beatGrid_) {
        // Snaps the mark to a beat of the current grid; with no grid the frame is used as given.
        frame = beatGrid_->frameOfBeat(beatGrid_->beatIndex(frame));
        // The new mark replaces those inside the grid's range, so that two marks do not compete
        // there. Marks elsewhere in the mix stay.
        marks.removeIf([range = beatGrid_->range](int64_t k) { return range.contains(k); });
    }
    marks.append(frame);
    setUserDownbeats(std::move(marks));
    // The held grid was built without the new mark, so it is dropped before another is requested.
    setBeatGrid(std::nullopt);
    requestBeatGrid();
    const double t = static_cast<double>(frame) / static_cast<double>(audio_->sampleRate);
    // Minutes and seconds are padded: 125.5 s reads as 02:05.500.
    showToast(QString::asprintf("Bar 1 set at %02lld:%06.3f",
                                static_cast<long long>(saturatingInt64(t) / 60),
                                std::fmod(t, 60.0)),
              false, 2.0);
}

} // namespace morrowdale
