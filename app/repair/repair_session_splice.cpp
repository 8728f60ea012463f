// Splicing repairs into the mix as undoable wave edits, one or all of them, latest first.
#include "repair/repair_session.h"

#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/edit_road.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/host_bridge.h"
#include "mixcheck/audition.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

using Refusal = Outcome<>::Refusal;

// Inclusive upper limit in `canReplaceTransition`: a fade of 2.0 passes, 2.01 does not.
constexpr double kMaxFadeSeconds = 2.0;
constexpr double kReplayLeadSeconds = 2.0;
const QString kSplicingLabel = QStringLiteral("Replacing transition\u2026");
const QString kLastSpliceToast =
    QStringLiteral("Transition replaced \u2014 Ctrl+Z undoes it. Export when the set is done.");
constexpr double kLastSpliceToastSeconds = 4.0;
constexpr double kCountToastSeconds = 5.0;
constexpr double kRefusalToastSeconds = 2.0;

} // namespace

bool RepairSession::gateLetsSpliceThrough() const {
    return gate_.admitsUserOperation();
}

// Decides nothing itself: `canReplaceTransition` gives the verdict, and the tests after it only
// look for the reason to tell the user. A new condition there needs a matching text here, or it
// falls through to the last message.
Outcome<> RepairSession::replaceAdmission(const QUuid& id) const {
    if (canReplaceTransition(id)) return Outcome<>::done();
    const auto refused = [](Refusal reason, QString text) {
        return Outcome<>::refused(reason, std::move(text));
    };
    const auto it = item(id);
    if (!it) return refused(Refusal::badArgument, u"No such repair."_qs);
    // Tested before the general state check, which would otherwise tell the user to match a repair
    // that is already in the mix.
    if (it->state == State::applied)
        return refused(Refusal::unavailable, u"This repair is already applied."_qs);
    if (!it->match || it->state != State::ready)
        return refused(Refusal::unavailable, u"This repair has no match to splice (state: "_qs +
                                                 TransitionRepairItem::stateName(it->state) +
                                                 u"): match it first."_qs);
    if (it->revision != host_.document.waveformRevision())
        return refused(Refusal::unavailable,
                       u"The mix changed since this repair was matched: match it again."_qs);
    if (!host_.document.audio()) return refused(Refusal::noAudio, u"No audio loaded."_qs);
    if (audition_.transitionApplying() || !gateLetsSpliceThrough())
        return refused(Refusal::busy, BusyGate::kBusyMessage);
    if (!it->match->isClean() && !it->reviewed)
        return refused(Refusal::unavailable,
                       u"Listen to both joins and tick “Checked both joins” (set_repair_reviewed) "
                       u"before applying: this match is not clean enough to splice unheard."_qs);
    return refused(Refusal::unavailable, u"This repair no longer fits the mix: match it again."_qs);
}

// The one rule for whether a repair may be spliced now. It changes nothing, so it can be asked
// repeatedly, as `replaceAllTransitions` does before each splice.
bool RepairSession::canReplaceTransition(const QUuid& id) const {
    const auto it = item(id);
    if (!it || !it->match || !host_.document.audio()) return false;
    if (!it->isReadyToApply() || it->revision != host_.document.waveformRevision()) return false;
    if (audition_.transitionApplying() || !gateLetsSpliceThrough()) return false;
    const int64_t rate = host_.document.audio()->sampleRate;
    // The rate is tested first, which keeps the division from running with zero.
    if (rate < 1 || !it->match->fitsMix(static_cast<double>(host_.view.viewport().totalFrames) /
                                        static_cast<double>(rate)))
        return false;
    // NaN compares false with both limits, so without the finiteness test it would pass as a valid
    // fade.
    if (!std::isfinite(it->fade) || it->fade < 0.0 || it->fade > kMaxFadeSeconds) return false;
    // `setHints` clears `reviewed` when the search changes, so a tick does not carry over to a
    // differently searched match.
    return it->match->isClean() || it->reviewed;
}

void RepairSession::setSplicing(bool value) {
    if (splicing_ == value) return;
    splicing_ = value;
    emit splicingChanged();
}

// Tells the user about a refusal here, so a caller only has to pass the text on.
Outcome<BusyGate::Hold> RepairSession::takeGate(AudioBusyState shown, BusyAdmission admission) {
    Outcome<BusyGate::Hold> taken = gate_.take(std::move(shown), std::move(admission));
    if (!taken) host_.notices.notify(Notice::toast(taken.text(), false, kRefusalToastSeconds));
    return taken;
}

// Order matters: take the gate, take a checkpoint, splice in the engine, commit the edit, then
// update row and cursor. The session may be destroyed during any wait, so `self` is tested after
// each one before a member is used.
QCoro::Task<Outcome<>> RepairSession::replaceTransition(QUuid id) {
    QPointer<RepairSession> self(this);
    const auto counted = host_.flows.token();
    if (!canReplaceTransition(id)) co_return Outcome<>::refused(Refusal::busy, kNotReplaceable);
    // Copies, because the list of repairs can be replaced while this coroutine waits.
    const TransitionRepairItem before = *item(id);
    const TransitionMatch match = *before.match;
    const int64_t rate = host_.document.audio()->sampleRate;
    // Held to the end: nothing else changes the audio while the splice and its refresh run.
    Outcome<BusyGate::Hold> taken =
        takeGate(AudioBusyState::applying(kSplicingLabel),
                 {.holder = BusyHolder::user, .action = QString(), .supersedes = {}});
    if (!taken) co_return Outcome<>::refused(Refusal::busy, taken.text());
    const BusyGate::Hold hold = std::move(taken).value();
    audition_.stopTransitionPreview();
    // From here `canReplaceTransition` answers false for all repairs until `finish` runs.
    audition_.setTransitionApplying(true);
    // Already true when `replaceAllTransitions` is the caller. `finish` then leaves the flag on,
    // so it does not drop between two splices of the same run.
    const bool wasSplicing = splicing_;
    setSplicing(true);
    playback_.pause();
    // Not run automatically: each exit below that still has a session must call it, or the
    // applying flag stays set and blocks later splices.
    const auto finish = [&] {
        if (!self) return;
        audition_.setTransitionApplying(false);
        if (!wasSplicing) setSplicing(false);
    };

    // A shared owner of its own keeps the bridge alive through the waits even if the session goes
    // away.
    std::shared_ptr<HostBridge> bridge = bridge_;
    auto checkpointing = bridge->takeCheckpoint();
    const Result<int64_t> checkpointed = co_await checkpointing;
    if (!self) co_return Outcome<>::failed(QString());
    if (!checkpointed) {
        const QString message = QString::fromStdString(checkpointed.error().message);
        finish();
        co_return Outcome<>::failed(message);
    }
    const int64_t checkpoint = *checkpointed;
    // Built before the selection, cursor and playhead are changed below, so that the entry holds
    // their values from before the splice.
    const WaveformEditCheckpoint entry{checkpoint,
                                       host_.view.viewport().totalFrames,
                                       playback_.playheadFrame(),
                                       host_.view.editCursorFrame(),
                                       host_.view.selection(),
                                       WaveformEditCheckpoint::Kind::replaceTransition,
                                       id};
    // Read again because fade and level may have changed during the checkpoint. The match itself
    // stays the one admitted at the start.
    const auto now = item(id);
    const double fade = now ? now->fade : before.fade;
    const double gain = now ? now->levelCompensationDb() : before.levelCompensationDb();
    auto splicing = bridge->replaceTransition(match, rate, fade, gain);
    const Result<void> spliced = co_await splicing;
    if (!self) co_return Outcome<>::failed(QString());
    if (!spliced) {
        const QString message = QString::fromStdString(spliced.error().message);
        update(id, [&](TransitionRepairItem& it) {
            it.state = State::failed;
            it.failure = message;
        });
        // No undo entry names the checkpoint: it must not hold one of the engine's few slots,
        // or repeated failures would push the user's undo points out.
        auto releasing = bridge->releaseCheckpoint(checkpoint);
        co_await releasing;
        if (!self) co_return Outcome<>::failed(message);
        host_.changes.noteReleasedCheckpoint(checkpoint);
        finish();
        co_return Outcome<>::failed(message);
    }

    host_.view.setSelection(std::nullopt);
    const auto frames = match.framesAt(rate, fade);
    const int64_t lower = frames ? frames->mixFrom : 0;
    const int64_t upper = frames ? frames->mixTo : 0;
    // Growth of the mix in frames, negative when it gets shorter: a clip stretch of 480000 frames
    // replacing 441000 gives 39000. Without frames, the bounds and the growth are all zero.
    const int64_t delta =
        frames ? (frames->clipEnd - frames->clipStart) - (frames->mixTo - frames->mixFrom) : 0;
    // The same growth in seconds, from the match and not from rounded frames: 10.5 seconds in
    // place of 10 gives 0.5.
    const double change = (match.clipEnd - match.clipStart) - (match.mixEnd - match.mixStart);
    // The road pushes the undo entry and moves the other repairs (and the flags' history) with
    // the mix; this row becomes the applied one below.
    auto committing = host_.changes.commitSpanEdit(
        entry, {lower, upper, delta, match.mixStart, match.mixEnd, change},
        frames ? frames->fade : 0);
    co_await committing;
    if (!self) co_return Outcome<>::failed(QString());

    const int64_t cursor = static_cast<int64_t>(std::trunc(match.mixStart * rate));
    host_.view.setEditCursorFrame(cursor);
    // Playback is placed shortly before the new join so it can be heard at once: a start at 10
    // seconds seeks to 8, one at 1.5 seconds to 0.
    playback_.seek(std::max<int64_t>(cursor - static_cast<int64_t>(kReplayLeadSeconds * rate), 0));
    // Comes after the commit because `shiftAfterEdit` marks a ready match that overlaps the edit
    // as stale; set here, the applied state is the one that remains.
    update(id, [](TransitionRepairItem& it) {
        it.state = State::applied;
        it.expanded = false;
    });
    audition_.setTransitionHighlight(std::nullopt);

    const QList<TransitionRepairItem> remaining = readyRepairs();
    // True for exactly one remaining repair, whose row is opened as the next to handle.
    if (remaining.size() < 2 && !remaining.isEmpty())
        update(remaining.first().id, [](TransitionRepairItem& it) { it.expanded = true; });
    if (remaining.isEmpty())
        host_.notices.notify(Notice::toast(kLastSpliceToast, false, kLastSpliceToastSeconds));
    finish();
    co_return Outcome<>::done();
}

// Runs the single splices one after another, each with its own gate, checkpoint and undo entry.
QCoro::Task<Outcome<int>> RepairSession::replaceAllTransitions() {
    QPointer<RepairSession> self(this);
    const auto counted = host_.flows.token();
    QList<TransitionRepairItem> list;
    for (const TransitionRepairItem& it : readyRepairs())
        if (canReplaceTransition(it.id)) list.append(it);
    // Latest first: splicing from the end of the mix towards its start leaves the splice points
    // still to come, which lie earlier, where they were matched.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        // Every listed item passed `canReplaceTransition` and so has a match; the 0.0 only keeps
        // the comparison defined without one.
        return (a.match ? a.match->mixStart : 0.0) > (b.match ? b.match->mixStart : 0.0);
    });
    if (list.isEmpty())
        co_return Outcome<int>::refused(Outcome<int>::Refusal::unavailable, kNotReplaceable);
    // Set before the loop, so each `replaceTransition` finds it on and leaves it on.
    setSplicing(true);
    int spliced = 0;
    for (const TransitionRepairItem& it : list) {
        // Asked again because an earlier splice changes the revision and can make an overlapping
        // match stale. Only the ID is used from the list; the current item is read anew.
        if (!canReplaceTransition(it.id)) continue;
        auto splicing = replaceTransition(it.id);
        const Outcome<> done = co_await splicing;
        if (!self) co_return Outcome<int>::failed(QString());
        // A failed splice does not end the run. With three listed, one of them skipped or failed,
        // the toast says 2 of 3.
        if (done) ++spliced;
    }
    setSplicing(false);
    host_.notices.notify(
        Notice::toast(QString::number(spliced) + u" of "_qs + QString::number(list.size()) +
                          u" transitions replaced \u2014 Ctrl+Z undoes one at a time. Export when "
                          u"the set is done."_qs,
                      false, kCountToastSeconds));
    co_return spliced;
}

} // namespace morrowdale
