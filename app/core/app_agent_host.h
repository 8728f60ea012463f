#pragma once

#include "agent/agent_runtime.h"

namespace morrowdale {

class AppEnvironment;

// The application as the agent sees it: the provider's readiness and name, and the busy gate,
// taken as the agent's hold while a step changes the audio. GUI thread only.
class AppAgentHost : public AgentHost {
  public:
    explicit AppAgentHost(AppEnvironment& env) : env_(env) {}

    bool isProviderConfigured() const override;
    QString providerName() const override;
    Outcome<BusyGate::Hold> holdAudioForStep(const QString& toolID) override;

  private:
    AppEnvironment& env_;
};

} // namespace morrowdale
