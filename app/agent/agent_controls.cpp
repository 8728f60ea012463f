/*
 * Defines the setters behind the panel's published flags, each storing its value and sending its
 * own signal; the operations on steps are left to the implementing class.
 */
#include "agent/agent_controls.h"

#include "base/published_setter.h"

namespace morrowdale {

MORROWDALE_PUBLISHED_SETTER(AgentControls, setIsProviderConfigured, isProviderConfigured_,
                            isProviderConfiguredChanged)
MORROWDALE_PUBLISHED_SETTER(AgentControls, setAutoRefreshAfterApply, autoRefreshAfterApply_,
                            autoRefreshAfterApplyChanged)
MORROWDALE_PUBLISHED_SETTER(AgentControls, setSetOverviewExpanded, setOverviewExpanded_,
                            setOverviewExpandedChanged)

} // namespace morrowdale
