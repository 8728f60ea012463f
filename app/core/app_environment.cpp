#include "core/app_environment.h"

#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "base/published_setter.h"
#include "core/app_agent_host.h"
#include "core/feature_hosts.h"
#include "core/running_flows.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "llm/llm_provider.h"
#include "repair/repair_session.h"
#include "studio/studio_state.h"

#include <utility>

namespace morrowdale {

AppEnvironment::~AppEnvironment() = default;

void AppEnvironment::launch(QCoro::Task<>&& flow) {
    flows_->launch(std::move(flow));
}

int AppEnvironment::runningFlows() const {
    return flows_->count();
}

#define MORROWDALE_PUBLISH(setter, member, signal)                                                 \
    MORROWDALE_PUBLISHED_SETTER(AppEnvironment, setter, member, signal)

MORROWDALE_PUBLISH(setIsTextFieldFocused, isTextFieldFocused_, isTextFieldFocusedChanged)
MORROWDALE_PUBLISH(setIsProviderConfigured, isProviderConfigured_, isProviderConfiguredChanged)
MORROWDALE_PUBLISH(setShowExportDialog, showExportDialog_, showExportDialogChanged)
MORROWDALE_PUBLISH(setShowMetadataEditor, showMetadataEditor_, showMetadataEditorChanged)
MORROWDALE_PUBLISH(setAutoRefreshAfterApply, autoRefreshAfterApply_, autoRefreshAfterApplyChanged)
MORROWDALE_PUBLISH(setSetOverviewExpanded, setOverviewExpanded_, setOverviewExpandedChanged)
MORROWDALE_PUBLISH(setShowStudio, showStudio_, showStudioChanged)

#undef MORROWDALE_PUBLISH

} // namespace morrowdale
