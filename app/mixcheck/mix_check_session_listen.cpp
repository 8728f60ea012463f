// Listening to the mix check's work: auditions of a proposal as the edit would leave it, nudging
// a splice by beats, and revealing, playing and marking bar 1.
#include "mixcheck/mix_check_session.h"

#include "base/clock_text.h"
#include "base/int64_cast.h"
#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "mixcheck/audition.h"
#include "mixcheck/fix_math.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <cmath>

namespace morrowdale {

namespace {
using Refusal = Outcome<>::Refusal;
// At 48 kHz the 4 seconds come to 192,000 frames of context beside the edit.
constexpr double kAuditionContextSeconds = 4.0;
constexpr double kRevealMinimumMarginSeconds = 2.0;
constexpr double kLeadInSeconds = 2.0;
const QString kNoProposal = u"No proposed cut."_qs;
const QString kReplaced = u"The audition was stopped or replaced."_qs;
const QString kNoNudge = u"The splice cannot move there."_qs;
} // namespace

// Renders the proposed cut through the bridge and plays it without changing the document. Three
// things must hold across the call: there is a proposal, its revision matches the audio, and the
// audition's request id is still the same once the render is back.
QCoro::Task<Outcome<>> MixCheckSession::auditionProposedCut() {
    QPointer<MixCheckSession> self(this);
    const auto counted = host_.flows.token();
    const auto& current = proposedCut();
    if (!current || !host_.document.audio())
        co_return Outcome<>::refused(Refusal::unavailable, kNoProposal);
    if (current->revision != host_.document.waveformRevision()) {
        // The proposal's frames belong to audio that has changed since.
        setMixScanError(kProposalStale);
        co_return Outcome<>::refused(Refusal::badArgument, kProposalStale);
    }
    // A copy, because `current` refers to session state that can be replaced while the render is
    // awaited.
    const ProposedCut proposal = *current;
    playback_.pause();
    audition_.stopTransitionPreview();
    audition_.setTransitionPreviewLoading(true);
    audition_.setTransitionPreviewKind(TransitionPreviewKind{TransitionPreviewKind::Cut{}});
    audition_.setTransitionPreviewItemID(proposal.issueID);
    // Kept across the wait and compared afterwards; a different id means that this audition was
    // stopped or another has taken its place.
    const QUuid request = audition_.transitionPreviewRequest();

    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t sr = host_.document.audio()->sampleRate;
    const int64_t context = framesAt(kAuditionContextSeconds, sr);
    const int64_t fade = framesAt(proposal.fadeSeconds, sr);
    const int64_t lower = proposal.range.start;
    const int64_t upper = proposal.range.end;
    // Context available before the edit, shorter near the start of the mix: with 192,000 frames of
    // context and a cut at frame 100,000, `pre` is 100,000. The frame maps need it to know where
    // in the preview the join falls.
    const int64_t pre = std::min(lower, context);

    QFuture<Result<ByteBlock>> rendering;
    std::function<int64_t(int64_t)> map;
    const auto* shift = std::get_if<ProposedCut::Shift>(&proposal.mode);
    if (const auto* trim = std::get_if<ProposedCut::Trim>(&proposal.mode)) {
        rendering = bridge->previewTrim(lower, upper, fade, context);
        // A trim preview maps to the mix by one constant offset. Trimming the start leaves audio
        // from `upper` on, so preview frame 0 is `upper`. Trimming the end previews the lead-up:
        // with `lower` at 480,000 and 192,000 frames of context, preview frame 0 is mix frame
        // 288,000.
        const int64_t offset = trim->edge == ProposedCut::TrimEdge::leading
                                   ? upper
                                   : std::max<int64_t>(lower - context, 0);
        map = [offset](int64_t p) { return p + offset; };
    } else if (shift && shift->deltaFrames >= 1) {
        // Only a shift that adds at least one frame is previewed as an insert. A shift with a zero
        // or negative delta takes the last branch and is previewed as a plain cut of its range.
        rendering =
            bridge->previewInsert(lower, shift->sourceStart, shift->deltaFrames, fade, context);
        // Captures by value, since the map is handed to the audition and outlives this block.
        map = [=, delta = shift->deltaFrames, source = shift->sourceStart](int64_t p) {
            return fixmath::shiftPreviewFrameToMixFrame(p, pre, lower, delta, source);
        };
    } else {
        rendering = bridge->previewCut(lower, upper, fade, context);
        map = [=](int64_t p) { return fixmath::cutPreviewFrameToMixFrame(p, pre, lower, upper); };
    }
    const Result<ByteBlock> rendered = co_await rendering;
    // `self` must be tested first, as `audition_` is reached through the session. The loading flag
    // is left alone here because it now belongs to whatever replaced this audition.
    if (!self || audition_.transitionPreviewRequest() != request)
        co_return Outcome<>::refused(Refusal::unavailable, kReplaced);
    // The render's Result is handed over whole, so a failed render is not unpacked here; what
    // `play` reports decides the outcome.
    const Result<void, Failure> played = audition_.play(rendered, std::move(map));
    if (!played) setMixScanError(played.error().text);
    // Cleared before either return, so the loading state ends on failure as well as on success.
    audition_.setTransitionPreviewLoading(false);
    if (!played) co_return Outcome<>::failed(played.error().text);
    co_return Outcome<>::done();
}

// Moves the far end of the proposed splice by whole beats, measures the join there and returns the
// updated proposal. While another measurement is running, the call starts nothing of its own:
// `beats` is ignored and the result of the running one is returned.
QCoro::Task<Outcome<ProposedCut>> MixCheckSession::nudgeSplice(int64_t beats) {
    const auto counted = host_.flows.token();
    const auto refused = [] {
        return Outcome<ProposedCut>::refused(Outcome<ProposedCut>::Refusal::badArgument, kNoNudge);
    };
    const auto& current = proposedCut();
    if (!current || !host_.document.audio()) co_return refused();
    if (!proposingCut()) {
        const auto* splice = std::get_if<ProposedCut::Splice>(&current->mode);
        // Written as a negated comparison so that a NaN tempo is refused along with zero and
        // negative ones, before the division below.
        if (!splice || !(splice->bpm > 0.0)) co_return refused();
        const int64_t sr = host_.document.audio()->sampleRate;
        const double beatFrames = 60.0 / splice->bpm * static_cast<double>(sr);
        // Rounded once, after multiplying, so the error does not grow with the beats. At 130 BPM
        // and 48 kHz a beat is 22,153.85 frames: 7 beats give 155,077, while 7 rounded beats would
        // give 155,078.
        const double step = std::round(beatFrames * static_cast<double>(beats));
        // Only the end of the range moves. It has to land more than one second after the start and
        // before the end of the mix: with the start at 480,000 and 48 kHz, it must be above
        // 528,000.
        const double in = static_cast<double>(current->range.end) + step;
        // Compared as doubles: an absurd beat count must not overflow the frame arithmetic.
        if (!(static_cast<double>(current->range.start + sr) < in &&
              in < static_cast<double>(host_.view.viewport().totalFrames)))
            co_return refused();
        const ProposedCut proposal = *current;
        // Set before the launch, because `measuredProposal` waits only while this flag is up.
        setProposingCut(true);
        audition_.stopTransitionPreview();
        host_.flows.launch(nudgeTask(proposal, static_cast<int64_t>(in), beatFrames,
                                     host_.document.waveformRevision()));
    }
    auto measuring = measuredProposal();
    Outcome<ProposedCut> nudged = co_await measuring;
    co_return nudged;
}

// The background half of a nudge. It updates the stored proposal if that is still the one being
// nudged, then ends the measuring so that the waiting callers resume.
QCoro::Task<> MixCheckSession::nudgeTask(ProposedCut proposal, int64_t inFrame, double beatFrames,
                                         int64_t revision) {
    QPointer<MixCheckSession> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    // `std::get` throws for any other mode; `nudgeSplice` has already checked that this is a
    // splice.
    const double bpm = std::get<ProposedCut::Splice>(proposal.mode).bpm;
    const int64_t lower = proposal.range.start;
    auto measuring = bridge->measureSpliceOut(lower, inFrame, bpm);
    const auto measured = co_await measuring;
    if (!self) co_return;
    // A failed measurement and one that found nothing are treated alike: both leave `result`
    // empty.
    const std::optional<QBSpliceCut> result =
        measured ? measured.value() : std::optional<QBSpliceCut>();
    // Read again after the wait, since the proposal may have been cleared or replaced meanwhile.
    const auto& current = proposedCut();
    if (host_.document.waveformRevision() == revision && current &&
        current->issueID == proposal.issueID) {
        if (const auto* splice = std::get_if<ProposedCut::Splice>(&current->mode)) {
            // The measured frame may differ from the one asked for and is held at or above
            // `lower`, so the range cannot run backwards. Without a measurement the requested
            // frame stands, with zero match scores.
            const int64_t in = result ? std::max(result->inFrame, lower) : inFrame;
            ProposedCut next = *current;
            next.range = {lower, in};
            // The weaker band decides: bass 0.8 and mids 0.6 give a join match of 0.6.
            next.joinMatch = result ? std::min(result->bass, result->mids) : 0.0;
            // Counted over the whole removed range, not just this nudge: 768,000 frames at 24,000
            // per beat make 32 beats.
            next.beatsRemoved = roundedInt64(static_cast<double>(in - lower) / beatFrames);
            next.mode = ProposedCut::Splice{splice->score, result ? result->bass : 0.0,
                                            result ? result->mids : 0.0, bpm};
            setProposedCut(std::move(next));
        }
    }
    endMeasuring();
}

void MixCheckSession::revealIssue(const MixIssue& issue) {
    if (!host_.document.audio()) return;
    const int64_t sr = host_.document.audio()->sampleRate;
    setSelectedIssueID(issue.id);
    // Half the flag's length on each side, but at least 2 seconds: a 10-second flag gets 5
    // seconds, a 1-second flag gets 2.
    const double margin = std::max(0.5 * (issue.end - issue.start), kRevealMinimumMarginSeconds);
    const int64_t marginFrames = framesAt(margin, sr);
    const FrameRange span = issue.frameRange(sr);
    const int64_t from = std::max<int64_t>(span.start - marginFrames, 0);
    // Added as doubles and then saturated, so a flag with a huge end frame cannot overflow before
    // the limit to the mix length applies.
    const int64_t to =
        std::min(saturatingInt64(static_cast<double>(span.end) + static_cast<double>(marginFrames)),
                 host_.view.viewport().totalFrames);
    // Happens when the flag lies far enough past the end of the audio; the flag stays selected,
    // but the view and cursor do not move.
    if (from >= to) return;
    host_.view.revealRange(from, to);
    host_.view.setEditCursorFrame(std::max<int64_t>(span.start - 2 * sr, 0));
    // Running playback is not interrupted; the playhead follows the cursor only when stopped.
    if (!playback_.isPlaying()) playback_.seek(host_.view.editCursorFrame());
}

void MixCheckSession::listenToIssue(const MixIssue& issue) {
    if (!host_.document.audio()) return;
    audition_.stopTransitionPreview();
    setSelectedIssueID(issue.id);
    // Starts 2 seconds ahead of the flag, or at frame 0 when there is less before it: a flag at
    // 1.5 seconds would give a negative start.
    const int64_t from =
        std::max<int64_t>(saturatingInt64((issue.start - kLeadInSeconds) *
                                          static_cast<double>(host_.document.audio()->sampleRate)),
                          0);
    playback_.seek(from);
    playback_.play(from);
}

// Makes a frame the downbeat, snapped to the current grid if there is one, and has the grid worked
// out again. Without a grid the frame is taken as given and the existing marks all stay.
void MixCheckSession::setBarStart(int64_t frame) {
    if (!host_.document.audio()) return;
    QList<int64_t> marks = host_.view.userDownbeats();
    if (const auto& grid = host_.view.beatGrid()) {
        frame = grid->frameOfBeat(grid->beatIndex(frame));
        // Marks inside the grid's stretch give way to the new one, so they cannot contradict it;
        // marks outside that stretch are kept.
        marks.removeIf([&grid = *grid](int64_t k) { return grid.covers(k); });
    }
    marks.append(frame);
    // The new mark is stored before the old grid is dropped and another requested, so it is
    // already in place when the request is made.
    host_.view.setUserDownbeats(std::move(marks));
    host_.view.setBeatGrid(std::nullopt);
    host_.view.requestBeatGrid();
    const double t = secondsAt(frame, host_.document.audio()->sampleRate);
    host_.notices.notify(Notice::toast(u"Bar 1 set at "_qs + clockText(t, 3), false, 2.0));
}

} // namespace morrowdale
