// Autofix proposals of the mix check: for one flag (a shift, a trim, a loop cut or a cut on the
// grid) and for a selected failed transition (a splice, or a plain cut on the grid).
#include "core/app_environment.h"

#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/fix_math.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {

// Works out a fix for a flag or for a selected stretch and stores it as the one current proposal,
// changing no audio. Both entry points check their input, set the proposing flag and launch a task
// with the revision of that moment. The tasks try the most exact fix first and fall back to a cut
// on the beat grid. After an engine call they go on only if the revision still matches, and for a
// flag only if it is still selected. Paths that end while the object is alive must clear the
// proposing flag, or later proposals would be refused.
constexpr double kProposalWindowSeconds = 20.0;
constexpr double kRevealMarginSeconds = 4.0;
constexpr double kPitchDipPadSeconds = 4.0;

const QString kNoStepForDip = u"Could not pin the step down here \u2014 the grids either side do "
                              u"not agree, so no shift is offered."_qs;
const QString kNoStepForJump =
    u"Could not pin the step down here \u2014 proposing a cut on the grid instead."_qs;
const QString kNoLoopPeriod =
    u"Could not measure the loop's period here \u2014 proposing a cut on the grid instead."_qs;
const QString kPastTheEnd = u"This flag lies past the end of the audio. Scan again."_qs;
const QString kSelectFirst = u"Select the failed transition first (a second or more)."_qs;
const QString kNoContinuation = u"Nothing after the selection continues what came before it "
                                u"\u2014 proposing a plain cut on the grid instead."_qs;

// The first mark within [lo, hi], or −1.
int64_t firstDownbeatWithin(const QList<int64_t>& marks, int64_t lo, int64_t hi) {
    // Takes the first match in list order, which is the earliest mark only if the list is sorted.
    for (int64_t mark : marks)
        if (lo <= mark && mark <= hi) return mark;
    return -1;
}

} // namespace

// Proposals made from a selection have no flag behind them, so they share this fixed id.
const QUuid& AppEnvironment::selectionProposalID() {
    static const QUuid id(u"5B11CE00-0000-4000-8000-000000000001"_qs);
    return id;
}

std::optional<ProposedCut::TrimEdge> AppEnvironment::silenceTrimEdge(const MixIssue& issue) const {
    if (!audio_) return std::nullopt;
    return fixmath::classifySilenceEdge(issue, viewport_.totalFrames, audio_->sampleRate);
}

// Stops the preview only when it is playing a cut, so that other kinds of preview carry on.
void AppEnvironment::clearProposedCut() {
    if (transitionPreviewKind_ &&
        std::holds_alternative<TransitionPreviewKind::Cut>(transitionPreviewKind_->value))
        stopTransitionPreview();
    setProposedCut(std::nullopt);
}

void AppEnvironment::storeProposal(ProposedCut proposal) {
    // Stamped here for all proposals; auditioning and applying refuse one whose revision no longer
    // matches.
    proposal.revision = waveformRevision_;
    setProposedCut(std::move(proposal));
    setTransitionHighlight(std::nullopt);
}

bool AppEnvironment::proposalStillWanted(int64_t revision,
                                         const std::optional<QUuid>& issueID) const {
    if (waveformRevision_ != revision) return false;
    // Without an issue id the matching revision alone is enough.
    return !issueID || selectedIssueID_ == *issueID;
}

// Does nothing while another proposal is being worked out, so two tasks cannot compete to store
// their result.
void AppEnvironment::proposeFixForIssue(const MixIssue& issue) {
    if (!audio_ || !issue.canProposeCut() || proposingCut_) return;
    const int64_t sr = audio_->sampleRate;
    const int64_t total = viewport_.totalFrames;
    const FrameSpan span = issue.frameRange(sr);
    // A stale flag (or one from a project file) can lie past the end of the audio: its window
    // would run backwards.
    if (span.first >= total) {
        showToast(kPastTheEnd, false, 3.0);
        return;
    }
    setSelectedIssueID(issue.id);
    setProposingCut(true);
    setProposedCut(std::nullopt);
    const int64_t twenty = fixmath::secondsOfFrames(kProposalWindowSeconds, sr);
    const int64_t lo = std::max<int64_t>(span.first - twenty, 0);
    // The guard avoids overflow when a flag ends near the largest frame number. In the normal case
    // a flag from 30 to 35 s gets a window from 10 to 55 s, cut off at the ends of the mix.
    const int64_t hi =
        std::min(span.end > INT64_MAX - twenty ? INT64_MAX : span.end + twenty, total);
    // The tempo hint is taken at the middle of the window.
    const double hint = analysis_->bpmAtFrame(lo + (hi - lo) / 2);
    const int64_t downbeat = firstDownbeatWithin(userDownbeats_, lo, hi);
    launch(proposeFixTask(issue, waveformRevision_, hint, downbeat, {lo, hi}));
}

// An engine failure and a missing grid look the same to the callers, which pass the empty result
// on to the fix calculations instead of stopping.
QCoro::Task<std::optional<BeatGrid>> AppEnvironment::proposalGrid(int64_t lo, int64_t hi,
                                                                  double bpmHint, int64_t downbeat,
                                                                  int64_t revision) {
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const int64_t sr = audio_ ? audio_->sampleRate : 0;
    auto request = bridge->beatGrid(lo, hi, bpmHint, downbeat, -1, sr, revision);
    auto grid = co_await request;
    if (!grid) co_return std::nullopt;
    co_return std::move(grid).value();
}

// Tries a timing shift first, then a trim for silence at an edge, then a loop cut, and last a
// plain cut on the grid. A later step runs only when the earlier ones did not apply or gave no
// result.
QCoro::Task<> AppEnvironment::proposeFixTask(MixIssue issue, int64_t revision, double bpmHint,
                                             int64_t downbeat, FrameSpan window) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const int64_t sr = audio_->sampleRate;
    // Uses this directly, so it may be called only after wanted() has confirmed that the object
    // still exists. A single frame passed as both ends shows 4 s on either side of it.
    const auto reveal = [this, sr](int64_t a, int64_t b) {
        const int64_t margin = fixmath::secondsOfFrames(kRevealMarginSeconds, sr);
        revealRange(std::max<int64_t>(a - margin, 0), std::min(b + margin, viewport_.totalFrames));
    };
    // Asked after each wait. When the answer is no longer wanted it also clears the proposing
    // flag, so the caller can simply return; if the object is gone it touches nothing.
    const auto wanted = [&] {
        if (self && proposalStillWanted(revision, issue.id)) return true;
        if (self) setProposingCut(false);
        return false;
    };

    if (issue.canProposeShift()) {
        // A pitch dip is searched 4 s beyond both of its ends: a dip from 20 to 21 s is searched
        // from 16 to 25 s. Other kinds use the flag's own range.
        const double pad = issue.kind == MixIssueKind::pitchDip ? kPitchDipPadSeconds : 0.0;
        auto locating = bridge->locateTimingJump(issue.start - pad, issue.end + pad, bpmHint);
        auto located = co_await locating;
        if (!wanted()) co_return;
        std::optional<ProposedCut> shift;
        // Two separate tests: the call may fail, or succeed without finding a jump.
        if (located && located.value())
            shift = fixmath::shiftProposal(*located.value(), viewport_.totalFrames, issue.id);
        if (shift) {
            // Read before the proposal is moved away.
            const int64_t at = shift->range.upperBound;
            storeProposal(std::move(*shift));
            reveal(at, at);
            setProposingCut(false);
            co_return;
        }
        // A dip ends here without a proposal, whereas other kinds go on to the grid cut.
        if (issue.kind == MixIssueKind::pitchDip) {
            showToast(kNoStepForDip, false, 4.0);
            setProposingCut(false);
            co_return;
        }
        showToast(kNoStepForJump, false, 3.0);
    }

    auto gridding = proposalGrid(window.first, window.end, bpmHint, downbeat, revision);
    const std::optional<BeatGrid> grid = co_await gridding;
    if (!wanted()) co_return;
    const int64_t total = viewport_.totalFrames;
    const FrameSpan span = issue.frameRange(sr);
    std::optional<ProposedCut> proposal;

    if (const auto edge = silenceTrimEdge(issue)) {
        proposal = fixmath::trimProposal(issue, *edge, grid, total, sr);
        // The point worth showing is where the kept audio meets the trim: the upper bound for a
        // trimmed start, the lower bound for a trimmed end.
        const int64_t join = *edge == ProposedCut::TrimEdge::leading ? proposal->range.upperBound
                                                                     : proposal->range.lowerBound;
        storeProposal(std::move(*proposal));
        reveal(join, join);
        setProposingCut(false);
        co_return;
    }

    // Needs a known period and more than one repeat, since a loop cut works by taking out repeats.
    if (issue.kind == MixIssueKind::loop && issue.period && issue.repeats && *issue.repeats > 1) {
        auto refining = bridge->refineLoopCut(issue.start, *issue.period, *issue.repeats);
        auto refined = co_await refining;
        if (!wanted()) co_return;
        if (refined && refined.value())
            proposal = fixmath::loopCut(issue.id, issue.start, *issue.period, *refined.value(),
                                        grid, bpmHint, viewport_.totalFrames, sr);
        if (!proposal) showToast(kNoLoopPeriod, false, 3.0);
    }
    // Also the way out for a loop whose period could not be refined.
    if (!proposal) proposal = fixmath::gridCut(issue.id, span, grid, viewport_.totalFrames);
    if (proposal) {
        // Copied because the proposal is moved into storage before the view is shifted.
        const ClosedFrameRange range = proposal->range;
        storeProposal(std::move(*proposal));
        reveal(range.lowerBound, range.upperBound);
    }
    setProposingCut(false);
}

// An explicit range takes precedence over the selection on screen.
void AppEnvironment::proposeSpliceForSelection(std::optional<FrameSpan> range) {
    if (!audio_ || proposingCut_) return;
    const int64_t sr = audio_->sampleRate;
    FrameSpan stretch;
    if (range) {
        stretch = *range;
    } else if (selection_) {
        // A selection may have been dragged backwards, so its ends are put in order first.
        stretch = {std::min(selection_->startFrame, selection_->endFrame),
                   std::max(selection_->startFrame, selection_->endFrame)};
    } else {
        showToast(kSelectFirst, false, 3.0);
        return;
    }
    // The stretch must be longer than one second, which at 48000 Hz means more than 48000 frames.
    if (stretch.end - stretch.first <= sr) {
        showToast(kSelectFirst, false, 3.0);
        return;
    }
    setProposingCut(true);
    setProposedCut(std::nullopt);
    // The proposal belongs to the selection, so no flag stays selected beside it.
    setSelectedIssueID(std::nullopt);
    const double hint = analysis_->bpmAtFrame(stretch.first + (stretch.end - stretch.first) / 2);
    launch(proposeSpliceTask(stretch, waveformRevision_, hint));
}

// Looks for a place after the stretch that continues what came before it, and falls back to a grid
// cut over the same stretch when there is none.
QCoro::Task<> AppEnvironment::proposeSpliceTask(FrameSpan range, int64_t revision, double bpmHint) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const int64_t sr = audio_->sampleRate;
    auto searching = bridge->findSpliceCut(range.first, range.end, bpmHint);
    auto found = co_await searching;
    if (!self) co_return;
    // Only the revision is compared here, as there is no flag whose selection could have changed.
    if (waveformRevision_ != revision) {
        setProposingCut(false);
        co_return;
    }
    std::optional<ProposedCut> splice;
    if (found && found.value()) splice = fixmath::spliceProposal(*found.value(), sr);
    if (splice) {
        // The calculation is given no id, so the shared selection id is filled in before storing.
        splice->issueID = selectionProposalID();
        const int64_t out = splice->range.lowerBound;
        storeProposal(std::move(*splice));
        const int64_t margin = fixmath::secondsOfFrames(kRevealMarginSeconds, sr);
        revealRange(std::max<int64_t>(out - margin, 0),
                    std::min(out + margin, viewport_.totalFrames));
        setProposingCut(false);
        co_return;
    }

    // The grid is measured over the stretch and up to 20 s on either side, to have steady beats
    // around the cut.
    const int64_t twenty = fixmath::secondsOfFrames(kProposalWindowSeconds, sr);
    const int64_t lo = std::max<int64_t>(range.first - twenty, 0);
    const int64_t hi = std::min(range.end + twenty, viewport_.totalFrames);
    const int64_t downbeat = firstDownbeatWithin(userDownbeats_, lo, hi);
    auto gridding = proposalGrid(lo, hi, bpmHint, downbeat, revision);
    const std::optional<BeatGrid> grid = co_await gridding;
    if (!self) co_return;
    if (waveformRevision_ != revision) {
        setProposingCut(false);
        co_return;
    }
    if (auto cut = fixmath::gridCut(selectionProposalID(), range, grid, viewport_.totalFrames)) {
        storeProposal(std::move(*cut));
        // Shown only once the plain cut is stored, because the text announces that proposal.
        showToast(kNoContinuation, false, 4.0);
    }
    setProposingCut(false);
}

} // namespace morrowdale
