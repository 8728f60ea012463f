#pragma once

#include "agent/ui/agent_model.h"
#include "export/ui/export_model.h"
#include "mixcheck/ui/mix_check_model.h"
#include "repair/ui/repair_model.h"
#include "studio/ui/studio_model.h"

namespace morrowdale {

class AppEnvironment;

// The features a panel works with, taken from the application the window was built on: each
// model holds the features themselves, never the application.
mixcheckui::MixCheckModel mixCheckModel(AppEnvironment& env);
repairui::RepairModel repairModel(AppEnvironment& env);
ExportModel exportModel(AppEnvironment& env);
studioui::StudioModel studioModel(AppEnvironment& env);
agentui::AgentModel agentModel(AppEnvironment& env);

} // namespace morrowdale
