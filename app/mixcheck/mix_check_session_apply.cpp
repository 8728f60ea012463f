// Applying the proposal as one undoable wave edit down the edit road, and moving the flags and
// downbeat marks with the edited audio.
#include "mixcheck/mix_check_session.h"

#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/edit_road.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/host_bridge.h"
#include "mixcheck/audition.h"
#include "mixcheck/fix_math.h"
#include "mixcheck/mix_issue_report.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {

using Refusal = Outcome<>::Refusal;

// After a fix the playhead lands this far before the edit, so playback runs into the changed
// place.
constexpr double kReplayLeadSeconds = 2.0;
constexpr double kAppliedToastSeconds = 4.0;

struct ModeText {
    QString busyLabel;
    WaveformEditCheckpoint::Kind undoKind;
};

ModeText modeText(const ProposedCut& proposal) {
    using Kind = WaveformEditCheckpoint::Kind;
    // The last branch takes every mode not named before it. A new mode would compile and be
    // labelled a cut, and appliedToast and the choice of engine call have the same kind of last
    // branch.
    return std::visit(
        [](const auto& mode) -> ModeText {
            using M = std::decay_t<decltype(mode)>;
            // The branches must be constexpr because the lambda is instantiated for every mode and
            // only some of them have an edge.
            if constexpr (std::is_same_v<M, ProposedCut::Shift>)
                return {u"Shifting the beats\u2026"_qs, Kind::shift};
            else if constexpr (std::is_same_v<M, ProposedCut::Trim>)
                return {mode.edge == ProposedCut::TrimEdge::leading ? u"Trimming the start\u2026"_qs
                                                                    : u"Trimming the end\u2026"_qs,
                        Kind::trim};
            else if constexpr (std::is_same_v<M, ProposedCut::Splice>)
                return {u"Splicing out\u2026"_qs, Kind::splice};
            else
                return {u"Cutting on the grid\u2026"_qs, Kind::cut};
        },
        proposal.mode);
}

// deltaS is the signed change of length. A shift prints it with its sign, so 0.023 reads "+23 ms";
// the other modes shorten the mix and negate it, so -12.5 reads "12.5 s".
QString appliedToast(const ProposedCut& proposal, double deltaS, double upperS) {
    if (std::holds_alternative<ProposedCut::Shift>(proposal.mode))
        return QString::asprintf(
            "Shifted %+.0f ms at %s so the beats line up \u2014 Ctrl+Z undoes it.", deltaS * 1000.0,
            MixIssueReport::formatTime(upperS).toUtf8().constData());
    if (const auto* trim = std::get_if<ProposedCut::Trim>(&proposal.mode))
        return QString::asprintf("Trimmed %.1f s from the %s \u2014 Ctrl+Z undoes it.", -deltaS,
                                 trim->edge == ProposedCut::TrimEdge::leading ? "start" : "end");
    if (std::holds_alternative<ProposedCut::Splice>(proposal.mode))
        return QString::asprintf("Spliced out %.1f s \u2014 Ctrl+Z undoes it.", -deltaS);
    return QString::asprintf("Cut %.1f s on the grid \u2014 Ctrl+Z undoes it.", -deltaS);
}

} // namespace

// The stale proposal is the only refusal given as badArgument, and applyProposedCut relies on that
// to tell it from the others.
Outcome<> MixCheckSession::applyAdmission() const {
    const auto& proposal = proposedCut();
    if (!proposal) return Outcome<>::refused(Refusal::unavailable, u"No proposed cut."_qs);
    // applyProposedCut reads the sample rate through the audio pointer on the strength of this
    // check.
    if (!host_.document.audio())
        return Outcome<>::refused(Refusal::noAudio, u"No audio loaded."_qs);
    // What the gate would admit, as the Apply buttons show it: the agent measuring or planning
    // lets the edit through.
    const bool busy = audition_.transitionApplying() || !gate_ || !gate_->admitsUserOperation();
    if (busy) return Outcome<>::refused(Refusal::busy, BusyGate::kBusyMessage);
    // Its frames name a stretch of the audio as it was when the fix was proposed.
    if (proposal->revision != host_.document.waveformRevision())
        return Outcome<>::refused(Refusal::badArgument, kProposalStale);
    return Outcome<>::done();
}

QCoro::Task<Outcome<>> MixCheckSession::applyProposedCut() {
    // The session can be destroyed while the coroutine is suspended, so self is tested after each
    // co_await before any member is touched.
    QPointer<MixCheckSession> self(this);
    const auto counted = host_.flows.token();
    if (Outcome<> admitted = applyAdmission(); !admitted) {
        if (admitted.refusal() == Refusal::badArgument) setMixScanError(kProposalStale);
        co_return admitted;
    }
    // A copy, because the published proposal is cleared further down while its mode is still
    // needed for the closing message.
    const ProposedCut proposal = *proposedCut();
    const ModeText text = modeText(proposal);
    // Held from here to the end of the apply: nothing else changes the audio meanwhile.
    Outcome<BusyGate::Hold> taken =
        gate_->take(AudioBusyState::applying(text.busyLabel), {.holder = BusyHolder::user});
    // The gate has the last word even after admission. It is taken before the first co_await, so
    // no other operation can slip in between the check and the hold.
    if (!taken) co_return Outcome<>::refused(static_cast<Refusal>(taken.refusal()), taken.text());
    const BusyGate::Hold hold = std::move(taken).value();
    audition_.stopTransitionPreview();
    // While this is set, applyAdmission answers busy. Each later return with the session still
    // alive must call finish, or applying would stay refused.
    audition_.setTransitionApplying(true);
    playback_.pause();
    const auto finish = [&] {
        if (self) audition_.setTransitionApplying(false);
    };

    // This own reference keeps the bridge alive across the awaits even if the session goes.
    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t sr = host_.document.audio()->sampleRate;
    const int64_t lower = proposal.range.start;
    const int64_t upper = proposal.range.end;
    const int64_t fade = framesAt(proposal.fadeSeconds, sr);
    // Lengths and positions are worked out on the audio before the edit. At 44,100 Hz a delta of
    // -44,100 frames becomes -1.0 second, and a cut then reports 1.0 s.
    const int64_t delta = fixmath::lengthChange(proposal);
    const double lowerS = secondsAt(lower, sr);
    const double upperS = secondsAt(upper, sr);
    const double deltaS = secondsAt(delta, sr);

    auto checkpointing = bridge->takeCheckpoint();
    const Result<int64_t> checkpointed = co_await checkpointing;
    if (!self) co_return Outcome<>::failed(QString());
    if (!checkpointed) {
        const QString message = QString::fromStdString(checkpointed.error().message);
        setMixScanError(message);
        finish();
        co_return Outcome<>::failed(message);
    }
    const int64_t checkpoint = *checkpointed;
    // Length, playhead, cursor and selection are recorded before the edit, since the steps below
    // overwrite them and an undo needs the earlier values.
    WaveformEditCheckpoint entry{checkpoint,
                                 host_.view.viewport().totalFrames,
                                 playback_.playheadFrame(),
                                 host_.view.editCursorFrame(),
                                 host_.view.selection(),
                                 text.undoKind};

    QFuture<Result<void>> editing;
    const auto* shift = std::get_if<ProposedCut::Shift>(&proposal.mode);
    // Only a shift to a later time inserts: a delta of 800 repeats 800 frames from sourceStart at
    // lower. A shift of -800 falls through to the crossfaded cut, as splices and grid cuts do.
    if (shift && shift->deltaFrames >= 1)
        editing = bridge->insertRepeat(lower, shift->sourceStart, shift->deltaFrames, fade);
    else if (std::holds_alternative<ProposedCut::Trim>(proposal.mode))
        editing = bridge->trimEdge(lower, upper, fade);
    else
        editing = bridge->cutWithCrossfade(lower, upper, fade);
    const Result<void> edited = co_await editing;
    if (!self) co_return Outcome<>::failed(QString());
    // Flags, marks and proposal have not been touched yet, so a failed edit leaves them standing.
    if (!edited) {
        const QString message = QString::fromStdString(edited.error().message);
        setMixScanError(message);
        // The checkpoint taken for the edit may have pushed an older one out of the engine.
        host_.changes.dropEvictedEdits(checkpoint);
        finish();
        co_return Outcome<>::failed(message);
    }

    host_.view.setSelection(std::nullopt);
    // The road pushes the undo entry, remembers this session's step of before the edit and moves
    // the repairs with the mix.
    auto committing =
        host_.changes.commitSpanEdit(entry, {lower, upper, delta, lowerS, upperS, deltaS}, fade);
    co_await committing;
    if (!self) co_return Outcome<>::failed(QString());

    // The flags move only after the commit. Moved earlier, they would enter the step remembered
    // for undo with times that do not fit the audio it restores.
    setMixIssues(fixmath::issuesAfterEdit(mixIssues(), proposal.issueID, lowerS, upperS, deltaS));
    // The moved flags count as found on the edited audio, so they stay current without another
    // scan.
    setMixScanRevision(host_.document.waveformRevision());
    setSelectedIssueID(std::nullopt);
    setProposedCut(std::nullopt);
    // The measured steps name frames of the audio before the edit.
    pinnedSteps_.clear();
    // The marks are frames while the flags are times, so the same edit is passed here in frames
    // and above in seconds.
    host_.view.setUserDownbeats(
        fixmath::downbeatsAfterEdit(host_.view.userDownbeats(), lower, upper, delta));

    // The mix may now be shorter, so the cursor is held to its new length. The seek stops at zero:
    // a cursor at 44,100 with a lead of 88,200 frames would otherwise give -44,100.
    const int64_t cursor = std::min(host_.view.viewport().totalFrames, lower);
    host_.view.setEditCursorFrame(cursor);
    playback_.seek(std::max<int64_t>(cursor - framesAt(kReplayLeadSeconds, sr), 0));
    host_.notices.notify(
        Notice::toast(appliedToast(proposal, deltaS, upperS), false, kAppliedToastSeconds));
    finish();
    co_return Outcome<>::done();
}

} // namespace morrowdale
