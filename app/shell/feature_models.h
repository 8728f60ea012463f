#pragma once

#include "mixcheck/ui/mix_check_model.h"
#include "repair/ui/repair_model.h"

namespace morrowdale {

class AppEnvironment;

// The features a panel works with, taken from the application state the window was built on.
mixcheckui::MixCheckModel mixCheckModel(AppEnvironment& env);
repairui::RepairModel repairModel(AppEnvironment& env);

} // namespace morrowdale
