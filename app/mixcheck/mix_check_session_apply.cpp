// Applying the proposal as one undoable wave edit, and moving everything that points into the
// mix (flags, downbeat marks, repair matches) with the edited audio.
#include "mixcheck/mix_check_session.h"

#include "base/int64_cast.h"
#include "bridge/qb_pcm_block.h"
#include "host/busy_gate.h"
#include "host/host_bridge.h"
#include "mixcheck/audition.h"
#include "mixcheck/fix_math.h"
#include "mixcheck/mix_check_host.h"
#include "mixcheck/mix_issue_report.h"
#include "playback/playback_engine.h"
#include "playback/prepared_playback.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morrowdale {

namespace {

using Refusal = Outcome<>::Refusal;

// Repair matches within this many seconds of an edit's ends count as touching it.
constexpr double kEdgeToleranceSeconds = 0.000001;
constexpr double kReplayLeadSeconds = 2.0;
// The player takes the engine's frames this far either side of an edit (besides the fade), so
// whatever the engine's join did to its neighbourhood is copied too.
constexpr double kMirrorMarginSeconds = 1.0;

struct ModeText {
    QString busyLabel;
    WaveformEditCheckpoint::Kind undoKind;
};

ModeText modeText(const ProposedCut& proposal) {
    using Kind = WaveformEditCheckpoint::Kind;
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

Outcome<> MixCheckSession::applyAdmission() const {
    const auto& proposal = proposedCut();
    if (!proposal) return Outcome<>::refused(Refusal::unavailable, u"No proposed cut."_qs);
    if (!host_.audio()) return Outcome<>::refused(Refusal::noAudio, u"No audio loaded."_qs);
    // What the gate would admit, as the Apply buttons show it: the agent measuring or planning
    // lets the edit through.
    const bool busy = audition_.transitionApplying() || !gate_ || !gate_->admitsUserOperation();
    if (busy) return Outcome<>::refused(Refusal::busy, BusyGate::kBusyMessage);
    // Its frames name a stretch of the audio as it was when the fix was proposed.
    if (proposal->revision != host_.waveformRevision())
        return Outcome<>::refused(Refusal::badArgument, kProposalStale);
    return Outcome<>::done();
}

QCoro::Task<Outcome<>> MixCheckSession::applyProposedCut() {
    QPointer<MixCheckSession> self(this);
    const auto counted = host_.runningFlowToken();
    if (Outcome<> admitted = applyAdmission(); !admitted) {
        if (admitted.refusal() == Refusal::badArgument) setMixScanError(kProposalStale);
        co_return admitted;
    }
    const ProposedCut proposal = *proposedCut();
    const ModeText text = modeText(proposal);
    // Held from here to the end of the apply: nothing else changes the audio meanwhile.
    Outcome<BusyGate::Hold> taken =
        gate_->take(AudioBusyState::applying(text.busyLabel), {.holder = BusyHolder::user});
    if (!taken) co_return Outcome<>::refused(static_cast<Refusal>(taken.refusal()), taken.text());
    const BusyGate::Hold hold = std::move(taken).value();
    // The step this edit leaves behind, for its undo.
    const Step before = currentStep();
    audition_.stopTransitionPreview();
    audition_.setTransitionApplying(true);
    applying_ = true;
    playback_.pause();
    const auto finish = [&] {
        if (!self) return;
        applying_ = false;
        audition_.setTransitionApplying(false);
    };

    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t sr = host_.audio()->sampleRate;
    const int64_t lower = proposal.range.start;
    const int64_t upper = proposal.range.end;
    const int64_t fade = framesAt(proposal.fadeSeconds, sr);
    const int64_t delta = fixmath::lengthChange(proposal);
    const double lowerS = secondsAt(lower, sr);
    const double upperS = secondsAt(upper, sr);
    const double deltaS = secondsAt(delta, sr);

    auto checkpointing = bridge->takeCheckpoint();
    const int64_t checkpoint = co_await checkpointing;
    if (!self) co_return Outcome<>::failed(QString());
    WaveformEditCheckpoint entry{checkpoint,
                                 host_.viewport().totalFrames,
                                 playback_.playheadFrame(),
                                 host_.editCursorFrame(),
                                 host_.selection(),
                                 text.undoKind};

    QFuture<Result<void>> editing;
    const auto* shift = std::get_if<ProposedCut::Shift>(&proposal.mode);
    if (shift && shift->deltaFrames >= 1)
        editing = bridge->insertRepeat(lower, shift->sourceStart, shift->deltaFrames, fade);
    else if (std::holds_alternative<ProposedCut::Trim>(proposal.mode))
        editing = bridge->trimEdge(lower, upper, fade);
    else
        editing = bridge->cutWithCrossfade(lower, upper, fade);
    const Result<void> edited = co_await editing;
    if (!self) co_return Outcome<>::failed(QString());
    if (!edited) {
        const QString message = QString::fromStdString(edited.error().message);
        setMixScanError(message);
        // The checkpoint taken for the edit may have pushed an older one out of the engine.
        host_.dropEvictedEdits(checkpoint);
        finish();
        co_return Outcome<>::failed(message);
    }

    host_.recordWaveformEdit(entry);
    rememberStep(checkpoint, before);
    host_.setSelection(std::nullopt);
    // The revision step below marks every ready repair stale; the ones this edit leaves intact
    // are judged afterwards, so they are remembered first.
    QSet<QUuid> readyRepairs;
    for (const TransitionRepairItem& item : repairs())
        if (item.state == TransitionRepairItem::State::ready && item.match)
            readyRepairs.insert(item.id);
    auto following = followEngineEdit(lower, upper, delta, fade);
    co_await following;
    if (!self) co_return Outcome<>::failed(QString());
    QList<TransitionRepairItem> items = repairs();
    for (TransitionRepairItem& item : items)
        if (readyRepairs.contains(item.id)) item.state = TransitionRepairItem::State::ready;
    setRepairs(std::move(items));

    setMixIssues(fixmath::issuesAfterEdit(mixIssues(), proposal.issueID, lowerS, upperS, deltaS));
    setMixScanRevision(host_.waveformRevision());
    setSelectedIssueID(std::nullopt);
    setProposedCut(std::nullopt);
    // The measured steps name frames of the audio before the edit.
    pinnedSteps_.clear();
    host_.setUserDownbeats(fixmath::downbeatsAfterEdit(host_.userDownbeats(), lower, upper, delta));
    auto shifting = shiftRepairsAfterEdit(lowerS, upperS, deltaS);
    co_await shifting;
    if (!self) co_return Outcome<>::failed(QString());

    const int64_t cursor = std::min(host_.viewport().totalFrames, lower);
    host_.setEditCursorFrame(cursor);
    playback_.seek(std::max<int64_t>(cursor - framesAt(kReplayLeadSeconds, sr), 0));
    host_.showToast(appliedToast(proposal, deltaS, upperS), false, 4.0);
    finish();
    co_return Outcome<>::done();
}

QCoro::Task<> MixCheckSession::followEngineEdit(int64_t lower, int64_t upper, int64_t delta,
                                                int64_t fade) {
    QPointer<MixCheckSession> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t before = host_.viewport().totalFrames;
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;
    // A removal shows at once; the engine's peaks of the whole mix follow.
    if (delta < 0 && upper - lower == -delta) host_.removeWaveformBins(lower, upper);
    host_.updateTotalFrames(total);
    host_.launch(host_.refreshWaveform());
    // The player takes the changed frames alone; loading the whole mix again costs seconds on an
    // hour of audio.
    auto mirroring = mirrorEdit(lower, upper, delta, fade, before);
    const bool mirrored = co_await mirroring;
    if (!self || mirrored) co_return;
    auto reloading = host_.reloadPlayback();
    co_await reloading;
}

QCoro::Task<bool> MixCheckSession::mirrorEdit(int64_t lower, int64_t upper, int64_t delta,
                                              int64_t fade, int64_t framesBefore) {
    QPointer<MixCheckSession> self(this);
    const int64_t sr = host_.audio() ? host_.audio()->sampleRate : 0;
    const int64_t framesAfter = host_.viewport().totalFrames;
    const PreparedPlayback* player = playback_.masterBuffer();
    if (!player || sr <= 0 || playback_.totalFrames() != framesBefore ||
        framesAfter != framesBefore + delta)
        co_return false;
    const int64_t margin = fade + framesAt(kMirrorMarginSeconds, sr);
    // Old frames [a, b) become the engine's frames [a, b + delta).
    const int64_t a = std::clamp<int64_t>(lower - margin, 0, framesBefore);
    const int64_t b = std::clamp<int64_t>(upper + margin, a, framesBefore);
    const int64_t end = b + delta;
    if (end < a || end > framesAfter) co_return false;
    std::vector<const float*> samples;
    ByteBlock block;
    if (end > a) {
        auto copying = bridge_->copyFrames(a, end);
        auto copied = co_await copying;
        if (!self || !copied || !*copied) co_return false;
        block = std::move(copied).value();
        auto channels = qbClipboardChannels(*block, static_cast<uint64_t>(end - a),
                                            static_cast<uint32_t>(player->channelCount()));
        if (!channels) co_return false;
        samples = std::move(*channels);
    }
    // The player may have been loaded anew while the frames were copied.
    if (playback_.masterBuffer() != player || playback_.totalFrames() != framesBefore)
        co_return false;
    co_return playback_.replaceFrames(a, b, samples.data(), end - a);
}

QCoro::Task<> MixCheckSession::shiftRepairsAfterEdit(double lowerSeconds, double upperSeconds,
                                                     double deltaSeconds) {
    QPointer<MixCheckSession> self(this);
    using State = TransitionRepairItem::State;
    QList<TransitionRepairItem> items = repairs();
    std::vector<int64_t> kept;
    const int64_t revision = host_.waveformRevision();
    for (TransitionRepairItem& item : items) {
        if (item.state != State::ready || !item.match) continue;
        if (item.match->mixStart >= upperSeconds - kEdgeToleranceSeconds) {
            item.match = item.match->movedInMix(deltaSeconds);
            item.revision = revision;
            kept.push_back(item.match->repairID);
        } else if (item.match->mixEnd <= lowerSeconds + kEdgeToleranceSeconds) {
            item.revision = revision;
            kept.push_back(item.match->repairID);
        } else {
            item.state = State::stale;
        }
    }
    setRepairs(std::move(items));
    if (!kept.empty()) {
        auto retaining = bridge_->retainRepairs(std::move(kept));
        co_await retaining;
        if (!self) co_return;
    }
    // Items that became ready from an older match meanwhile cannot be spliced any more.
    QList<TransitionRepairItem> after = repairs();
    bool changed = false;
    for (TransitionRepairItem& item : after) {
        if (item.state == State::ready && item.match && item.revision != host_.waveformRevision()) {
            item.state = State::stale;
            changed = true;
        }
    }
    if (changed) setRepairs(std::move(after));
}

} // namespace morrowdale
