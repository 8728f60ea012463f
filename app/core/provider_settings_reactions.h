#pragma once

#include <QObject>

#include <functional>

namespace morrowdale {

class AgentStatePublisher;

// How the application state answers the two provider-settings notifications. A change that leaves
// the selected provider unusable clears what the agent surface shows (overview, plan, errors) and
// sets the agent idle; the agent itself is not told. A validated key or tool retries the agent's
// last action when it had failed for a reason other than a refused key, or asks for a fresh
// analysis when audio is open and no overview exists yet. The agent fills the two actions in;
// while they are empty a validation only logs what it would do. GUI thread only.
class ProviderSettingsReactions : public QObject {
    Q_OBJECT

  public:
    enum class Retry { none, retryLastAction, reAnalyze };

    ProviderSettingsReactions(AgentStatePublisher& publisher, std::function<bool()> audioLoaded,
                              QObject* parent = nullptr);

    // What a key validation does with this state of the agent surface.
    static Retry retryAfterValidation(bool hasLastError, bool hasAuthError, bool audioLoaded,
                                      bool hasOverview);

    std::function<void()> retryLastAgentAction;
    std::function<void()> reAnalyze;

    // The handlers, public for the application state to call in its own order.
    void providerSettingsChanged(bool configured);
    void retryAfterKeyValidation();

  private:
    AgentStatePublisher& publisher_;
    std::function<bool()> audioLoaded_;
};

} // namespace morrowdale
