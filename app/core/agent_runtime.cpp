/*
 * Records the session that an opened file starts and lets a later goal replace the one in it,
 * calling neither the model nor the host.
 */
#include "core/agent_runtime.h"

#include "core/agent_state_publisher.h"

#include <QFuture>

#include <utility>

namespace morrowdale {

AgentRuntime::AgentRuntime(std::shared_ptr<HostBridge> host, std::shared_ptr<LLMProvider> llm,
                           AgentStatePublisher* publisher)
    : host_(std::move(host)), llm_(std::move(llm)), publisher_(publisher) {}

QFuture<void> AgentRuntime::start(const QString& fileURL, int64_t sampleRate, int64_t channels,
                                  const AgentGoal& goal, double durationSeconds,
                                  double budgetCapUSD) {
    // A repeated start replaces the whole session, including a goal set by `switchTarget`.
    session_ = Session{fileURL, sampleRate, channels, goal, durationSeconds, budgetCapUSD};
    publisher_->setState(agent_state::Idle{});
    return QtFuture::makeReadyFuture();
}

void AgentRuntime::switchTarget(const AgentGoal& goal) {
    // Before the first start there is no session and the goal is dropped; `start` brings its own.
    if (session_) session_->goal = goal;
}

} // namespace morrowdale
