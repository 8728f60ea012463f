#include "shell/feature_models.h"

#include "core/app_environment.h"
#include "core/view_navigation.h"

namespace morrowdale {

mixcheckui::MixCheckModel mixCheckModel(AppEnvironment& env) {
    return {env.mixCheck(), env.document(), env.audition(), env.publisher(),
            [&env](const QString& message, bool success, double seconds) {
                env.showToast(message, success, seconds);
            }};
}

repairui::RepairModel repairModel(AppEnvironment& env) {
    return {env.repair(),
            env.document(),
            env.audition(),
            env.publisher(),
            [&env] { return env.view().viewport().totalFrames; },
            [&env](QObject* context, std::function<void()> changed) {
                return QObject::connect(&env.view(), &ViewNavigation::selectionChanged, context,
                                        std::move(changed));
            },
            [&env] { env.setShowStudio(true); },
            [&env](const QString& path) { return env.addTransitionRepairFromFile(path); }};
}

} // namespace morrowdale
