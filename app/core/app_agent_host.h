#pragma once

#include "agent/agent_runtime.h"

#include <functional>

namespace morrowdale {

// The application as the agent sees it: the provider's readiness and name, and the busy gate,
// taken as the agent's hold while a step changes the audio. GUI thread only.
class AppAgentHost : public AgentHost {
  public:
    AppAgentHost(BusyGate& gate, std::function<bool()> isProviderConfigured)
        : gate_(gate), isProviderConfigured_(std::move(isProviderConfigured)) {}

    bool isProviderConfigured() const override;
    QString providerName() const override;
    Outcome<BusyGate::Hold> holdAudioForStep(const QString& toolID) override;

  private:
    BusyGate& gate_;
    std::function<bool()> isProviderConfigured_;
};

} // namespace morrowdale
