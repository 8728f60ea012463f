#include "shell/feature_models.h"

#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/notices.h"
#include "core/view_navigation.h"

namespace morrowdale {

mixcheckui::MixCheckModel mixCheckModel(AppEnvironment& env) {
    return {env.mixCheck(), env.document(), env.audition(), env.publisher(),
            [&env](const QString& message, bool success, double seconds) {
                env.notices().showToast(message, success, seconds);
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

ExportModel exportModel(AppEnvironment& env) {
    return {env.document(),
            env.agentChoices(),
            [&env](const QString& extension) {
                return env.audioExport().defaultExportFileName(extension);
            },
            [&env] { return env.view().selection(); },
            [&env](QObject* context, std::function<void()> changed) {
                return QObject::connect(&env.view(), &ViewNavigation::selectionChanged, context,
                                        std::move(changed));
            },
            [&env](const QString& destination, const ExportOptions& options) {
                env.audioExport().exportAudio(destination, options);
            },
            [&env] { env.setShowExportDialog(false); }};
}

studioui::StudioModel studioModel(AppEnvironment& env) {
    return {env.studio(),
            env.document(),
            [&env](const QString& path, StudioState::Deck deck) { env.loadStudioDeck(path, deck); },
            [&env](bool addToRepairs, std::function<void(const StudioRenderResult&)> completion,
                   bool finer) {
                env.renderStudioTransition(addToRepairs, std::move(completion), finer);
            },
            [&env] { return env.showStudio(); },
            [&env] { env.setShowStudio(false); }};
}

} // namespace morrowdale
