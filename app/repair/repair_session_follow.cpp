// Following the mix down the edit road: ready matches moved, kept or made stale by an edit, and
// the row of a splice an undo or redo took back or put in again.
#include "repair/repair_session.h"

#include "document/audio_document.h"
#include "host/host_bridge.h"

#include <QPointer>

#include <vector>

namespace morrowdale {

namespace {
// Repair matches within this many seconds of an edit's ends count as touching it.
constexpr double kEdgeToleranceSeconds = 0.000001;
} // namespace

void RepairSession::followRevision(int64_t revision) {
    bool changed = false;
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& item : items) {
        if (item.state == TransitionRepairItem::State::ready && item.match &&
            item.revision != revision) {
            item.state = TransitionRepairItem::State::stale;
            changed = true;
        }
    }
    if (changed) setRepairs(std::move(items));
}

void RepairSession::followRestoredSplice(const QUuid& id, bool undone) {
    // Undone, the audio is the mix the repair was matched against: it is ready again, at this
    // revision. Redone, it is applied again.
    update(id, [&](TransitionRepairItem& it) {
        if (!it.match) return;
        it.state = undone ? State::ready : State::applied;
        it.revision = host_.document.waveformRevision();
    });
}

QCoro::Task<> RepairSession::followAudioChange(AudioChange change) {
    QPointer<RepairSession> self(this);
    if (change.span) {
        auto shifting = shiftAfterEdit(*change.span);
        co_await shifting;
        if (!self) co_return;
    } else {
        followRevision(change.revision);
    }
    if (change.restore && change.restore->restored.repairID)
        followRestoredSplice(*change.restore->restored.repairID, change.restore->undo);
}

QCoro::Task<> RepairSession::shiftAfterEdit(AudioChange::Span span) {
    QPointer<RepairSession> self(this);
    QList<TransitionRepairItem> items = repairs_;
    std::vector<int64_t> kept;
    const int64_t revision = host_.document.waveformRevision();
    for (TransitionRepairItem& item : items) {
        if (item.state != State::ready || !item.match) continue;
        if (item.match->mixStart >= span.upperSeconds - kEdgeToleranceSeconds) {
            item.match = item.match->movedInMix(span.deltaSeconds);
            item.revision = revision;
            kept.push_back(item.match->repairID);
        } else if (item.match->mixEnd <= span.lowerSeconds + kEdgeToleranceSeconds) {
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
    QList<TransitionRepairItem> after = repairs_;
    bool changed = false;
    for (TransitionRepairItem& item : after) {
        if (item.state == State::ready && item.match &&
            item.revision != host_.document.waveformRevision()) {
            item.state = State::stale;
            changed = true;
        }
    }
    if (changed) setRepairs(std::move(after));
}

} // namespace morrowdale
