#pragma once

#include "llm/llm_provider.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace morrowdale {

// A provider that answers from a script instead of a model, for automated runs: each decision
// turn returns the next scripted reply (re-encoded compact) as its structured output, and a turn
// whose system prompt is the set-overview prompt returns the set-overview text as often as asked.
// Every result has the session "mock-session", the cost 0.001 and the model "mock". Nothing is
// logged. The agent layer decodes the replies as its decision records.
class MockLLMProvider : public LLMProvider {
  public:
    // None when `script` is not a JSON list of reply objects.
    static std::shared_ptr<MockLLMProvider> make(const QByteArray& script,
                                                 const std::optional<QByteArray>& overview);

    QFuture<LLMTurnOutcome> runTurn(LLMTurnRequest request) override;

    // The replies not yet returned, next first.
    size_t remaining() const;

  private:
    MockLLMProvider() = default;

    mutable std::mutex mutex_;
    std::deque<nlohmann::json> queue_;
    std::optional<QString> setOverviewJSON_;
};

} // namespace morrowdale
