/*
 * Keeps the agent surface in step with the provider settings: losing the provider wipes the
 * published state, and a validated key may start one follow-up action. The choice of action is a
 * pure function of four flags, apart from the code that reads the publisher and runs the action,
 * so it can be checked without either.
 */
#include "core/provider_settings_reactions.h"

#include "agent/agent_state_publisher.h"
#include "base/app_logger.h"

namespace morrowdale {

// The publisher is held by reference and must outlive this object. `audioLoaded` is called without
// a check, so it must not be empty.
ProviderSettingsReactions::ProviderSettingsReactions(AgentStatePublisher& publisher,
                                                     std::function<bool()> audioLoaded,
                                                     QObject* parent)
    : QObject(parent), publisher_(publisher), audioLoaded_(std::move(audioLoaded)) {}

ProviderSettingsReactions::Retry ProviderSettingsReactions::retryAfterValidation(bool hasLastError,
                                                                                 bool hasAuthError,
                                                                                 bool audioLoaded,
                                                                                 bool hasOverview) {
    // The order matters: a retry wins over an analysis. With both errors set this test fails and
    // the next one decides, so open audio without an overview gives reAnalyze, and with an
    // overview nothing happens.
    if (hasLastError && !hasAuthError) return Retry::retryLastAction;
    if (audioLoaded && !hasOverview) return Retry::reAnalyze;
    return Retry::none;
}

void ProviderSettingsReactions::providerSettingsChanged(bool configured) {
    // A usable provider needs no clearing, so switching between two of them keeps the plan and
    // overview.
    if (configured) return;
    AppLogger::ui.info(u"provider deconfigured — clearing agent surface state"_qs);
    publisher_.setSetOverview(std::nullopt);
    publisher_.setSetOverviewLoading(false);
    publisher_.setCurrentPlan(std::nullopt);
    publisher_.setLastError(std::nullopt);
    publisher_.setLastAuthError(std::nullopt);
    publisher_.setState(agent_state::Idle{});
}

void ProviderSettingsReactions::retryAfterKeyValidation() {
    // All four flags are read before the action runs, so changes it makes cannot alter this
    // choice.
    switch (retryAfterValidation(publisher_.lastError().has_value(),
                                 publisher_.lastAuthError().has_value(), audioLoaded_(),
                                 publisher_.setOverview().has_value())) {
    case Retry::retryLastAction:
        AppLogger::ui.info(u"auto-retry after key validation"_qs);
        if (retryLastAgentAction) retryLastAgentAction();
        break;
    case Retry::reAnalyze:
        AppLogger::ui.info(u"auto-analyze after key validation (overview missing)"_qs);
        if (reAnalyze) reAnalyze();
        break;
    case Retry::none:
        break;
    }
}

} // namespace morrowdale
