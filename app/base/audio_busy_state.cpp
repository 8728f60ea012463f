/*
 * Holds what the audio side is busy with as one state at a time, with a label, progress or start
 * time where the state has them. The factories build a state, and the update methods change
 * progress in place when the matching state is active. Their result tells whether the stored
 * progress changed; a NaN or a call in another state changes nothing.
 */
#include "base/audio_busy_state.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {
namespace {

// Whole percent of a progress, halves away from zero.
long percent(double progress) {
    return std::lround(progress * 100.0);
}

} // namespace

AudioBusyState AudioBusyState::applying(QString label, std::optional<double> progress,
                                        QDateTime startedAt) {
    return AudioBusyState(Applying{std::move(label), progress, std::move(startedAt)});
}

AudioBusyState AudioBusyState::exporting(double progress) {
    return AudioBusyState(Exporting{progress});
}

std::optional<double> AudioBusyState::exportProgress() const {
    if (const auto* e = std::get_if<Exporting>(&state_)) return e->progress;
    return std::nullopt;
}

QString AudioBusyState::overlayText() const {
    switch (kind()) {
    case Kind::idle:
        return {};
    case Kind::applying:
        return applyingPayload()->label;
    case Kind::exporting:
        return QStringLiteral("Exporting…");
    case Kind::refreshingPlan:
        return QStringLiteral("Refreshing plan…");
    case Kind::reAnalyzing:
        return QStringLiteral("Re-analyzing track…");
    case Kind::analyzingMetrics:
        return QStringLiteral("Analyzing audio…");
    }
    return {};
}

bool AudioBusyState::updateExportProgress(double progress) {
    auto* e = std::get_if<Exporting>(&state_);
    // NaN is turned away first because clamp would let it through and it would compare unequal to
    // any stored value.
    if (!e || std::isnan(progress)) return false;
    const double clamped = std::clamp(progress, 0.0, 1.0);
    if (e->progress == clamped) return false;
    e->progress = clamped;
    return true;
}

bool AudioBusyState::updateApplyProgress(double progress) {
    auto* a = std::get_if<Applying>(&state_);
    if (!a || std::isnan(progress)) return false;
    const double clamped = std::clamp(progress, 0.0, 1.0);
    // Missing progress counts as -1, so a first report of 0.0 is a change. Steps within one whole
    // percent are not stored: after 0.421, 0.424 is still 42 and is dropped, while 0.426 rounds to
    // 43 and is kept.
    const long before = a->progress ? percent(*a->progress) : -1;
    if (percent(clamped) == before) return false;
    a->progress = clamped;
    return true;
}

AudioBusyState AudioBusyState::applyingKeepingStart(const AudioBusyState& current,
                                                    const QString& label, QDateTime now) {
    const Applying* a = current.applyingPayload();
    // The same label means the same work going on, so its start time survives, though progress
    // goes back to unknown. Another label, or a current state that is not applying, starts from
    // now.
    return applying(label, std::nullopt, a && a->label == label ? a->startedAt : std::move(now));
}

} // namespace morrowdale
