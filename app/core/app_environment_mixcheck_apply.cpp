// Applying the mix check's proposal as one undoable wave edit, and moving everything that points
// into the mix (flags, downbeat marks, repair matches) with the edited audio.
#include "core/app_environment.h"

#include "base/int64_cast.h"
#include "core/agent_state_publisher.h"
#include "host/host_bridge.h"
#include "mixcheck/fix_math.h"
#include "mixcheck/mix_issue_report.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <cmath>

namespace morrowdale {

namespace {

// Repair matches within this many seconds of an edit's ends count as touching it.
constexpr double kEdgeToleranceSeconds = 0.000001;
// Seconds before the edit cursor at which the playhead lands after an apply, so that pressing play
// runs through the new join.
constexpr double kReplayLeadSeconds = 2.0;

// applyProposedCut compares a refusal with this text to recognise the stale case, so both places
// must use this constant.
const QString kProposalStale = u"The mix changed since this fix was proposed. Propose it again."_qs;

struct ModeText {
    QString busyLabel;
    WaveformEditCheckpoint::Kind undoKind;
};

ModeText modeText(const ProposedCut& proposal) {
    using Kind = WaveformEditCheckpoint::Kind;
    // The last branch takes whatever is not a shift, a trim or a splice, so a new mode added to
    // the variant would silently be labelled and undone as a grid cut.
    return std::visit(
        [](const auto& mode) -> ModeText {
            using M = std::decay_t<decltype(mode)>;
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

// deltaS is the signed change in length, so the removing modes negate it: -1.5 reads as 1.5 s
// removed. A shift keeps its sign and is shown in milliseconds: 0.012 reads as +12 ms.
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

bool agentChangesAudio(const AgentState& state) {
    return std::holds_alternative<agent_state::ApplyingTool>(state) ||
           std::holds_alternative<agent_state::RollingBack>(state);
}

} // namespace

// Returns the reason an apply cannot start now, or nothing when it can. The checks run from the
// most basic to the most specific, and the revision is compared last.
std::optional<QString> AppEnvironment::applyRefusal() const {
    if (!proposedCut_) return u"No proposed cut."_qs;
    if (!audio_) return u"No audio loaded."_qs;
    // A plan refresh is the one busy kind that does not hold up an apply.
    const bool busy =
        agentChangesAudio(publisher_->state()) || transitionApplying_ ||
        !(audioBusy().isIdle() || audioBusy().kind() == AudioBusyState::Kind::refreshingPlan);
    if (busy) return kBusyMessage;
    // Its frames name a stretch of the audio as it was when the fix was proposed.
    if (proposedCut_->revision != waveformRevision_) return kProposalStale;
    return std::nullopt;
}

// Starts the edit and returns at once with a ticket; the result is read later through
// applyOutcome. No ticket means that nothing was started.
std::optional<uint64_t> AppEnvironment::applyProposedCut() {
    if (const auto refusal = applyRefusal()) {
        // The other refusals are not shown from here; a caller that wants the reason asks
        // applyRefusal.
        if (*refusal == kProposalStale) setMixScanError(kProposalStale);
        return std::nullopt;
    }
    // The task works on its own copy, so replacing or clearing the stored proposal while the
    // engine is busy cannot change the edit under way.
    const ProposedCut proposal = *proposedCut_;
    stopTransitionPreview();
    // Set before the task is launched, so that a second apply is refused until finishApply clears
    // it.
    transitionApplying_ = true;
    setAudioBusy(AudioBusyState::applying(modeText(proposal).busyLabel));
    playback_->pause();
    const uint64_t ticket = ++applyTickets_;
    launch(applyTask(proposal, ticket));
    return ticket;
}

// No value means that the ticket is still running, unknown or already dropped. An empty string
// means success, and other text is the error.
std::optional<QString> AppEnvironment::applyOutcome(uint64_t ticket) const {
    const auto it = applyOutcomes_.find(ticket);
    if (it == applyOutcomes_.end()) return std::nullopt;
    return *it;
}

// Both ends of applyTask, success and engine error, must come through here: it stores the outcome
// and releases the busy state that applyProposedCut set.
void AppEnvironment::finishApply(uint64_t ticket, QString error) {
    applyOutcomes_.insert(ticket, std::move(error));
    // Keep only the recent outcomes: callers read theirs right after the apply ends.
    while (applyOutcomes_.size() > 16) applyOutcomes_.erase(applyOutcomes_.begin());
    transitionApplying_ = false;
    finishAudioOperation();
}

// Takes an engine checkpoint, makes the edit, records the undo entry, refreshes the length and
// playback, and then moves flags, downbeats and repairs to their new places. The order matters,
// because the moves compare against the revision that the refresh has raised.
QCoro::Task<> AppEnvironment::applyTask(ProposedCut proposal, uint64_t ticket) {
    // The application state can be destroyed while the task waits, so self is tested after each
    // co_await before a member is touched. The shared pointer keeps the bridge alive for the whole
    // task.
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const int64_t sr = audio_->sampleRate;
    const int64_t lower = proposal.range.lowerBound;
    const int64_t upper = proposal.range.upperBound;
    const int64_t fade = saturatingInt64(proposal.fadeSeconds * static_cast<double>(sr));
    const int64_t delta = fixmath::lengthChange(proposal);
    const double rate = static_cast<double>(sr);
    const double lowerS = static_cast<double>(lower) / rate;
    const double upperS = static_cast<double>(upper) / rate;
    const double deltaS = static_cast<double>(delta) / rate;

    auto checkpointing = bridge->takeCheckpoint();
    const int64_t checkpoint = co_await checkpointing;
    if (!self) co_return;
    // Holds the length, playhead, cursor and selection from before the edit, so it is filled in
    // here and pushed only once the engine has succeeded.
    WaveformEditCheckpoint entry{
        checkpoint, viewport_.totalFrames,      playback_->playheadFrame(), editCursorFrame_,
        selection_, modeText(proposal).undoKind};

    QFuture<Result<void>> editing;
    const auto* shift = std::get_if<ProposedCut::Shift>(&proposal.mode);
    // A shift of at least one frame lengthens the mix by repeating audio from sourceStart. A shift
    // with a smaller delta goes to the crossfaded cut below, as splices and grid cuts do.
    if (shift && shift->deltaFrames >= 1)
        editing = bridge->insertRepeat(lower, shift->sourceStart, shift->deltaFrames, fade);
    else if (std::holds_alternative<ProposedCut::Trim>(proposal.mode))
        editing = bridge->trimEdge(lower, upper, fade);
    else
        editing = bridge->cutWithCrossfade(lower, upper, fade);
    const Result<void> edited = co_await editing;
    if (!self) co_return;
    if (!edited) {
        const QString message = QString::fromStdString(edited.error().message);
        setMixScanError(message);
        // The checkpoint taken for the edit may have pushed an older one out of the engine.
        dropEvictedEdits(checkpoint);
        finishApply(ticket, message);
        co_return;
    }

    recordWaveformEdit(entry);
    // The selection names frames of the old audio; the undo entry already holds it.
    setSelection(std::nullopt);
    // The revision step of the refresh marks every ready repair stale; the ones this edit leaves
    // intact are judged below, so they are remembered first.
    QSet<QUuid> readyRepairs;
    for (const TransitionRepairItem& item : repairs_)
        if (item.state == TransitionRepairItem::State::ready && item.match)
            readyRepairs.insert(item.id);
    auto refreshing = refreshAfterEngineEdit();
    co_await refreshing;
    if (!self) co_return;
    // Puts the remembered repairs back to ready, since shiftRepairsAfterEdit skips items in other
    // states and would leave them stale.
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& item : items)
        if (readyRepairs.contains(item.id)) item.state = TransitionRepairItem::State::ready;
    setRepairs(std::move(items));

    // Flags are moved in seconds, downbeats further down in frames, both from the same range and
    // change in length.
    setMixIssues(fixmath::issuesAfterEdit(mixIssues_, proposal.issueID, lowerS, upperS, deltaS));
    // The moved flags now describe the edited audio, so the scan is stamped with the new revision.
    setMixScanRevision(waveformRevision_);
    setSelectedIssueID(std::nullopt);
    setProposedCut(std::nullopt);
    setUserDownbeats(fixmath::downbeatsAfterEdit(userDownbeats_, lower, upper, delta));
    auto shifting = shiftRepairsAfterEdit(lowerS, upperS, deltaS);
    co_await shifting;
    if (!self) co_return;

    // Trimming the end can leave the cut point at the very end of the mix, so the cursor is held
    // to the new length.
    const int64_t cursor = std::min(viewport_.totalFrames, lower);
    setEditCursorFrame(cursor);
    // Near the start the lead-in is cut short: a cursor at 1 s would give -1 s and becomes frame
    // 0.
    playback_->seek(
        std::max<int64_t>(cursor - fixmath::secondsOfFrames(kReplayLeadSeconds, sr), 0));
    showToast(appliedToast(proposal, deltaS, upperS), false, 4.0);
    finishApply(ticket, QString());
}

// Waits for the new length and for the playback reload, while the waveform is redrawn in a flow of
// its own that the caller does not wait for.
QCoro::Task<> AppEnvironment::refreshAfterEngineEdit() {
    QPointer<AppEnvironment> self(this);
    auto counting = hostBridge_->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;
    // Must come before the caller's moves, since it raises the revision they stamp on what they
    // keep.
    updateTotalFrames(total);
    launch(refreshWaveform());
    auto reloading = reloadPlayback();
    co_await reloading;
}

// Sorts the ready repairs by where their match lies. With 10 to 12 s cut out, a match starting at
// 15 s moves to 13 s, one ending at 9 s stays put, and one from 9 to 11 s overlaps the edit and
// turns stale.
QCoro::Task<> AppEnvironment::shiftRepairsAfterEdit(double lowerSeconds, double upperSeconds,
                                                    double deltaSeconds) {
    QPointer<AppEnvironment> self(this);
    using State = TransitionRepairItem::State;
    QList<TransitionRepairItem> items = repairs_;
    std::vector<int64_t> kept;
    for (TransitionRepairItem& item : items) {
        if (item.state != State::ready || !item.match) continue;
        if (item.match->mixStart >= upperSeconds - kEdgeToleranceSeconds) {
            item.match = item.match->movedInMix(deltaSeconds);
            // Without the new revision the closing loop of this method would mark the kept repair
            // stale.
            item.revision = waveformRevision_;
            kept.push_back(item.match->repairID);
        } else if (item.match->mixEnd <= lowerSeconds + kEdgeToleranceSeconds) {
            item.revision = waveformRevision_;
            kept.push_back(item.match->repairID);
        } else {
            item.state = State::stale;
        }
    }
    setRepairs(std::move(items));
    if (!kept.empty()) {
        auto retaining = hostBridge_->retainRepairs(std::move(kept));
        co_await retaining;
        if (!self) co_return;
    }
    // Items that became ready from an older match meanwhile cannot be spliced any more.
    QList<TransitionRepairItem> after = repairs_;
    bool changed = false;
    for (TransitionRepairItem& item : after) {
        if (item.state == State::ready && item.match && item.revision != waveformRevision_) {
            item.state = State::stale;
            changed = true;
        }
    }
    if (changed) setRepairs(std::move(after));
}

} // namespace morrowdale
