/*
 * Routes one undo request to the wave edits or to the agent's history. The wave stack goes first,
 * and it also gets the call when both histories are empty, so the answer for having nothing to
 * undo comes from there. An agent step must pass the runtime's refusal and then the busy checks
 * before the previous-state peaks are cleared and the runtime's undo is awaited.
 */
#include "core/undo_coordinator.h"

#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "base/app_logger.h"
#include "base/notice_sink.h"
#include "core/audio_changes.h"
#include "core/operation_support.h"
#include "core/wave_edits.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "mixcheck/audition.h"

#include <QPointer>

namespace morrowdale {

UndoCoordinator::UndoCoordinator(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

// Busy state is not consulted here, so undoEdit can still refuse while this returns true.
bool UndoCoordinator::canUndo() const {
    return !parts_.edits.waveformUndoStack().isEmpty() ||
           (!parts_.publisher.history().isEmpty() && !parts_.runtime.undoRefusal());
}

QCoro::Task<Outcome<>> UndoCoordinator::undoEdit() {
    AgentStatePublisher& publisher = parts_.publisher;
    if (!parts_.edits.waveformUndoStack().isEmpty() || publisher.history().isEmpty()) {
        auto undoing = parts_.edits.undoEdit();
        co_return co_await undoing;
    }
    if (const std::optional<QString> refusal = parts_.runtime.undoRefusal()) {
        parts_.notices.notify(Notice::toast(*refusal, false, 4.0));
        co_return Outcome<>::refused(Outcome<>::Refusal::unavailable, *refusal);
    }
    const RunningFlow running(parts_.flows);
    if (parts_.audition.transitionApplying() || !parts_.gate.admitsUserOperation()) {
        parts_.notices.notify(Notice::toast(BusyGate::kBusyMessage, false, 2.0));
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, BusyGate::kBusyMessage);
    }
    QPointer<UndoCoordinator> self(this);
    // The size decides the outcome after the await: from 3 steps, 2 left means done, while 3 still
    // there ends as failed.
    const qsizetype before = publisher.history().size();
    AppLogger::ui.info(u"undo agent step"_qs);
    parts_.view.setPreviousStatePeaks(std::nullopt);
    parts_.view.setPreviousStateTotalFrames(0);
    auto undoing = parts_.changes.followEngineAfter(parts_.runtime.undo());
    co_await undoing;
    if (!self) co_return Outcome<>::failed(QString());
    if (publisher.history().size() < before) co_return Outcome<>::done();
    co_return Outcome<>::failed(publisher.lastError().value_or(u"Nothing was undone."_qs));
}

} // namespace morrowdale
