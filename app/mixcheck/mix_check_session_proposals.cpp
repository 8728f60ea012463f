// Autofix proposals: for one flag (a shift, a trim, a loop cut or a cut on the grid) and for a
// selected failed transition (a splice, or a plain cut on the grid).
#include "mixcheck/mix_check_session.h"

#include "base/app_logger.h"
#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/audition.h"
#include "mixcheck/fix_math.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace morrowdale {

namespace {

using Refusal = Outcome<ProposedCut>::Refusal;

// Audio taken on each side of the flag or selection when measuring a beat grid, 960,000 frames at
// 48 kHz.
constexpr double kProposalWindowSeconds = 20.0;
constexpr double kRevealMarginSeconds = 4.0;

const QString kNoAudio = u"No audio loaded."_qs;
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
const QString kNothingProposed = u"No fix could be proposed here."_qs;

// The first mark within [lo, hi], or −1.
int64_t firstDownbeatWithin(const QList<int64_t>& marks, int64_t lo, int64_t hi) {
    // Goes by list order, not by position, and both bounds are inclusive. The −1 for no match is
    // passed on to the grid request as the downbeat.
    for (int64_t mark : marks)
        if (lo <= mark && mark <= hi) return mark;
    return -1;
}

} // namespace

// Proposals made from a selection have no flag to take an id from, so they share this fixed one.
// `nudgeTask` compares ids before it writes, so the value must stay the same between calls.
const QUuid& MixCheckSession::selectionProposalID() {
    static const QUuid id(u"5B11CE00-0000-4000-8000-000000000001"_qs);
    return id;
}

std::optional<ProposedCut::TrimEdge> MixCheckSession::silenceTrimEdge(const MixIssue& issue) const {
    if (!host_.document.audio()) return std::nullopt;
    return fixmath::classifySilenceEdge(issue, host_.view.viewport().totalFrames,
                                        host_.document.audio()->sampleRate);
}

// Stops an audition only if it is playing a cut, because that preview belongs to the proposal
// being dropped. Other kinds of preview play on.
void MixCheckSession::clearProposedCut() {
    const auto& kind = audition_.transitionPreviewKind();
    if (kind && std::holds_alternative<TransitionPreviewKind::Cut>(kind->value))
        audition_.stopTransitionPreview();
    setProposedCut(std::nullopt);
}

void MixCheckSession::storeProposal(ProposedCut proposal) {
    // Stamped with the revision of this moment, not the one the measurement began with. Callers
    // therefore check after their last wait that the audio is unchanged; otherwise old frames
    // would pass the stale check in `auditionProposedCut`.
    proposal.revision = host_.document.waveformRevision();
    setProposedCut(std::move(proposal));
    audition_.setTransitionHighlight(std::nullopt);
}

void MixCheckSession::endMeasuring() {
    // The flag drops before the signal goes out, so whoever resumes on the signal already sees the
    // measuring as over and can start another.
    setProposingCut(false);
    emit measuringEnded();
}

// Checked after each wait of a fix search. An edit to the audio or the selection of another flag
// makes the result unwanted; without an id only the revision counts.
bool MixCheckSession::proposalStillWanted(int64_t revision,
                                          const std::optional<QUuid>& issueID) const {
    if (host_.document.waveformRevision() != revision) return false;
    return !issueID || selectedIssueID() == *issueID;
}

// Callers pass the same frame twice to centre on a single join: 480,000 at 48 kHz shows frames
// 288,000 to 672,000, cut off at the ends of the mix.
void MixCheckSession::revealAround(int64_t a, int64_t b) {
    const int64_t sr = host_.document.audio() ? host_.document.audio()->sampleRate : 0;
    const int64_t margin = framesAt(kRevealMarginSeconds, sr);
    host_.view.revealRange(std::max<int64_t>(a - margin, 0),
                           std::min(b + margin, host_.view.viewport().totalFrames));
}

// The shared ending of the proposing and nudging calls. The answer is read from the session's
// state rather than handed over by the task, so callers that join a running measurement get the
// same proposal as the one that started it.
QCoro::Task<Outcome<ProposedCut>> MixCheckSession::measuredProposal() {
    QPointer<MixCheckSession> self(this);
    // The task may have finished during its launch. Waiting without this test would then be for a
    // signal that has already been sent.
    if (proposingCut()) {
        auto ending = qCoro(this, &MixCheckSession::measuringEnded);
        co_await ending;
    }
    if (!self) co_return Outcome<ProposedCut>::failed(kNothingProposed);
    // An empty state is how a search reports that it found nothing or was given up.
    if (const auto& proposal = proposedCut()) co_return Outcome<ProposedCut>::done(*proposal);
    co_return Outcome<ProposedCut>::failed(kNothingProposed);
}

// Starts a search for a fix of one flag and waits for its result. If a measurement is already
// running, no second one starts: the call waits for that one and returns what it leaves, even if
// it was for another flag.
QCoro::Task<Outcome<ProposedCut>> MixCheckSession::proposeFixForIssue(MixIssue issue) {
    const auto counted = host_.flows.token();
    if (!host_.document.audio())
        co_return Outcome<ProposedCut>::refused(Refusal::noAudio, kNoAudio);
    if (!issue.canProposeCut())
        co_return Outcome<ProposedCut>::refused(
            Refusal::badArgument,
            u"No autofix for this "_qs + mixIssueKindTitle(issue.kind).toLower() + u"."_qs);
    if (!proposingCut()) {
        const int64_t sr = host_.document.audio()->sampleRate;
        const int64_t total = host_.view.viewport().totalFrames;
        const FrameRange span = issue.frameRange(sr);
        // A stale flag (or one from a project file) can lie past the end of the audio: its
        // window would run backwards.
        if (span.start >= total) {
            host_.notices.notify(Notice::toast(kPastTheEnd, false, 3.0));
            co_return Outcome<ProposedCut>::refused(Refusal::badArgument, kPastTheEnd);
        }
        // Must come before the launch: the task gives up after a wait if the selected flag is not
        // its own.
        setSelectedIssueID(issue.id);
        setProposingCut(true);
        // Clears the earlier proposal, so that a search without a result is reported as a failure
        // instead of returning the old cut.
        setProposedCut(std::nullopt);
        const int64_t twenty = framesAt(kProposalWindowSeconds, sr);
        const int64_t lo = std::max<int64_t>(span.start - twenty, 0);
        // Compares before adding, so a span that ends near the largest int64 cannot wrap round to
        // a negative end.
        const int64_t hi =
            std::min(span.end > INT64_MAX - twenty ? INT64_MAX : span.end + twenty, total);
        // The tempo hint is taken at the middle of the window. For a window from 0 to 1,920,000
        // that is frame 960,000; halving the difference avoids adding two large frames.
        const double hint = analysis_.bpmAtFrame(lo + (hi - lo) / 2);
        const int64_t downbeat = firstDownbeatWithin(host_.view.userDownbeats(), lo, hi);
        host_.flows.launch(
            proposeFixTask(issue, host_.document.waveformRevision(), hint, downbeat, {lo, hi}));
    }
    auto measuring = measuredProposal();
    Outcome<ProposedCut> proposed = co_await measuring;
    co_return proposed;
}

// Measures the beat grid for a stretch. After the wait it touches no member, so it can finish even
// if the session has gone; the callers check for that themselves.
QCoro::Task<std::optional<BeatGrid>> MixCheckSession::proposalGrid(int64_t lo, int64_t hi,
                                                                   double bpmHint, int64_t downbeat,
                                                                   int64_t revision) {
    // This copy keeps the bridge alive across the wait, independent of the session.
    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t sr = host_.document.audio() ? host_.document.audio()->sampleRate : 0;
    auto request = bridge->beatGrid(lo, hi, bpmHint, downbeat, -1, sr, revision);
    auto grid = co_await request;
    if (!grid) {
        // The proposal goes on without a grid (a plain cut); the reason stays in the log.
        AppLogger::host.warn(u"proposal grid: "_qs + QString::fromStdString(grid.error().message));
        co_return std::nullopt;
    }
    co_return std::move(grid).value();
}

// Tries the fixes in order: a shift, a trim of silence at an edge, a loop cut, then a cut on the
// grid. The first that works is stored. Every path on which the session still exists must reach
// `endMeasuring`, or the waiting callers never resume.
QCoro::Task<> MixCheckSession::proposeFixTask(MixIssue issue, int64_t revision, double bpmHint,
                                              int64_t downbeat, FrameRange window) {
    QPointer<MixCheckSession> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t sr = host_.document.audio()->sampleRate;
    // Run after each wait. It tests `self` before using any member, and when the result is no
    // longer wanted it ends the measuring itself, so the caller only has to return.
    const auto wanted = [&] {
        if (self && proposalStillWanted(revision, issue.id)) return true;
        if (self) endMeasuring();
        return false;
    };

    if (issue.canProposeShift()) {
        // The step the scan measured for this flag, else measured now (a flag from a file).
        std::optional<ProposedCut> shift;
        const auto pinned = pinnedSteps_.constFind(issue.id);
        // Steps pinned by the scan count only for the revision they were measured on; after an
        // edit their frames no longer fit and the step is located again.
        if (pinnedRevision_ == revision && pinned != pinnedSteps_.cend()) {
            shift = fixmath::shiftProposal(*pinned, host_.view.viewport().totalFrames, issue.id);
        } else {
            const StepWindow step = stepWindow(issue);
            auto locating = bridge->locateTimingJump(step.from, step.to, step.bpmHint);
            auto located = co_await locating;
            if (!wanted()) co_return;
            // Two tests, as the request can fail or can succeed without finding a step. Either way
            // `shift` stays empty and the notices below apply.
            if (located && located.value())
                shift = fixmath::shiftProposal(*located.value(), host_.view.viewport().totalFrames,
                                               issue.id);
        }
        if (shift) {
            // Read before the proposal is moved away on the next line.
            const int64_t at = shift->range.end;
            storeProposal(std::move(*shift));
            revealAround(at, at);
            endMeasuring();
            co_return;
        }
        // A pitch dip ends here without a proposal, since a cut on the grid is not offered for it.
        // The other kinds go on to the grid.
        if (issue.kind == MixIssueKind::pitchDip) {
            host_.notices.notify(Notice::toast(kNoStepForDip, false, 4.0));
            endMeasuring();
            co_return;
        }
        host_.notices.notify(Notice::toast(kNoStepForJump, false, 3.0));
    }

    auto gridding = proposalGrid(window.start, window.end, bpmHint, downbeat, revision);
    const std::optional<BeatGrid> grid = co_await gridding;
    if (!wanted()) co_return;
    // Read after the wait rather than carried over from before it.
    const int64_t total = host_.view.viewport().totalFrames;
    const FrameRange span = issue.frameRange(sr);
    std::optional<ProposedCut> proposal;

    if (const auto edge = silenceTrimEdge(issue)) {
        proposal = fixmath::trimProposal(issue, *edge, grid, total, sr);
        // The join is where the kept audio begins or ends: for silence at the start from 0 to
        // 96,000 that is frame 96,000, and for silence at the end it is the first trimmed frame.
        const int64_t join =
            *edge == ProposedCut::TrimEdge::leading ? proposal->range.end : proposal->range.start;
        storeProposal(std::move(*proposal));
        revealAround(join, join);
        endMeasuring();
        co_return;
    }

    // A loop cut needs a known period and more than one repeat; without them the flag goes
    // straight to the grid cut, with no notice.
    if (issue.kind == MixIssueKind::loop && issue.period && issue.repeats && *issue.repeats > 1) {
        auto refining = bridge->refineLoopCut(issue.start, *issue.period, *issue.repeats);
        auto refined = co_await refining;
        if (!wanted()) co_return;
        // `proposal` stays empty if the refinement fails, finds nothing, or `loopCut` declines,
        // and the grid cut below takes over.
        if (refined && refined.value())
            proposal = fixmath::loopCut(issue.id, issue.start, *issue.period, *refined.value(),
                                        grid, bpmHint, host_.view.viewport().totalFrames, sr);
        if (!proposal) host_.notices.notify(Notice::toast(kNoLoopPeriod, false, 3.0));
    }
    // The last resort. If this gives nothing either, no proposal is stored and the waiting call
    // reports that nothing could be proposed.
    if (!proposal)
        proposal = fixmath::gridCut(issue.id, span, grid, host_.view.viewport().totalFrames);
    if (proposal) {
        const FrameRange range = proposal->range;
        storeProposal(std::move(*proposal));
        revealAround(range.start, range.end);
    }
    endMeasuring();
}

// Proposes a fix for a stretch of the mix rather than a flag. A range passed in takes precedence
// over the selection in the view. As with flags, a measurement that is already running is joined,
// not restarted.
QCoro::Task<Outcome<ProposedCut>>
MixCheckSession::proposeSpliceForSelection(std::optional<FrameRange> range) {
    const auto counted = host_.flows.token();
    if (!host_.document.audio())
        co_return Outcome<ProposedCut>::refused(Refusal::noAudio, kNoAudio);
    if (!proposingCut()) {
        const int64_t sr = host_.document.audio()->sampleRate;
        FrameRange stretch;
        const auto& selection = host_.view.selection();
        if (range) {
            stretch = *range;
        } else if (selection) {
            // The selection's start can lie after its end, so the two are put in order first.
            stretch = {std::min(selection->startFrame, selection->endFrame),
                       std::max(selection->startFrame, selection->endFrame)};
        } else {
            host_.notices.notify(Notice::toast(kSelectFirst, false, 3.0));
            co_return Outcome<ProposedCut>::refused(Refusal::badArgument, kSelectFirst);
        }
        if (stretch.length() <= sr) {
            host_.notices.notify(Notice::toast(kSelectFirst, false, 3.0));
            co_return Outcome<ProposedCut>::refused(Refusal::badArgument, kSelectFirst);
        }
        setProposingCut(true);
        setProposedCut(std::nullopt);
        // This proposal belongs to no flag, so none stays selected. The task accordingly checks
        // only the audio revision after its waits, not the selection.
        setSelectedIssueID(std::nullopt);
        const double hint = analysis_.bpmAtFrame(stretch.start + (stretch.length()) / 2);
        host_.flows.launch(proposeSpliceTask(stretch, host_.document.waveformRevision(), hint));
    }
    auto measuring = measuredProposal();
    Outcome<ProposedCut> proposed = co_await measuring;
    co_return proposed;
}

// Looks for a later point that continues what came before the stretch, and falls back to a cut on
// the grid if there is none.
QCoro::Task<> MixCheckSession::proposeSpliceTask(FrameRange range, int64_t revision,
                                                 double bpmHint) {
    QPointer<MixCheckSession> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t sr = host_.document.audio()->sampleRate;
    auto searching = bridge->findSpliceCut(range.start, range.end, bpmHint);
    auto found = co_await searching;
    // Kept apart from the revision test: with the session gone nothing may be touched, whereas a
    // session whose audio has changed must still end its measuring.
    if (!self) co_return;
    if (host_.document.waveformRevision() != revision) {
        endMeasuring();
        co_return;
    }
    std::optional<ProposedCut> splice;
    if (found && found.value()) splice = fixmath::spliceProposal(*found.value(), sr);
    if (splice) {
        // Set before storing, so that a later nudge finds the same id on the proposal.
        splice->issueID = selectionProposalID();
        const int64_t out = splice->range.start;
        storeProposal(std::move(*splice));
        // Shows only the point where the cut begins, not the whole removed range.
        revealAround(out, out);
        endMeasuring();
        co_return;
    }

    // The same 20-second margin as for a flag; the grid is measured only once the splice search
    // has come back empty.
    const int64_t twenty = framesAt(kProposalWindowSeconds, sr);
    const int64_t lo = std::max<int64_t>(range.start - twenty, 0);
    const int64_t hi = std::min(range.end + twenty, host_.view.viewport().totalFrames);
    const int64_t downbeat = firstDownbeatWithin(host_.view.userDownbeats(), lo, hi);
    auto gridding = proposalGrid(lo, hi, bpmHint, downbeat, revision);
    const std::optional<BeatGrid> grid = co_await gridding;
    if (!self) co_return;
    if (host_.document.waveformRevision() != revision) {
        endMeasuring();
        co_return;
    }
    // The notice promises a plain cut, so it appears only when there is one. Otherwise nothing is
    // stored and the caller gets the general failure.
    if (auto cut = fixmath::gridCut(selectionProposalID(), range, grid,
                                    host_.view.viewport().totalFrames)) {
        storeProposal(std::move(*cut));
        host_.notices.notify(Notice::toast(kNoContinuation, false, 4.0));
    }
    endMeasuring();
}

} // namespace morrowdale
