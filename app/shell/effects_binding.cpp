/*
 * Adapts the application to the interface the effects panel expects, by forwarding queries to the
 * view and effect work to the agent. It keeps no copies, so answers reflect the state at the time
 * of the call.
 */
#include "shell/effects_binding.h"

#include "core/app_environment.h"
#include "core/mastering_agent.h"
#include "document/view_navigation.h"

namespace morrowdale {

EffectsBinding::EffectsBinding(AppEnvironment& env, QObject* parent)
    : EffectsHost(parent), env_(env) {
    // Signal is connected to signal: the view's change is re-emitted as the host's own, with no
    // slot between.
    connect(&env_.view(), &ViewNavigation::selectionChanged, this, &EffectsHost::selectionChanged);
    connect(&env_.view(), &ViewNavigation::viewportChanged, this, &EffectsHost::viewportChanged);
}

int64_t EffectsBinding::totalFrames() const {
    return env_.view().viewport().totalFrames;
}

// Hands out a reference, so a caller that needs the value across a selection change should copy
// it.
const std::optional<WaveformSelection>& EffectsBinding::selection() const {
    return env_.view().selection();
}

std::optional<std::pair<QList<float>, QList<float>>>
EffectsBinding::previewPeaks(const AgentPlanStep& step, int bins) const {
    return env_.agent().planStepPreviewPeaks(step, bins);
}

// The arguments arrive by value and are moved on, so they must not be read after this call.
void EffectsBinding::applyManualEffect(QString toolID, QMap<QString, double> params,
                                       QList<FilterCurvePoint> points,
                                       std::optional<std::pair<int64_t, int64_t>> range) {
    env_.agent().applyManualEffect(std::move(toolID), std::move(params), std::move(points),
                                   std::move(range));
}

} // namespace morrowdale
