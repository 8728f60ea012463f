/*
 * Answers the transport's lock questions by asking the agent, the audition and the mix check at
 * the time of the call, and keeps no copy of their state. The three are held by reference, so they
 * must outlive this object.
 */
#include "shell/transport_binding.h"

#include "agent/agent_state_publisher.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"

#include <variant>

namespace morrowdale {

TransportBinding::TransportBinding(const AgentStatePublisher& agent, const Audition& audition,
                                   const MixCheckSession& mixCheck, QObject* parent)
    : TransportLocks(parent), agent_(agent), audition_(audition), mixCheck_(mixCheck) {
    connect(&mixCheck_, &MixCheckSession::proposingCutChanged, this, &TransportLocks::locksChanged);
    connect(&agent_, &AgentStatePublisher::stateChanged, this, &TransportLocks::locksChanged);
}

bool TransportBinding::agentChangingAudio() const {
    // Only applying a tool and rolling back count as changing the audio; in any other agent state
    // this is false.
    const AgentState& state = agent_.state();
    return std::holds_alternative<agent_state::ApplyingTool>(state) ||
           std::holds_alternative<agent_state::RollingBack>(state);
}

bool TransportBinding::transitionApplying() const {
    return audition_.transitionApplying();
}

bool TransportBinding::proposingCut() const {
    return mixCheck_.proposingCut();
}

} // namespace morrowdale
