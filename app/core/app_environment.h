#pragma once

#include "agent/agent_choices.h"
#include "agent/agent_values.h"
#include "base/app_environment_values.h"
#include "base/audio_busy_state.h"
#include "base/beat_grid.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/mix_check_values.h"
#include "base/result.h"
#include "base/track_metadata.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/project_files.h"
#include "core/view_navigation.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "export/export_options.h"
#include "host/busy_gate.h"
#include "mixcheck/audition.h"
#include "studio/studio_state.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentRuntime;
class AppAgentHost;
class AgentStatePublisher;
class AppExportHost;
class AppMixCheckHost;
class AppWaveEditsHost;
class HostBridge;
class LLMProvider;
class MixCheckSession;
class Notices;
class PlaybackEngine;
class ProviderSettingsReactions;
class RepairSession;
class RunningFlows;
class TrackAnalysis;
class UndoCoordinator;

// The application's one state object. It lives on the GUI thread for the life of the process,
// owns the engine bridge, the model provider, the agent and its publisher, the players, the track
// analysis and the studio state, and holds everything the views show about the loaded audio.
// Views and the control port read its properties (one change signal each, sent on every
// assignment) and call its operations; operations return at once and run their engine work as
// coroutine flows that resume on the GUI thread. Every flow holds the state weakly and, after
// each co_await, drops its result when a newer request or a change of the audio made it stale.
// Operations that change or write the audio pass the one busy gate (`busyGate`) first.
class AppEnvironment : public QObject {
    Q_OBJECT

  public:
    // What start-up reads besides the settings; tests give their own.
    struct Environment {
        std::function<std::optional<QByteArray>(const char* name)> variable;
        std::function<bool()> isProviderConfigured;
        static Environment process();
    };

    explicit AppEnvironment(Environment environment = Environment::process(),
                            QObject* parent = nullptr);
    ~AppEnvironment() override;

    // --- Owned objects ---
    HostBridge& hostBridge() const { return *hostBridge_; }
    LLMProvider& llm() const { return *llm_; }
    AgentRuntime& runtime() const { return *runtime_; }
    AgentStatePublisher& publisher() const { return *publisher_; }
    // The answers to provider-settings changes; the agent installs its retry actions here.
    ProviderSettingsReactions& providerReactions() const { return *providerReactions_; }
    TrackAnalysis& analysis() const { return *analysis_; }
    StudioState& studio() const { return *studio_; }
    // The player of the mix.
    PlaybackEngine& playback() const { return *playback_; }
    // The auditions of fixes and repairs, and the transition being worked on (see Audition).
    Audition& audition() const { return *audition_; }

    // Refills the main player from the engine after the audio changed: a buffer of the current
    // length, filled channel by channel off the GUI thread, then loaded (the playhead is kept,
    // playback resumes when it was running). A newer reload or a change of the audio makes an
    // older one drop its buffer; a failure shows "playback reload: …" and leaves the player as
    // it was.
    QCoro::Task<> reloadPlayback();

    // The loaded audio, its source, overview and revision, and the busy gate (see AudioDocument).
    AudioDocument& document() const { return *document_; }

    // --- Published state ---
    // The goal, the budget cap and the edits of the pending proposal (see AgentChoices).
    AgentChoices& agentChoices() const { return *agentChoices_; }
    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    bool isProviderConfigured() const { return isProviderConfigured_; }
    bool showExportDialog() const { return showExportDialog_; }
    bool showMetadataEditor() const { return showMetadataEditor_; }
    bool autoRefreshAfterApply() const { return autoRefreshAfterApply_; }
    bool setOverviewExpanded() const { return setOverviewExpanded_; }
    bool showStudio() const { return showStudio_; }

    // --- Setters (each sends its change signal) ---
    void setIsTextFieldFocused(bool value);
    void setIsProviderConfigured(bool value);
    void setShowExportDialog(bool value);
    void setShowMetadataEditor(bool value);
    void setAutoRefreshAfterApply(bool value);
    void setSetOverviewExpanded(bool value);
    void setShowStudio(bool value);

    // The agent's tool progress, shown on the busy card.
    void updateApplyProgress(double progress);

    // --- Opening audio and projects ---
    // The one road by which a file or a project's audio becomes the open mix (see AudioOpening).
    AudioOpening& opening() const { return *opening_; }
    // Saving the audio with the working state, and opening it again (see ProjectFiles).
    ProjectFiles& projects() const { return *projectFiles_; }
    // Forgets what belonged to the previous audio: flags, previews, repairs.
    void resetForNewAudio();
    // The toast and the error banner every operation shows (see Notices).
    Notices& notices() const { return *notices_; }
    double durationSeconds() const;

    // --- Export (see AudioExport) ---
    AudioExport& audioExport() const { return *audioExport_; }
    // Waits (0.25 s steps, at most 60 s) for the audio to be idle, then exports either way.
    QCoro::Task<> exportWhenIdle(QString destination, ExportOptions options);

    // --- The view state and its navigation, the wave edits with undo and redo ---
    ViewNavigation& view() const { return *view_; }
    WaveEdits& edits() const { return *edits_; }
    // The one Undo of wave edits and agent steps (see UndoCoordinator).
    UndoCoordinator& undo() const { return *undo_; }

    // --- Mix check (the session owns the flows; see mixcheck/mix_check_session.h) ---
    MixCheckSession& mixCheck() const { return *mixCheck_; }
    // Transition repair: the flows over `repairs` (see repair/repair_session.h).
    RepairSession& repair() const { return *repair_; }
    // Hands the report text to the view layer's clipboard (pasteboardTextRequested) and toasts.
    void copyFlagsToPasteboard(bool onScreenOnly);

    // --- The agent (the panel's operations; each returns at once and runs the agent's work as a
    // flow, after which the length, overview and player follow the engine's audio) ---
    // Approves the waiting step on the selection (the whole track without one), keeping the
    // before-state overlay; nothing while a repair is being spliced in.
    void approveStep(std::optional<QMap<QString, double>> edited = std::nullopt);
    void skipStep();
    void reAnalyze(std::optional<QString> note = std::nullopt);
    // Approves the waiting step again, or asks for a fresh read when none waits.
    void retryLastAgentAction();
    // Rolls the agent's last committed step back.
    void undoAgentStep();
    // A tool of the catalogue applied by hand to `range` (the whole track without one); refused
    // with a toast while the agent works.
    void applyManualEffect(QString toolID, QMap<QString, double> params,
                           QList<FilterCurvePoint> points = {},
                           std::optional<std::pair<int64_t, int64_t>> range = std::nullopt);
    // The before and after peaks of the proposal card's miniature for `step` in `bins` bins: the
    // overview cut to the step's range (the whole track without one) and resampled, and the
    // predicted effect of the step on them. None without an overview or audio frames.
    std::optional<std::pair<QList<float>, QList<float>>>
    planStepPreviewPeaks(const AgentPlanStep& step, int bins) const;
    // --- Background work ---
    // Asks the engine for the 65,536-bucket overview of the whole audio.
    QCoro::Task<> refreshWaveform();
    static inline const QString kBusyMessage = BusyGate::kBusyMessage;

    // --- Control port ---
    // What this state was started with; the shell reads the control port's setting from it
    // when it starts the port.
    const Environment& environment() const { return environment_; }

    // --- Transition Studio (see app_environment_studio.cpp) ---
    // Analyses `path` for `deck` and seeds the deck's file, cue and tempo (and the transition's
    // tempo while it has none). Refused, changing nothing, while either deck is being analysed;
    // failed with the engine's text, decks and transition settings kept.
    QCoro::Task<Outcome<>> loadStudioDeck(QString path, StudioState::Deck deck);
    // Renders the studio's transition to a fresh file in the private render folder and stores
    // it with its summary; with `addToRepairs` the file is handed on as a repair recording. The
    // completion runs (before `rendering` clears) only for a render of the transition settings
    // still current. Refused without both decks or while a render runs; failed with the engine's
    // text, or with the settings-changed notice when the transition settings changed meanwhile.
    QCoro::Task<Outcome<StudioRenderResult>>
    renderStudioTransition(bool addToRepairs,
                           std::function<void(const StudioRenderResult&)> completion = {},
                           bool finer = false);
    // Hands an audio clip to the repair list: refused with a toast while a mix is opening or when
    // none is open; otherwise `transitionRepairRecordingReady` carries the path on.
    Outcome<> addTransitionRepairFromFile(const QString& path);

    // Flows still running (tests and the benchmark wait for zero).
    int runningFlows() const;

    static constexpr int64_t kOverviewBuckets = 65536;

  signals:
    void isTextFieldFocusedChanged();
    void isProviderConfiguredChanged();
    void showExportDialogChanged();
    void showMetadataEditorChanged();
    void autoRefreshAfterApplyChanged();
    void setOverviewExpandedChanged();
    void showStudioChanged();

    // Copy of the flag report: the view layer puts `text` on the clipboard.
    void pasteboardTextRequested(const QString& text);
    // A rendered transition (or any clip) is ready to be added to the repair list as a
    // recording and matched against the open mix.
    void transitionRepairRecordingReady(const QString& path);

  private:
    // Seconds on `timer`, for the timed log lines.
    static double secondsSince(const QElapsedTimer& timer) {
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    void installSubscriptions();
    bool loadAutoRefreshAfterApply() const;
    void goalDidChange(const AgentGoal& goal);
    void syncBusyStateWithAgent();
    // The agent approved a finalize step: export to the automation target or the default folder
    // once the current audio operation has ended; the written file or the failure's text.
    QCoro::Task<FinalizeExportOutcome> exportAfterFinalize(QMap<QString, double> parameters);
    // True, with the toast "<action> is locked while the agent is working", while a step applies
    // or rolls back or a repair is being spliced in.
    bool isLockedByAgent(const QString& action);
    // The engine's audio changed outside the wave edits: length, overview and player follow it.
    QCoro::Task<> refreshAfterEngineEdit();
    // Awaits the agent's work, then brings length, overview and player in line with the engine.
    QCoro::Task<> refreshAfter(QCoro::Task<> agentWork);
    // Awaits a manual effect; once it applied, drops the wave edits' undo entries and refreshes
    // the length, the overview and the player.
    QCoro::Task<> applyManualEffectThenRefresh(QCoro::Task<> applying);
    void persistSettingsOnChange();
    QCoro::Task<> loadOverviewPeaks(uint64_t session);
    QCoro::Task<> loadTrackTempo(uint64_t session);
    QCoro::Task<> loadTrackKey(uint64_t session);
    QCoro::Task<> loadTrackZones(uint64_t session, int64_t sampleRate, double windowSeconds);

    void installMixCheckSubscriptions();
    // One thing plays at a time: the studio's preview and the application's players stop each
    // other; the studio sheet pauses the mix when shown and stops its preview when dismissed.
    void installStudioSubscriptions();
    // Counts a flow as running for as long as it has not returned.
    void launch(QCoro::Task<>&& flow);

    Environment environment_;

    std::shared_ptr<HostBridge> hostBridge_;
    std::shared_ptr<LLMProvider> llm_;
    std::unique_ptr<AppAgentHost> agentHost_; // before the runtime, which holds it
    std::unique_ptr<AgentRuntime> runtime_;
    AgentStatePublisher* publisher_ = nullptr; // child
    TrackAnalysis* analysis_ = nullptr;        // child
    StudioState* studio_ = nullptr;            // child
    PlaybackEngine* playback_ = nullptr;       // child
    Audition* audition_ = nullptr;             // child
    // A child, like the objects above.
    ProviderSettingsReactions* providerReactions_ = nullptr;

    AudioDocument* document_ = nullptr;                   // child
    AgentChoices* agentChoices_ = new AgentChoices(this); // child
    bool isTextFieldFocused_ = false;
    bool isProviderConfigured_ = false;
    bool showExportDialog_ = false;
    bool showMetadataEditor_ = false;
    BusyGate* busyGate_ = nullptr; // the document's
    bool autoRefreshAfterApply_ = false;
    bool setOverviewExpanded_ = true;
    bool showStudio_ = false;

    Notices* notices_ = nullptr;    // child
    RunningFlows* flows_ = nullptr; // child
    std::unique_ptr<AppMixCheckHost> mixCheckHost_;
    std::unique_ptr<AppWaveEditsHost> editsHost_;
    std::unique_ptr<AppExportHost> exportHost_;
    // What opening audio and projects reach of this state (see core/app_opening_host.h); shared,
    // so that only the start-up needs to see its definition.
    class OpeningHost;
    std::shared_ptr<OpeningHost> openingHost_;
    std::unique_ptr<AudioOpening> opening_;
    std::unique_ptr<ProjectFiles> projectFiles_;
    // Each reload of the main player makes the previous one stale.
    RequestGeneration playbackReloads_;
    // Features (each owns and publishes its state).
    ViewNavigation* view_ = nullptr;     // child
    WaveEdits* edits_ = nullptr;         // child
    UndoCoordinator* undo_ = nullptr;    // child
    AudioExport* audioExport_ = nullptr; // child
    // Mix check.
    MixCheckSession* mixCheck_ = nullptr; // child
    RepairSession* repair_ = nullptr;     // child
};

} // namespace morrowdale
