#include "shell/transport_binding.h"

#include "agent/agent_state_publisher.h"
#include "core/app_environment.h"
#include "core/notices.h"
#include "document/view_navigation.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"

#include <variant>

namespace morrowdale {

TransportBinding::TransportBinding(AppEnvironment& env, QObject* parent)
    : TransportHost(parent), env_(env) {
    connect(&env_.view(), &ViewNavigation::beatGridChanged, this, &TransportHost::beatGridChanged);
    connect(&env_.view(), &ViewNavigation::selectionChanged, this,
            &TransportHost::selectionChanged);
    connect(&env_.view(), &ViewNavigation::viewportChanged, this, &TransportHost::viewportChanged);
    connect(&env_.mixCheck(), &MixCheckSession::proposingCutChanged, this,
            &TransportHost::locksChanged);
    connect(&env_.publisher(), &AgentStatePublisher::stateChanged, this,
            &TransportHost::locksChanged);
}

const WaveformViewport& TransportBinding::viewport() const {
    return env_.view().viewport();
}

const std::optional<WaveformSelection>& TransportBinding::selection() const {
    return env_.view().selection();
}

void TransportBinding::setSelection(std::optional<WaveformSelection> value) {
    env_.view().setSelection(std::move(value));
}

int64_t TransportBinding::editCursorFrame() const {
    return env_.view().editCursorFrame();
}

void TransportBinding::setEditCursorFrame(int64_t value) {
    env_.view().setEditCursorFrame(value);
}

const std::optional<BeatGrid>& TransportBinding::beatGrid() const {
    return env_.view().beatGrid();
}

bool TransportBinding::agentChangingAudio() const {
    const AgentState& state = env_.publisher().state();
    return std::holds_alternative<agent_state::ApplyingTool>(state) ||
           std::holds_alternative<agent_state::RollingBack>(state);
}

bool TransportBinding::transitionApplying() const {
    return env_.audition().transitionApplying();
}

bool TransportBinding::proposingCut() const {
    return env_.mixCheck().proposingCut();
}

} // namespace morrowdale
