#pragma once

#include "base/app_environment_values.h"
#include "base/audio_busy_state.h"
#include "base/beat_grid.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/mix_check_values.h"
#include "base/result.h"
#include "base/track_metadata.h"
#include "core/agent_values.h"
#include "core/export_options.h"
#include "core/project_metadata.h"
#include "host/busy_gate.h"
#include "mixcheck/mix_check_host.h"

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
class AgentStatePublisher;
class ControlServer;
class ControlWindowHost;
class HostBridge;
class LLMProvider;
class MixCheckSession;
class PlaybackEngine;
class StudioState;
class TrackAnalysis;

// The application's one state object. It lives on the GUI thread for the life of the process,
// owns the engine bridge, the model provider, the agent and its publisher, the players, the track
// analysis and the studio state, and holds everything the views show about the loaded audio.
// Views and the control port read its properties (one change signal each, sent on every
// assignment) and call its operations; operations return at once and run their engine work as
// coroutine flows that resume on the GUI thread. Every flow holds the state weakly and, after
// each co_await, drops its result when a newer request or a change of the audio made it stale.
// Operations that change or write the audio pass one busy check first (`refuseWhileAudioBusy`).
class AppEnvironment : public QObject, public MixCheckHost {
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

    // --- Published state ---
    const std::optional<AudioInfo>& audio() const { return audio_; }
    const std::optional<QString>& sourceURL() const { return sourceURL_; }
    const std::optional<WaveformPeaks>& waveform() const { return waveform_; }
    const AgentGoal& goal() const { return goal_; }
    double budgetCapUSD() const { return budgetCapUSD_; }
    const QMap<QString, double>& editedParamsForProposal() const { return editedParams_; }
    const WaveformViewport& viewport() const { return viewport_; }
    const std::optional<WaveformSelection>& selection() const { return selection_; }
    const ByteBlock& clipboard() const { return clipboard_; }
    // The overview peaks and the frame count of the clipboard's audio (for the paste preview).
    const QList<float>& clipboardPeaks() const { return clipboardPeaks_; }
    int64_t clipboardFrames() const { return clipboardFrames_; }
    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    bool isProviderConfigured() const { return isProviderConfigured_; }
    bool showExportDialog() const { return showExportDialog_; }
    bool showMetadataEditor() const { return showMetadataEditor_; }
    const TrackMetadata& trackMetadata() const { return trackMetadata_; }
    int64_t editCursorFrame() const { return editCursorFrame_; }
    int64_t fitToken() const { return fitToken_; }
    double waveformCanvasWidth() const { return waveformCanvasWidth_; }
    int64_t waveformRevision() const { return waveformRevision_; }
    const std::optional<WaveformPeaks>& previousStatePeaks() const { return previousStatePeaks_; }
    int64_t previousStateTotalFrames() const { return previousStateTotalFrames_; }
    const QList<WaveformEditCheckpoint>& waveformUndoStack() const { return undoStack_; }
    const QList<WaveformEditCheckpoint>& waveformRedoStack() const { return redoStack_; }
    const QList<TransitionRepairItem>& repairs() const { return repairs_; }
    bool transitionPreviewLoading() const { return transitionPreviewLoading_; }
    const std::optional<TransitionPreviewKind>& transitionPreviewKind() const {
        return transitionPreviewKind_;
    }
    const std::optional<QUuid>& transitionPreviewItemID() const { return transitionPreviewItemID_; }
    const QList<MixIssue>& mixIssues() const { return mixIssues_; }
    bool mixScanning() const { return mixScanning_; }
    int64_t mixScanRevision() const { return mixScanRevision_; }
    const std::optional<QUuid>& selectedIssueID() const { return selectedIssueID_; }
    const std::optional<QString>& mixScanError() const { return mixScanError_; }
    const std::optional<BeatGrid>& beatGrid() const { return beatGrid_; }
    const QList<int64_t>& userDownbeats() const { return userDownbeats_; }
    const std::optional<ClosedFrameRange>& transitionHighlight() const {
        return transitionHighlight_;
    }
    int64_t transitionZoomToken() const { return transitionZoomToken_; }
    const AudioBusyState& audioBusy() const { return busyGate_->state(); }
    // The one gate of audio operations; `audioBusy` is what it shows.
    BusyGate& busyGate() const { return *busyGate_; }
    const std::optional<QString>& exportingFileName() const { return exportingFileName_; }
    bool autoRefreshAfterApply() const { return autoRefreshAfterApply_; }
    bool setOverviewExpanded() const { return setOverviewExpanded_; }
    const std::optional<ProposedCut>& proposedCut() const { return proposedCut_; }
    bool proposingCut() const { return proposingCut_; }
    bool showStudio() const { return showStudio_; }
    const QSet<MixIssueKind>& hiddenIssueKinds() const { return hiddenIssueKinds_; }
    bool mixFilterLikelyOnly() const { return mixFilterLikelyOnly_; }
    MixNoiseFilter mixFilterNoise() const { return mixFilterNoise_; }
    double mixScanProgress() const { return mixScanProgress_; }
    const QString& mixScanStage() const { return mixScanStage_; }

    // --- Plain state ---
    bool transitionApplying() const { return transitionApplying_; }
    void setTransitionApplying(bool applying) { transitionApplying_ = applying; }
    const QUuid& beatGridRequest() const { return beatGridRequest_; }
    const QUuid& transitionPreviewRequest() const { return transitionPreviewRequest_; }
    const std::optional<QString>& stagedSessionURL() const { return stagedSessionURL_; }

    // --- Setters (each sends its change signal) ---
    void setAudio(std::optional<AudioInfo> value);
    void setSourceURL(std::optional<QString> value);
    void setWaveform(std::optional<WaveformPeaks> value);
    void setGoal(AgentGoal value);
    void setBudgetCapUSD(double value);
    void setEditedParamsForProposal(QMap<QString, double> value);
    void setViewport(WaveformViewport value);
    void setSelection(std::optional<WaveformSelection> value);
    void setClipboard(ByteBlock value);
    void setIsTextFieldFocused(bool value);
    void setIsProviderConfigured(bool value);
    void setShowExportDialog(bool value);
    void setShowMetadataEditor(bool value);
    void setTrackMetadata(TrackMetadata value);
    void setEditCursorFrame(int64_t value);
    void setFitToken(int64_t value);
    void setWaveformCanvasWidth(double value);
    void setWaveformRevision(int64_t value);
    void setPreviousStatePeaks(std::optional<WaveformPeaks> value);
    void setPreviousStateTotalFrames(int64_t value);
    void setWaveformUndoStack(QList<WaveformEditCheckpoint> value);
    void setWaveformRedoStack(QList<WaveformEditCheckpoint> value);
    void setRepairs(QList<TransitionRepairItem> value);
    void setTransitionPreviewLoading(bool value);
    void setTransitionPreviewKind(std::optional<TransitionPreviewKind> value);
    void setTransitionPreviewItemID(std::optional<QUuid> value);
    void setMixIssues(QList<MixIssue> value);
    void setMixScanning(bool value);
    void setMixScanRevision(int64_t value);
    void setSelectedIssueID(std::optional<QUuid> value);
    void setMixScanError(std::optional<QString> value);
    void setBeatGrid(std::optional<BeatGrid> value);
    void setUserDownbeats(QList<int64_t> value);
    void setTransitionHighlight(std::optional<ClosedFrameRange> value);
    void setTransitionZoomToken(int64_t value);
    // TRANSITIONAL: takes the gate for a non-idle value and releases it for idle.
    void setAudioBusy(AudioBusyState value);
    void setExportingFileName(std::optional<QString> value);
    void setAutoRefreshAfterApply(bool value);
    void setSetOverviewExpanded(bool value);
    void setProposedCut(std::optional<ProposedCut> value);
    void setProposingCut(bool value);
    void setShowStudio(bool value);
    void setHiddenIssueKinds(QSet<MixIssueKind> value);
    void setMixFilterLikelyOnly(bool value);
    void setMixFilterNoise(MixNoiseFilter value);
    void setMixScanProgress(double value);
    void setMixScanStage(QString value);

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
    // once the current audio operation has ended.
    void exportAfterFinalize(const QMap<QString, double>& parameters);

    // --- Opening audio ---
    // The one entry for a new audio file. Returns false when nothing was started (a repair is
    // being spliced in, or another audio operation runs).
    bool openAudio(const QString& filePath);
    void resetForNewAudio();
    void resetMixCheck();
    void stopTransitionPreview();
    // The folder of the working copies ("<working folder>/<UUID>-<name>", the copies the engine
    // reads), made on demand; empty with `error` set when it cannot be made.
    static QString makeWorkingDirectory(QString* error = nullptr);
    void showToast(const QString& message, bool success, double seconds);
    // The error banner: `prefix` followed by the error's message.
    void showError(const QString& prefix, const QString& message);
    double durationSeconds() const;

    // --- Export ---
    void exportAudio(const QString& destination, const ExportOptions& options);
    // Waits (0.25 s steps, at most 60 s) for the audio to be idle, then exports either way.
    QCoro::Task<> exportWhenIdle(QString destination, ExportOptions options);
    QString exportRangeDescription(const ExportOptions& options) const;
    // "<source name or morrowdale-export>-yyyyMMdd-HHmmss.<extension>".
    QString defaultExportFileName(const QString& extension) const;

    // --- View navigation (GUI thread; each does nothing without audio or a laid-out canvas) ---
    // Moves the edit cursor and the playhead by `seconds` (from the playhead while playing),
    // within the audio, scrolling when the target leaves the view.
    void seekBy(double seconds);
    // Pans by pages of 1000 pixels (negative: left), the last page ending at the audio's end.
    void scrollBy(int64_t pages);
    // Zooms by `factor` (above 1 zooms out) around `anchor` (default: defaultZoomAnchor), within
    // 1 frame per pixel … the whole-audio fit.
    void zoom(double factor, std::optional<int64_t> anchor = std::nullopt);
    // Start 0 at 1 frame per pixel and a new fit token: the waveform view fits itself to its width.
    void fitView();
    int64_t defaultZoomAnchor() const;
    // `start` held so the last screen at `framesPerPixel` is full (see viewport_math.h).
    int64_t clampedViewportStart(int64_t start, int64_t totalFrames, double framesPerPixel) const;
    // Centres [a, b) and gives it 60 % of the canvas.
    void revealRange(int64_t a, int64_t b);
    // Keeps a beat grid for the visible stretch while at most 180 s are visible; answers that
    // arrive after a newer request or an edit are dropped. Called 200 ms after the view settles
    // and on every change of the audio.
    void requestBeatGrid();
    // The engine's band peaks of [from, to) (five floats per bucket), or none on any failure.
    QCoro::Task<std::optional<WaveformPeaks>> waveformBandPeaks(int64_t from, int64_t to,
                                                                int64_t buckets);
    // The overview (or the before-state overlay) cut to [from, to) and resampled to `buckets`
    // bins; none without peaks.
    std::optional<QList<float>> waveformPeaksInRange(int64_t from, int64_t to,
                                                     int64_t buckets) const;
    std::optional<QList<float>> previousStatePeaksInRange(int64_t from, int64_t to,
                                                          int64_t buckets) const;

    // --- Wave edits with undo and redo (GUI thread) ---
    // Copy, Cut and Delete act on the selection [min, max) and do nothing without one of at least
    // a frame; Paste inserts the clipboard at the main player's playhead. Cut, Delete, Paste,
    // Undo and Redo refuse while the agent works (a toast) or another audio operation runs, set
    // the busy state for their engine work and return it to idle when the work has ended. Each
    // change takes an engine checkpoint first and pushes an undo entry; undo restores the
    // checkpoint and the length, playhead, cursor and selection of before the edit. Entries whose
    // checkpoint the engine no longer holds are dropped from both stacks.
    void copySelection();
    void cutSelection();
    void deleteSelection();
    void paste();
    void undoEdit();
    void redoEdit();
    // True (after the lock toast "<action> is locked while the agent is working") while the agent
    // applies a tool or rolls back, or a repair is being spliced in.
    bool isLockedByAgent(const QString& action);
    // Pushes an edit committed by another flow (a fix, a repair): empties the redo stack and drops
    // entries the engine can no longer restore, `edit.checkpointID` being the newest checkpoint.
    void recordWaveformEdit(const WaveformEditCheckpoint& edit);
    // Adopts a length the engine reports after a change made elsewhere: selection and cursor are
    // held to it and the waveform revision moves on.
    void updateTotalFrames(int64_t totalFrames);
    // True while the audio has edits that no save or open has seen: the undo stack's newest entry
    // is not the one it was at the last open or save.
    bool hasUnsavedEdits() const;
    void captureClipboardPeaks(int64_t lo, int64_t hi);
    void removeWaveformBins(int64_t lo, int64_t hi);
    void insertClipboardBins(int64_t at);

    // --- Projects ---
    // Saves the audio and the working state to `destination` (written aside, then moved into
    // place). The audio goes in as a 32-bit float WAV at its own rate and channels, so samples
    // above full scale come back unchanged; the state is captured together with it, and no edit
    // runs until the file is written. Refused while another audio operation runs. A failure shows
    // "save: …" and leaves no partial file.
    void saveProject(const QString& destination);
    // Opens a project like an audio file: its audio replaces the open audio and the view,
    // selection, cursor, goal, tags and flags come from the file, held to the audio where a file
    // asks for the impossible. A file that does not decode shows "open: …" and changes nothing.
    // Returns false when nothing was started (a repair is being spliced in, or another audio
    // operation runs).
    bool openProject(const QString& projectPath);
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
    // The flags on screen: the list through the likely-only, noise and hidden-kind filters.
    QList<MixIssue> filteredMixIssues() const;
    QList<MixIssue> nonNoiseIssues() const;
    // The flags drawn on the waveform: not noise, kind shown (the selected flag always).
    QList<MixIssue> nonNoiseIssuesOfShownKinds() const;
    void toggleHiddenIssueKind(MixIssueKind kind);
    // Scans the whole mix unless there is no audio or an edit is being applied; a scan already
    // running is awaited instead. Progress, the flags and failures arrive in the published state.
    QCoro::Task<Outcome<>> scanMix();
    void setIssueNoise(const QUuid& issueID, bool noise);
    std::optional<QString> sourceFileName() const;
    std::optional<double> sourceDurationSeconds() const;
    // "<source name without extension or morrowdale> mix check.txt".
    QString suggestedFlagsFileName() const;
    // Hands the report text to the view layer's clipboard (pasteboardTextRequested) and toasts.
    void copyFlagsToPasteboard(bool onScreenOnly);
    // Writes the JSON document (a ".json" path, any case) or the text report atomically; true
    // when the file was written. A failure goes to mixScanError as "Export failed: …".
    bool exportFlags(const QString& destination, bool visibleOnly);

    // --- Mix check: proposals, auditions, applying ---
    // The id of proposals made from the selection rather than for a flag.
    static const QUuid& selectionProposalID();
    // Each ends with the proposal that stands once measured (see MixCheckSession).
    QCoro::Task<Outcome<ProposedCut>> proposeFixForIssue(const MixIssue& issue);
    // For `range` (lower, upper frames) or, without one, the current selection.
    QCoro::Task<Outcome<ProposedCut>>
    proposeSpliceForSelection(std::optional<FrameSpan> range = std::nullopt);
    void clearProposedCut();
    std::optional<ProposedCut::TrimEdge> silenceTrimEdge(const MixIssue& issue) const;
    QCoro::Task<Outcome<>> auditionProposedCut();
    QCoro::Task<Outcome<ProposedCut>> nudgeSplice(int64_t beats);
    // Moves the edit cursor with the audition player's playhead through `map` (preview frame →
    // mix frame), held to the audio.
    void trackTransitionPreviewCursor(std::function<int64_t(int64_t)> map);
    // Why applying the current proposal would not start now, or none when it would.
    std::optional<QString> applyRefusal() const;
    // Applies the proposal as one undoable edit, holding the busy gate until it has ended.
    QCoro::Task<Outcome<>> applyProposedCut();
    // Moves ready repair matches after an edit of [lowerSeconds, upperSeconds) that changed the
    // length by deltaSeconds, keeps those before it, marks those across it stale.
    QCoro::Task<> shiftRepairsAfterEdit(double lowerSeconds, double upperSeconds,
                                        double deltaSeconds);

    // --- Mix check: reveal, listen, bar start ---
    void revealIssue(const MixIssue& issue);
    void listenToIssue(const MixIssue& issue);
    void setBarStart(int64_t frame);

    // --- Background work ---
    // Asks the engine for the 65,536-bucket overview of the whole audio.
    QCoro::Task<> refreshWaveform();
    // The one busy check: true (after telling the user) when another audio operation runs or a
    // file is being opened (copied or decoded).
    bool refuseWhileAudioBusy();
    static inline const QString kBusyMessage =
        u"Wait for the current audio operation to finish."_qs;

    // --- Control port ---
    // Starts the control port once, when a port is configured (QUILLBARROW_CONTROL_PORT, else
    // the setting "controlAPIPort"); `window` serves its screenshots. Called each time a main
    // window is shown; does nothing while a server exists or no port is configured.
    void startControlAPI(ControlWindowHost* window = nullptr);
    // The one control server, null until a start.
    ControlServer* controlServer() const { return controlServer_; }

    // Flows still running (tests and the benchmark wait for zero).
    int runningFlows() const { return runningFlows_; }

    static constexpr int64_t kOverviewBuckets = 65536;
    static constexpr double kZoneWindowSeconds = 30.0;

  signals:
    void audioChanged();
    void sourceURLChanged();
    void waveformChanged();
    void goalChanged();
    void budgetCapUSDChanged();
    void editedParamsForProposalChanged();
    void viewportChanged();
    void selectionChanged();
    void clipboardChanged();
    void isTextFieldFocusedChanged();
    void isProviderConfiguredChanged();
    void showExportDialogChanged();
    void showMetadataEditorChanged();
    void trackMetadataChanged();
    void editCursorFrameChanged();
    void fitTokenChanged();
    void waveformCanvasWidthChanged();
    void waveformRevisionChanged();
    void previousStatePeaksChanged();
    void previousStateTotalFramesChanged();
    void waveformUndoStackChanged();
    void waveformRedoStackChanged();
    void repairsChanged();
    void transitionPreviewLoadingChanged();
    void transitionPreviewKindChanged();
    void transitionPreviewItemIDChanged();
    void mixIssuesChanged();
    void mixScanningChanged();
    void mixScanRevisionChanged();
    void selectedIssueIDChanged();
    void mixScanErrorChanged();
    void beatGridChanged();
    void userDownbeatsChanged();
    void transitionHighlightChanged();
    void transitionZoomTokenChanged();
    void audioBusyChanged();
    void exportingFileNameChanged();
    void autoRefreshAfterApplyChanged();
    void setOverviewExpandedChanged();
    void proposedCutChanged();
    void proposingCutChanged();
    void showStudioChanged();
    void hiddenIssueKindsChanged();
    void mixFilterLikelyOnlyChanged();
    void mixFilterNoiseChanged();
    void mixScanProgressChanged();
    void mixScanStageChanged();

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
    // The engine discards the stored repair of a match dropped with the old audio.
    void repairDiscardRequested(int64_t repairID);

  private:
    // Seconds on `timer`, for the timed log lines.
    static double secondsSince(const QElapsedTimer& timer) {
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    void installSubscriptions();
    void persistSettingsOnChange();
    QCoro::Task<> openSession(uint64_t request, QString chosen, AgentGoal goal, double budget);
    // The working copy's path, or the file system's error.
    struct Staged {
        std::optional<QString> path;
        QString error;
    };
    // The copy runs off the GUI thread.
    static QFuture<Staged> stageWorkingCopy(const QString& chosen);
    void replaceStagedSessionFile(const QString& workingCopy);
    void beginLoadingAudio(const QString& chosen);
    void publishDecodedAudio(int64_t sampleRate, int64_t channels, int64_t totalFrames,
                             const QString& chosen, double duration);
    void reportDecodeFailure(const QBError& error, const QString& chosen);
    void startTrackAnalysis(uint64_t session, int64_t sampleRate);
    QCoro::Task<> loadOverviewPeaks(uint64_t session);
    QCoro::Task<> loadTrackTempo(uint64_t session);
    QCoro::Task<> loadTrackKey(uint64_t session);
    QCoro::Task<> loadTrackZones(uint64_t session, int64_t sampleRate, double windowSeconds);
    QCoro::Task<> exportTask(QString destination, ExportOptions options, int64_t lo, int64_t hi,
                             uint32_t targetRate, TrackMetadata tags);
    void finishExport(const QString& destination, const ExportOptions& options);
    void failExport(const QBError& error);
    QCoro::Task<> saveProjectTask(QString destination, ProjectMetadata metadata);
    QCoro::Task<> openProjectSession(uint64_t request, QString projectPath);
    // Waits for the decode of an earlier open; false when `request` became stale meanwhile.
    QCoro::Task<bool> awaitEarlierDecode(uint64_t request);

    void installMixCheckSubscriptions();
    // Counts an awaited operation among the running flows while the token lives.
    std::shared_ptr<void> runningFlowToken();
    QCoro::Task<> fetchBeatGrid(QUuid request, int64_t revision, ClosedFrameRange range,
                                double bpmHint, int64_t downbeat, int64_t sampleRate);
    // The view state an undo entry restores: the current length, playhead, cursor, selection.
    WaveformEditCheckpoint currentEditState(int64_t checkpointID,
                                            WaveformEditCheckpoint::Kind kind) const;
    QCoro::Task<> copyTask(int64_t lo, int64_t hi);
    QCoro::Task<> removeRangeTask(int64_t lo, int64_t hi, WaveformEditCheckpoint::Kind kind);
    QCoro::Task<> pasteTask(int64_t at, ByteBlock block);
    QCoro::Task<> undoRedoTask(bool undo, WaveformEditCheckpoint entry,
                               WaveformEditCheckpoint current);
    // Makes the player follow a rollback with the changed frames alone; false when it cannot
    // (the player does not hold the audio of before, or most of the audio changed) and the
    // player must be loaded again.
    QCoro::Task<bool> mirrorRollback(QBFrameSplice change, int64_t framesBefore);
    // Keeps on both stacks only the entries the engine can still restore.
    void dropEvictedEdits(int64_t newestCheckpointID);
    // The busy state goes back to idle in a task of its own, once the operation has ended.
    void finishAudioOperation();
    // Counts a flow as running for as long as it has not returned.
    void launch(QCoro::Task<>&& flow);

    Environment environment_;

    std::shared_ptr<HostBridge> hostBridge_;
    std::shared_ptr<LLMProvider> llm_;
    std::unique_ptr<AgentRuntime> runtime_;
    AgentStatePublisher* publisher_ = nullptr;            // child
    TrackAnalysis* analysis_ = nullptr;                   // child
    StudioState* studio_ = nullptr;                       // child
    PlaybackEngine* playback_ = nullptr;                  // child
    PlaybackEngine* transitionPreviewPlayback_ = nullptr; // child
    ControlServer* controlServer_ = nullptr;              // child

    std::optional<AudioInfo> audio_;
    std::optional<QString> sourceURL_;
    std::optional<WaveformPeaks> waveform_;
    AgentGoal goal_;
    double budgetCapUSD_ = 2.0;
    QMap<QString, double> editedParams_;
    WaveformViewport viewport_;
    std::optional<WaveformSelection> selection_;
    ByteBlock clipboard_;
    QList<float> clipboardPeaks_;
    int64_t clipboardFrames_ = 0;
    bool isTextFieldFocused_ = false;
    bool isProviderConfigured_ = false;
    bool showExportDialog_ = false;
    bool showMetadataEditor_ = false;
    TrackMetadata trackMetadata_;
    int64_t editCursorFrame_ = 0;
    int64_t fitToken_ = 0;
    double waveformCanvasWidth_ = 1200.0;
    int64_t waveformRevision_ = 0;
    std::optional<WaveformPeaks> previousStatePeaks_;
    int64_t previousStateTotalFrames_ = 0;
    QList<WaveformEditCheckpoint> undoStack_;
    QList<WaveformEditCheckpoint> redoStack_;
    QList<TransitionRepairItem> repairs_;
    bool transitionApplying_ = false;
    bool transitionPreviewLoading_ = false;
    std::optional<TransitionPreviewKind> transitionPreviewKind_;
    std::optional<QUuid> transitionPreviewItemID_;
    QList<MixIssue> mixIssues_;
    bool mixScanning_ = false;
    int64_t mixScanRevision_ = -1;
    std::optional<QUuid> selectedIssueID_;
    std::optional<QString> mixScanError_;
    std::optional<BeatGrid> beatGrid_;
    QList<int64_t> userDownbeats_;
    QUuid beatGridRequest_ = QUuid::createUuid();
    std::optional<ClosedFrameRange> transitionHighlight_;
    int64_t transitionZoomToken_ = 0;
    QUuid transitionPreviewRequest_ = QUuid::createUuid();
    std::optional<QString> stagedSessionURL_;
    BusyGate* busyGate_ = nullptr; // child
    // TRANSITIONAL: the hold of operations not yet holding the gate themselves.
    std::optional<BusyGate::Hold> legacyHold_;
    std::optional<QString> exportingFileName_;
    bool autoRefreshAfterApply_ = false;
    bool setOverviewExpanded_ = true;
    std::optional<ProposedCut> proposedCut_;
    bool proposingCut_ = false;
    bool showStudio_ = false;
    QSet<MixIssueKind> hiddenIssueKinds_;
    bool mixFilterLikelyOnly_ = true;
    MixNoiseFilter mixFilterNoise_ = MixNoiseFilter::open;
    double mixScanProgress_ = 0.0;
    QString mixScanStage_;

    QTimer toastTimer_;
    QString toastPending_;
    QTimer viewportDebounce_;
    // Each open asks for a new file: an older open that has not reached the engine yet gives up.
    RequestGeneration openRequests_;
    // Each decode handed to the engine makes the flows of the audio decoded before it stale.
    RequestGeneration openSessions_;
    // The engine's decode of the newest open, so a later open decodes only after it.
    std::optional<QFuture<Result<AudioInfo>>> decodeInFlight_;
    // Opens between their start and the engine's answer to their decode: audio operations wait.
    int pendingOpens_ = 0;
    struct PendingOpen;
    // The undo stack's newest checkpoint at the last open or save (none: the stack was empty).
    std::optional<int64_t> savedEditMark_;
    void markEditsSaved();
    // Each reload of the main player makes the previous one stale.
    RequestGeneration playbackReloads_;
    int runningFlows_ = 0;
    // Mix check.
    MixCheckSession* mixCheck_ = nullptr; // child
    QMetaObject::Connection previewCursor_;
};

} // namespace morrowdale
