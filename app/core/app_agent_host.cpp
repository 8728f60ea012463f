/*
 * Readiness is asked of the injected callback and the name is worked out from the current provider
 * kind on each call, while a step's hold on the gate carries a label derived from its tool ID.
 */
#include "core/app_agent_host.h"

#include "agent/tool_catalogue.h"
#include "host/busy_gate.h"
#include "llm/llm_provider_kind.h"

namespace morrowdale {

bool AppAgentHost::isProviderConfigured() const {
    return isProviderConfigured_();
}

QString AppAgentHost::providerName() const {
    return llmkind::displayName(llmkind::effective(llmkind::current()));
}

Outcome<BusyGate::Hold> AppAgentHost::holdAudioForStep(const QString& toolID) {
    const QString label = toolID == QLatin1String(kRollbackToolID)
                              ? u"Rolling back…"_qs
                              : u"Applying "_qs + toolDisplayName(toolID) + u"…"_qs;
    // The gate's answer goes back unchanged, so the caller must handle an Outcome without a Hold.
    return gate_.take(AudioBusyState::applying(label), BusyAdmission{BusyHolder::agent});
}

} // namespace morrowdale
