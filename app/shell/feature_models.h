#pragma once

#include "export/ui/export_model.h"
#include "mixcheck/ui/mix_check_model.h"
#include "repair/ui/repair_model.h"
#include "studio/ui/studio_model.h"

namespace morrowdale {

class AppEnvironment;

// The features a panel works with, taken from the application state the window was built on.
mixcheckui::MixCheckModel mixCheckModel(AppEnvironment& env);
repairui::RepairModel repairModel(AppEnvironment& env);
ExportModel exportModel(AppEnvironment& env);
studioui::StudioModel studioModel(AppEnvironment& env);

} // namespace morrowdale
