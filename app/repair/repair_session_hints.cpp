// The search hints of an item: where the match looks for each join in the mix and in the
// recording, how far around them, and the flexible option. Each change goes through `setHints`,
// so a matched item becomes stale.
#include "repair/repair_session.h"

#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

// A ticked end hint in the recording starts this long before the recording's end, where a
// transition usually sits.
constexpr double kEndHintLeadSeconds = 30.0;
// The finest step a hint field shows (milliseconds) and a radius field (tenths): a field
// committed as it stands gives back its shown value, which is no change of the stored one.
constexpr double kHintStepSeconds = 0.001;
constexpr double kRadiusStepSeconds = 0.1;

bool sameAtStep(double a, double b, double step) {
    return std::abs(a - b) < step / 2.0;
}

bool sameAtStep(const std::optional<double>& a, const std::optional<double>& b, double step) {
    if (!a || !b) return a.has_value() == b.has_value();
    return sameAtStep(*a, *b, step);
}

// Whether the search of `a` and `b` is the same as far as the user can tell them apart.
bool sameSearch(const TransitionRepairItem& a, const TransitionRepairItem& b) {
    return a.flexibleMatch == b.flexibleMatch &&
           sameAtStep(a.searchRadius, b.searchRadius, kRadiusStepSeconds) &&
           sameAtStep(a.clipSearchRadius, b.clipSearchRadius, kRadiusStepSeconds) &&
           sameAtStep(a.startHint, b.startHint, kHintStepSeconds) &&
           sameAtStep(a.endHint, b.endHint, kHintStepSeconds) &&
           sameAtStep(a.startClipHint, b.startClipHint, kHintStepSeconds) &&
           sameAtStep(a.endClipHint, b.endClipHint, kHintStepSeconds);
}

std::optional<double>& hintField(TransitionRepairItem& item, bool ending, bool recordingSide) {
    if (recordingSide) return ending ? item.endClipHint : item.startClipHint;
    return ending ? item.endHint : item.startHint;
}

} // namespace

double RepairSession::mixSeconds(int64_t frame) const {
    const auto& audio = host_.document.audio();
    const double rate = audio ? static_cast<double>(audio->sampleRate) : 1.0;
    return static_cast<double>(frame) / rate;
}

void RepairSession::setHints(const QUuid& id,
                             const std::function<void(TransitionRepairItem&)>& change) {
    // A field committed unchanged (Return, focus leaving it) leaves the match as it was.
    const auto before = item(id);
    if (!before) return;
    TransitionRepairItem after = *before;
    change(after);
    if (sameSearch(*before, after)) return;
    update(id, [&](TransitionRepairItem& it) {
        change(it);
        if (it.state == State::matching || it.state == State::applied) return;
        it.reviewed = false;
        if (it.match) it.state = State::stale;
    });
}

void RepairSession::setFlexibleMatch(const QUuid& id, bool on) {
    setHints(id, [on](TransitionRepairItem& it) { it.flexibleMatch = on; });
}

void RepairSession::setSearchRadius(const QUuid& id, bool recordingSide, double seconds) {
    setHints(id, [=](TransitionRepairItem& it) {
        (recordingSide ? it.clipSearchRadius : it.searchRadius) = seconds;
    });
}

void RepairSession::setHintEnabled(const QUuid& id, bool ending, bool recordingSide, bool on) {
    // The cursor is read at the tick: the row may have been built long before.
    const double cursor = mixSeconds(host_.view.editCursorFrame());
    setHints(id, [=](TransitionRepairItem& it) {
        std::optional<double> at;
        if (on && recordingSide)
            at = ending ? std::max(it.recordingDuration - kEndHintLeadSeconds, 0.0) : 0.0;
        else if (on)
            at = cursor;
        hintField(it, ending, recordingSide) = at;
    });
}

void RepairSession::setHint(const QUuid& id, bool ending, bool recordingSide, double seconds) {
    const double at = std::max(seconds, 0.0);
    setHints(id, [=](TransitionRepairItem& it) { hintField(it, ending, recordingSide) = at; });
}

void RepairSession::setMixHintToCursor(const QUuid& id, bool ending) {
    setHint(id, ending, false, mixSeconds(host_.view.editCursorFrame()));
}

bool RepairSession::selectionGivesHint() const {
    const auto& s = host_.view.selection();
    return s && s->startFrame != s->endFrame;
}

void RepairSession::setMixHintToSelection(const QUuid& id, bool ending) {
    if (!selectionGivesHint()) return;
    const auto& s = host_.view.selection();
    const int64_t frame =
        ending ? std::max(s->startFrame, s->endFrame) : std::min(s->startFrame, s->endFrame);
    setHint(id, ending, false, mixSeconds(frame));
}

void RepairSession::clearRecordingHints(const QUuid& id) {
    setHints(id, [](TransitionRepairItem& it) {
        it.startClipHint.reset();
        it.endClipHint.reset();
    });
}

} // namespace morrowdale
