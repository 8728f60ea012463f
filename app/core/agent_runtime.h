#pragma once

#include "agent/agent_values.h"

#include <QFuture>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentStatePublisher;
class HostBridge;
class LLMProvider;

// The mastering agent as far as the application state drives it: a session is started on each
// opened file with its format, the goal and the budget; a new goal is handed on; the state
// installs the finalize-export and apply-progress handlers. This build's agent keeps the session
// and asks no model: after `start` it publishes `idle`, so nothing waits for a plan that will not
// come. The agent layer replaces it with the runtime that measures, plans and applies.
// GUI thread only.
class AgentRuntime {
  public:
    using FinalizeExportHandler = std::function<void(const QMap<QString, double>& parameters)>;
    using ApplyProgressHandler = std::function<void(double progress)>;

    struct Session {
        QString fileURL;
        int64_t sampleRate = 0;
        int64_t channels = 0;
        AgentGoal goal;
        double durationSeconds = 0.0;
        double budgetCapUSD = 0.0;
    };

    AgentRuntime(std::shared_ptr<HostBridge> host, std::shared_ptr<LLMProvider> llm,
                 AgentStatePublisher* publisher);

    // Starts a session on a file; the future finishes when the agent is ready for the user.
    QFuture<void> start(const QString& fileURL, int64_t sampleRate, int64_t channels,
                        const AgentGoal& goal, double durationSeconds, double budgetCapUSD);
    // The goal for the next model request.
    void switchTarget(const AgentGoal& goal);

    FinalizeExportHandler finalizeExportHandler;
    ApplyProgressHandler applyProgressHandler;

    const std::optional<Session>& session() const { return session_; }
    const std::shared_ptr<LLMProvider>& llm() const { return llm_; }

  private:
    std::shared_ptr<HostBridge> host_;
    std::shared_ptr<LLMProvider> llm_;
    AgentStatePublisher* publisher_;
    std::optional<Session> session_;
};

} // namespace morrowdale
