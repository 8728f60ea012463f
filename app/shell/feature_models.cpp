/*
 * Assembles the models that the panels are built on, from parts of one AppEnvironment. Each
 * function passes references to the features and wraps the remaining needs in small callbacks, so
 * a panel can query or command a feature without knowing the environment. The callbacks read live
 * state when called. Because nothing here owns a feature, the features must outlive the models.
 */
#include "shell/feature_models.h"

#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/mastering_agent.h"
#include "core/notices.h"
#include "core/transition_studio.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "mixcheck/audition.h"
#include "studio/studio_state.h"

namespace morrowdale {

namespace {

// Calls `changed` (for as long as `context` lives) each time the waveform's selection changes.
auto selectionFollower(ViewNavigation& view) {
    // The view is captured by reference and must outlive the returned function. The connection is
    // handed back so that the caller can also disconnect before `context` is destroyed.
    return [&view](QObject* context, std::function<void()> changed) {
        return QObject::connect(&view, &ViewNavigation::selectionChanged, context,
                                std::move(changed));
    };
}

} // namespace

// The local references are captured by reference, which stays valid after the return because the
// captures refer to the features, not to the local names. The same holds for the functions below.
mixcheckui::MixCheckModel mixCheckModel(AppEnvironment& env) {
    AgentStatePublisher& publisher = env.publisher();
    Notices& notices = env.notices();
    // The values are matched to the model by position, so their order must follow its declaration.
    return {env.mixCheck(),
            env.document(),
            env.audition(),
            [&publisher] { return changesAudio(publisher.state()); },
            [&publisher](QObject* context, std::function<void()> changed) {
                return QObject::connect(&publisher, &AgentStatePublisher::stateChanged, context,
                                        std::move(changed));
            },
            [&notices](const QString& message, bool success, double seconds) {
                notices.showToast(message, success, seconds);
            }};
}

// The length is a callback rather than a number, so the panel sees the current total after other
// audio is loaded. Adding a repair from a file returns the studio's result to the panel.
repairui::RepairModel repairModel(AppEnvironment& env) {
    ViewNavigation& view = env.view();
    TransitionStudio& studio = env.transitionStudio();
    return {env.repair(),
            env.document(),
            env.audition(),
            env.publisher(),
            [&view] { return view.viewport().totalFrames; },
            selectionFollower(view),
            [&studio] { studio.setShowStudio(true); },
            [&studio](const QString& path) { return studio.addTransitionRepairFromFile(path); }};
}

// The panel closes itself through the last callback, which clears the flag that agentModel() sets
// to open the export dialog.
ExportModel exportModel(AppEnvironment& env) {
    ViewNavigation& view = env.view();
    AudioExport& exporter = env.audioExport();
    return {
        env.document(),
        env.agentChoices(),
        [&exporter](const QString& extension) { return exporter.defaultExportFileName(extension); },
        [&view] { return view.selection(); },
        selectionFollower(view),
        [&exporter](const QString& destination, const ExportOptions& options) {
            exporter.exportAudio(destination, options);
        },
        [&exporter] { exporter.setShowExportDialog(false); }};
}

// Visibility belongs to TransitionStudio: the panel reads it through one callback and can only
// clear it through the other, while repairModel() supplies the callback that sets it.
studioui::StudioModel studioModel(AppEnvironment& env) {
    TransitionStudio& studio = env.transitionStudio();
    return {env.studio(),
            env.document(),
            [&studio](const QString& path, StudioState::Deck deck) {
                studio.loadStudioDeck(path, deck);
            },
            [&studio](bool addToRepairs, std::function<void(const StudioRenderResult&)> completion,
                      bool finer) {
                // The completion is moved along, so the studio receives the caller's function
                // without another copy.
                studio.renderStudioTransition(addToRepairs, std::move(completion), finer);
            },
            [&studio] { return studio.showStudio(); },
            [&studio] { studio.setShowStudio(false); }};
}

// The agent panel reaches the export dialog and the view only through callbacks: one asks whether
// a text field has focus, one opens the dialog and one reveals a range from `a` to `b`.
agentui::AgentModel agentModel(AppEnvironment& env) {
    ViewNavigation& view = env.view();
    AudioExport& exporter = env.audioExport();
    return {env.agent(),
            env.publisher(),
            env.agentChoices(),
            env.runtime(),
            env.document(),
            [&view] { return view.isTextFieldFocused(); },
            [&exporter] { exporter.setShowExportDialog(true); },
            [&view](int64_t a, int64_t b) { view.revealRange(a, b); }};
}

} // namespace morrowdale
