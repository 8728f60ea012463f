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
#include "core/project_metadata.h"
#include "core/view_navigation.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "export/export_options.h"
#include "host/busy_gate.h"
#include "repair/repair_host.h"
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
class AudioOpening;
class HostBridge;
class LLMProvider;
class MixCheckSession;
class PlaybackEngine;
class ProjectFiles;
class ProviderSettingsReactions;
class RepairSession;
class TrackAnalysis;

// The application's one state object. It lives on the GUI thread for the life of the process,
// owns the engine bridge, the model provider, the agent and its publisher, the players, the track
// analysis and the studio state, and holds everything the views show about the loaded audio.
// Views and the control port read its properties (one change signal each, sent on every
// assignment) and call its operations; operations return at once and run their engine work as
// coroutine flows that resume on the GUI thread. Every flow holds the state weakly and, after
// each co_await, drops its result when a newer request or a change of the audio made it stale.
// Operations that change or write the audio pass the one busy gate (`busyGate`) first.
class AppEnvironment : public QObject, public RepairHost, private AudioExportHost {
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
    // The player of the mix, and the one that plays auditions of fixes and repairs.
    PlaybackEngine& playback() const { return *playback_; }
    PlaybackEngine& transitionPreviewPlayback() const { return *transitionPreviewPlayback_; }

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
    const WaveformViewport& viewport() const { return viewport_; }
    const std::optional<WaveformSelection>& selection() const { return selection_; }
    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    bool isProviderConfigured() const { return isProviderConfigured_; }
    bool showExportDialog() const { return showExportDialog_; }
    bool showMetadataEditor() const { return showMetadataEditor_; }
    int64_t editCursorFrame() const { return editCursorFrame_; }
    int64_t fitToken() const { return fitToken_; }
    double waveformCanvasWidth() const { return waveformCanvasWidth_; }
    const std::optional<WaveformPeaks>& previousStatePeaks() const { return previousStatePeaks_; }
    int64_t previousStateTotalFrames() const { return previousStateTotalFrames_; }
    const QList<WaveformEditCheckpoint>& waveformUndoStack() const {
        return waveEdits_.undoStack();
    }
    const QList<WaveformEditCheckpoint>& waveformRedoStack() const {
        return waveEdits_.redoStack();
    }
    bool transitionPreviewLoading() const { return transitionPreviewLoading_; }
    const std::optional<TransitionPreviewKind>& transitionPreviewKind() const {
        return transitionPreviewKind_;
    }
    const std::optional<QUuid>& transitionPreviewItemID() const { return transitionPreviewItemID_; }
    const std::optional<BeatGrid>& beatGrid() const { return beatGrid_; }
    const QList<int64_t>& userDownbeats() const { return userDownbeats_; }
    const std::optional<FrameRange>& transitionHighlight() const { return transitionHighlight_; }
    int64_t transitionZoomToken() const { return transitionZoomToken_; }
    bool autoRefreshAfterApply() const { return autoRefreshAfterApply_; }
    bool setOverviewExpanded() const { return setOverviewExpanded_; }
    bool showStudio() const { return showStudio_; }

    // --- Plain state ---
    bool transitionApplying() const { return transitionApplying_; }
    // A repair being spliced in locks edits like an agent step.
    void setTransitionApplying(bool applying) {
        transitionApplying_ = applying;
        busyGate_->setRepairSplicing(applying);
    }
    const QUuid& beatGridRequest() const { return viewNavigation_.beatGridRequest(); }
    const QUuid& transitionPreviewRequest() const { return transitionPreviewRequest_; }
    const std::optional<QString>& stagedSessionURL() const;

    // --- Setters (each sends its change signal; what the engine feeds is set by the features
    // alone, see the private section) ---
    void setViewport(WaveformViewport value);
    void setSelection(std::optional<WaveformSelection> value);
    void setIsTextFieldFocused(bool value);
    void setIsProviderConfigured(bool value);
    void setShowExportDialog(bool value);
    void setShowMetadataEditor(bool value);
    void setEditCursorFrame(int64_t value);
    void setFitToken(int64_t value);
    void setWaveformCanvasWidth(double value);
    void setWaveformUndoStack(QList<WaveformEditCheckpoint> value) {
        waveEdits_.setUndoStack(std::move(value));
    }
    void setWaveformRedoStack(QList<WaveformEditCheckpoint> value) {
        waveEdits_.setRedoStack(std::move(value));
    }
    void setTransitionPreviewLoading(bool value);
    void setTransitionPreviewKind(std::optional<TransitionPreviewKind> value);
    void setTransitionPreviewItemID(std::optional<QUuid> value);
    void setUserDownbeats(QList<int64_t> value);
    void setTransitionHighlight(std::optional<FrameRange> value);
    void setTransitionZoomToken(int64_t value);
    void setAutoRefreshAfterApply(bool value);
    void setSetOverviewExpanded(bool value);
    void setShowStudio(bool value);

    // --- Start-up and subscriptions ---
    bool loadAutoRefreshAfterApply() const;
    static QSet<MixIssueKind> loadHiddenIssueKinds();
    // Keeps the playhead in view while playing.
    void followPlayhead(int64_t frame, bool playing);
    void waveformRevisionDidChange(int64_t revision);
    void goalDidChange(const AgentGoal& goal);
    void syncBusyStateWithAgent();
    void updateApplyProgress(double progress);
    // The agent approved a finalize step: export to the automation target or the default folder
    // once the current audio operation has ended; the written file or the failure's text.
    QCoro::Task<FinalizeExportOutcome> exportAfterFinalize(QMap<QString, double> parameters);

    // --- Opening audio ---
    // The one entry for a new audio file (see AudioOpening): done once the audio is shown and
    // played; refused while a repair is being spliced in or another audio operation runs; failed
    // (with the banner's text) when the file cannot be opened, the open mix kept as it was.
    QCoro::Task<Outcome<>> openAudio(QString filePath);
    AudioOpening& opening() const { return *opening_; }
    void resetForNewAudio();
    void resetMixCheck();
    void stopTransitionPreview();
    // The folder of the working copies ("<working folder>/<UUID>-<name>", the copies the engine
    // reads), made on demand; empty with `error` set when it cannot be made.
    static QString makeWorkingDirectory(QString* error = nullptr);
    void showToast(const QString& message, bool success, double seconds);
    // The error banner: `prefix` followed by the error's message.
    void showError(const QString& prefix, const QString& message);
    // Takes the error banner down (the user closed it).
    void clearError();
    double durationSeconds() const;

    // --- Export (see AudioExport) ---
    AudioExport& audioExport() const { return *audioExport_; }
    // Waits (0.25 s steps, at most 60 s) for the audio to be idle, then exports either way.
    QCoro::Task<> exportWhenIdle(QString destination, ExportOptions options);

    // --- View navigation (see ViewNavigation; GUI thread; each does nothing without audio or a
    // laid-out canvas) ---
    ViewNavigation& viewNavigation() { return viewNavigation_; }
    const ViewNavigation& viewNavigation() const { return viewNavigation_; }
    // Centres [a, b) and gives it 60 % of the canvas.
    void revealRange(int64_t a, int64_t b) { viewNavigation_.revealRange(a, b); }
    // Keeps a beat grid for the visible stretch while at most 180 s are visible; answers that
    // arrive after a newer request or an edit are dropped. Called 200 ms after the view settles
    // and on every change of the audio.
    void requestBeatGrid() { viewNavigation_.requestBeatGrid(); }

    // --- Wave edits with undo and redo (see WaveEdits; GUI thread) ---
    // Copy, Cut and Delete act on the selection [min, max) and are done at once without one of at
    // least a frame; Paste inserts the clipboard at the main player's playhead. Cut, Delete,
    // Paste, Undo and Redo hold the busy gate for their whole work and are refused (with a toast)
    // while the agent works or another audio operation runs. Each change takes an engine
    // checkpoint first and pushes an undo entry; undo restores the checkpoint and the length,
    // playhead, cursor and selection of before the edit. Entries whose checkpoint the engine no
    // longer holds are dropped from both stacks. Menus and keys let the flow run on its own.
    WaveEdits& waveEdits() { return waveEdits_; }
    const WaveEdits& waveEdits() const { return waveEdits_; }
    // Undoes the newest change: a wave edit while any is on the stack (they are newer than the
    // agent's steps, which clear the stack), else the newest step of the agent's history, an
    // effect applied by hand included.
    QCoro::Task<Outcome<>> undoEdit();
    // Whether undoEdit has anything to take back.
    bool canUndo() const;
    // Pushes an edit committed by another flow (a fix, a repair): empties the redo stack and drops
    // entries the engine can no longer restore, `edit.checkpointID` being the newest checkpoint.
    void recordWaveformEdit(const WaveformEditCheckpoint& edit) {
        waveEdits_.recordWaveformEdit(edit);
    }
    // Adopts a length the engine reports after a change made elsewhere: selection and cursor are
    // held to it and the waveform revision moves on.
    void updateTotalFrames(int64_t totalFrames);
    void removeWaveformBins(int64_t lo, int64_t hi) { waveEdits_.removeWaveformBins(lo, hi); }

    // --- Projects (see ProjectFiles) ---
    QCoro::Task<Outcome<>> saveProject(QString destination);
    QCoro::Task<Outcome<>> openProject(QString projectPath);
    ProjectFiles& projectFiles() const { return *projectFiles_; }
    // The metadata of a save: the current state, the agent's part left empty.
    ProjectMetadata buildProjectMetadata() const;
    void applyProjectMetadata(const ProjectMetadata& metadata, int64_t sampleRate, int64_t channels,
                              int64_t totalFrames, double durationSeconds,
                              const QString& projectPath);
    // The banner `prefix` + `message`, and the error in the log under "project.<operation>".
    void reportProjectError(const QString& prefix, const QString& message,
                            const QString& operation);
    // "<source name without its last extension, or morrowdale-project>.mdproj".
    QString defaultProjectFileName() const;

    // --- Mix check (the session owns the flows; see mixcheck/mix_check_session.h) ---
    MixCheckSession& mixCheck() const { return *mixCheck_; }
    // Transition repair: the flows over `repairs` (see repair/repair_session.h).
    RepairSession& repair() const { return *repair_; }
    // Hands the report text to the view layer's clipboard (pasteboardTextRequested) and toasts.
    void copyFlagsToPasteboard(bool onScreenOnly);
    // Moves the edit cursor with the audition player's playhead through `map` (preview frame →
    // mix frame), held to the audio.
    void trackTransitionPreviewCursor(std::function<int64_t(int64_t)> map);

    // --- Bar marks ---
    // Forgets the user's bar-1 marks and asks for the grid again.
    void clearBarMarks();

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
    // True, with the toast "<action> is locked while the agent is working", while a step applies
    // or rolls back or a repair is being spliced in.
    bool isLockedByAgent(const QString& action);
    // The before and after peaks of the proposal card's miniature for `step` in `bins` bins: the
    // overview cut to the step's range (the whole track without one) and resampled, and the
    // predicted effect of the step on them. None without an overview or audio frames.
    std::optional<std::pair<QList<float>, QList<float>>>
    planStepPreviewPeaks(const AgentPlanStep& step, int bins) const;
    // The engine's audio changed outside the wave edits: length, overview and player follow it.
    QCoro::Task<> refreshAfterEngineEdit();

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
    int runningFlows() const { return runningFlows_; }

    static constexpr int64_t kOverviewBuckets = 65536;
    static constexpr double kZoneWindowSeconds = 30.0;

  signals:
    void viewportChanged();
    void selectionChanged();
    void clipboardChanged();
    void isTextFieldFocusedChanged();
    void isProviderConfiguredChanged();
    void showExportDialogChanged();
    void showMetadataEditorChanged();
    void editCursorFrameChanged();
    void fitTokenChanged();
    void waveformCanvasWidthChanged();
    void previousStatePeaksChanged();
    void previousStateTotalFramesChanged();
    void waveformUndoStackChanged();
    void waveformRedoStackChanged();
    void transitionPreviewLoadingChanged();
    void transitionPreviewKindChanged();
    void transitionPreviewItemIDChanged();
    void beatGridChanged();
    void userDownbeatsChanged();
    void transitionHighlightChanged();
    void transitionZoomTokenChanged();
    void autoRefreshAfterApplyChanged();
    void setOverviewExpandedChanged();
    void showStudioChanged();

    // The view or the audio moved: the beat grid of the visible stretch is due. Sent 200 ms after
    // the last viewport change and on every waveform revision.
    void beatGridRequested();
    // Copy of the flag report: the view layer puts `text` on the clipboard.
    void pasteboardTextRequested(const QString& text);
    // A new undoable edit was pushed (`entry` restores the audio of before it).
    void waveEditRecorded(const WaveformEditCheckpoint& entry);
    // An undo (or redo) restored the audio of `restored`, and `pushed` went onto the other stack
    // (it restores the audio of just before the undo): features that keep state per step (the
    // mix check's flags and proposals) put it back as it was at that step.
    void waveEditRestored(const WaveformEditCheckpoint& restored,
                          const WaveformEditCheckpoint& pushed, bool undo);
    // A rendered transition (or any clip) is ready to be added to the repair list as a
    // recording and matched against the open mix.
    void transitionRepairRecordingReady(const QString& path);

  private:
    // What the engine feeds besides the document: the before-state overlay and the beat grid.
    // Only the features that load and edit the audio write it.
    void setPreviousStatePeaks(std::optional<WaveformPeaks> value);
    void setPreviousStateTotalFrames(int64_t value);
    void setBeatGrid(std::optional<BeatGrid> value);
    // What the mix check and transition repair reach through their host interfaces alone.
    const std::optional<AudioInfo>& audio() const override;
    const std::optional<QString>& sourceURL() const override;
    int64_t waveformRevision() const override;
    BusyGate& busyGate() const override { return *busyGate_; }
    // What an export reaches besides the document.
    int64_t totalFrames() const override { return viewport_.totalFrames; }
    const QList<TransitionRepairItem>& repairs() const;
    void setRepairs(QList<TransitionRepairItem> value);
    double bpmAtFrame(int64_t frame) const;
    bool audioOpening() const;
    void noteReleasedCheckpoint(int64_t checkpointID);

    // Tests put the state where an open or an edit would leave it.
    friend struct AppEnvironmentTestAccess;

    // The feature objects reach the state they publish through these names.
    friend class WaveEdits;
    friend class ViewNavigation;
    friend class RunningFlow;
    friend struct OperationGate;

    // Seconds on `timer`, for the timed log lines.
    static double secondsSince(const QElapsedTimer& timer) {
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    void installSubscriptions();
    void keepPreviousStatePeaks();
    // Awaits the agent's work, then brings length, overview and player in line with the engine.
    QCoro::Task<> refreshAfter(QCoro::Task<> agentWork);
    // Awaits a manual effect; once it applied, drops the wave edits' undo entries and refreshes
    // the length, the overview and the player.
    QCoro::Task<> applyManualEffectThenRefresh(QCoro::Task<> applying);
    // Empties both wave-edit stacks: new audio, or an agent change the wave-edit checkpoints
    // cannot step over.
    void forgetWaveEdits();
    void persistSettingsOnChange();
    void startTrackAnalysis(uint64_t session, int64_t sampleRate);
    QCoro::Task<> loadOverviewPeaks(uint64_t session);
    QCoro::Task<> loadTrackTempo(uint64_t session);
    QCoro::Task<> loadTrackKey(uint64_t session);
    QCoro::Task<> loadTrackZones(uint64_t session, int64_t sampleRate, double windowSeconds);

    void installMixCheckSubscriptions();
    // One thing plays at a time: the studio's preview and the application's players stop each
    // other; the studio sheet pauses the mix when shown and stops its preview when dismissed.
    void installStudioSubscriptions();
    // Counts an awaited operation among the running flows while the token lives.
    std::shared_ptr<void> runningFlowToken();
    void dropEvictedEdits(int64_t newestCheckpointID) {
        waveEdits_.dropEvictedEdits(newestCheckpointID);
    }
    // Counts a flow as running for as long as it has not returned.
    void launch(QCoro::Task<>&& flow);

    Environment environment_;

    std::shared_ptr<HostBridge> hostBridge_;
    std::shared_ptr<LLMProvider> llm_;
    std::unique_ptr<AppAgentHost> agentHost_; // before the runtime, which holds it
    std::unique_ptr<AgentRuntime> runtime_;
    AgentStatePublisher* publisher_ = nullptr;            // child
    TrackAnalysis* analysis_ = nullptr;                   // child
    StudioState* studio_ = nullptr;                       // child
    PlaybackEngine* playback_ = nullptr;                  // child
    PlaybackEngine* transitionPreviewPlayback_ = nullptr; // child
    // A child, like the objects above.
    ProviderSettingsReactions* providerReactions_ = nullptr;

    AudioDocument* document_ = nullptr; // child
    AgentChoices* agentChoices_ = new AgentChoices(this); // child
    WaveformViewport viewport_;
    std::optional<WaveformSelection> selection_;
    bool isTextFieldFocused_ = false;
    bool isProviderConfigured_ = false;
    bool showExportDialog_ = false;
    bool showMetadataEditor_ = false;
    int64_t editCursorFrame_ = 0;
    int64_t fitToken_ = 0;
    double waveformCanvasWidth_ = 1200.0;
    std::optional<WaveformPeaks> previousStatePeaks_;
    int64_t previousStateTotalFrames_ = 0;
    bool transitionApplying_ = false;
    bool transitionPreviewLoading_ = false;
    std::optional<TransitionPreviewKind> transitionPreviewKind_;
    std::optional<QUuid> transitionPreviewItemID_;
    std::optional<BeatGrid> beatGrid_;
    QList<int64_t> userDownbeats_;
    std::optional<FrameRange> transitionHighlight_;
    int64_t transitionZoomToken_ = 0;
    QUuid transitionPreviewRequest_ = QUuid::createUuid();
    BusyGate* busyGate_ = nullptr; // the document's
    bool autoRefreshAfterApply_ = false;
    bool setOverviewExpanded_ = true;
    bool showStudio_ = false;

    QTimer toastTimer_;
    QString toastPending_;
    QTimer viewportDebounce_;
    // Each audio the engine took in makes the flows of the audio before it stale.
    RequestGeneration openSessions_;
    void markEditsSaved() { waveEdits_.markEditsSaved(); }
    friend class AudioOpening;
    friend class ProjectFiles;
    std::unique_ptr<AudioOpening> opening_;
    std::unique_ptr<ProjectFiles> projectFiles_;
    // Each reload of the main player makes the previous one stale.
    RequestGeneration playbackReloads_;
    int runningFlows_ = 0;
    // Features (their state lives in them; the names above publish it).
    WaveEdits waveEdits_{*this};
    AudioExport* audioExport_ = nullptr; // child
    ViewNavigation viewNavigation_{*this};
    // Mix check.
    MixCheckSession* mixCheck_ = nullptr; // child
    RepairSession* repair_ = nullptr;     // child
    QMetaObject::Connection previewCursor_;
};

} // namespace morrowdale
