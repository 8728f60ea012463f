#include "core/app_agent_host.h"

#include "agent/tool_catalogue.h"
#include "core/app_environment.h"
#include "host/busy_gate.h"
#include "llm/llm_provider_kind.h"

namespace morrowdale {

bool AppAgentHost::isProviderConfigured() const {
    return env_.isProviderConfigured();
}

QString AppAgentHost::providerName() const {
    return llmkind::displayName(llmkind::effective(llmkind::current()));
}

std::shared_ptr<void> AppAgentHost::holdAudioForStep(const QString& toolID, QString* refusal) {
    const QString label = toolID == QLatin1String(kRollbackToolID)
                              ? u"Rolling back…"_qs
                              : u"Applying "_qs + toolDisplayName(toolID) + u"…"_qs;
    Outcome<BusyGate::Hold> taken = env_.document().busyGate().take(
        AudioBusyState::applying(label), BusyAdmission{BusyHolder::agent});
    if (!taken) {
        if (refusal) *refusal = taken.text();
        return nullptr;
    }
    return std::make_shared<BusyGate::Hold>(std::move(taken).value());
}

} // namespace morrowdale
