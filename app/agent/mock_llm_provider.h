#pragma once

#include "agent/agent_reply.h"
#include "base/result.h"
#include "llm/llm_provider.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morrowdale {

// A provider that answers from a script instead of a model, for automated runs: each decision
// turn returns the next scripted decision (written back compact) as its structured output, and a
// turn whose system prompt is the set-overview prompt returns the set-overview text as often as
// asked. Every result has the session "mock-session", the cost 0.001 and the model "mock".
class MockLLMProvider : public LLMProvider {
  public:
    // Fails, saying why, when `script` is not a JSON list of decision replies.
    static Result<std::shared_ptr<MockLLMProvider>, Failure>
    make(const QByteArray& script, const std::optional<QByteArray>& overview);
    // A provider whose every turn fails with `reason`: what automation gets for a script that
    // cannot be read, so that it never falls back to a real model that costs money.
    static std::shared_ptr<MockLLMProvider> failing(QString reason);

    QFuture<LLMTurnOutcome> runTurn(LLMTurnRequest request) override;

    // The replies not yet returned, next first.
    size_t remaining() const;
    // The user message of every decision turn asked, oldest first: what the model was told.
    std::vector<QString> decisionMessages() const;

  private:
    MockLLMProvider() = default;

    mutable std::mutex mutex_;
    std::deque<AgentResponse> queue_;
    std::vector<QString> decisionMessages_;
    std::optional<QString> setOverviewJSON_;
    std::optional<QString> failure_;
};

} // namespace morrowdale
