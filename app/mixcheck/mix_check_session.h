#pragma once

#include "base/app_environment_values.h"
#include "base/audio_change.h"
#include "base/beat_grid.h"
#include "base/fix_values.h"
#include "base/flow.h"
#include "base/mix_check_values.h"
#include "base/outcome.h"
#include "mixcheck/mix_check_host.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace morrowdale {

class Audition;
class BusyGate;
class HostBridge;
class PlaybackEngine;
class TrackAnalysis;

// The mix check's flows: the scan of the whole mix and its progress, the list's filters and the
// user's noise judgements, the flag exports, proposals of fixes (for a flag, for a selection),
// auditions, splice nudges, applying a fix as one undoable edit, and reveal, listen and bar-1
// marking. It keeps what only the mix check needs (the scan's clock, the steps measured for
// timing jumps, the mix-check state of every undoable step) and reaches the application through
// `MixCheckHost` and the host-floor objects it is given. A fix goes down the edit road
// (`AudioChanges`) like every other edit, and the session follows the road like every other
// feature (`followAudioChange`).
//
// Operations that the menus, the control port and the agent call return how they ended; an
// operation asked for while another of its kind runs (a scan, a measurement) waits for that one
// and reports what it left. Applying a fix holds the busy gate from before its first await to its
// end. GUI thread only.
class MixCheckSession : public QObject {
    Q_OBJECT

  public:
    MixCheckSession(MixCheckHost host, std::shared_ptr<HostBridge> bridge, BusyGate& gate,
                    PlaybackEngine& playback, Audition& audition, TrackAnalysis& analysis,
                    QObject* parent = nullptr);
    ~MixCheckSession() override;

    // --- Published state (each setter sends its change signal on every assignment) ---
    // The flags of the last scan (or of the opened project) and the revision they were found at
    // (-1: none); the scan's progress, stage and error; the current proposal.
    const QList<MixIssue>& mixIssues() const { return mixIssues_; }
    bool mixScanning() const { return mixScanning_; }
    int64_t mixScanRevision() const { return mixScanRevision_; }
    const std::optional<QString>& mixScanError() const { return mixScanError_; }
    double mixScanProgress() const { return mixScanProgress_; }
    const QString& mixScanStage() const { return mixScanStage_; }
    const std::optional<ProposedCut>& proposedCut() const { return proposedCut_; }
    bool proposingCut() const { return proposingCut_; }
    // The user's choices: the selected flag and the list's filters (the filters are kept in the
    // settings from one launch to the next).
    const std::optional<QUuid>& selectedIssueID() const { return selectedIssueID_; }
    void setSelectedIssueID(std::optional<QUuid> value);
    const QSet<MixIssueKind>& hiddenIssueKinds() const { return hiddenIssueKinds_; }
    void setHiddenIssueKinds(QSet<MixIssueKind> value);
    bool mixFilterLikelyOnly() const { return mixFilterLikelyOnly_; }
    void setMixFilterLikelyOnly(bool value);
    MixNoiseFilter mixFilterNoise() const { return mixFilterNoise_; }
    void setMixFilterNoise(MixNoiseFilter value);
    // The kinds hidden at launch: the stored list, or pitch dips when none was ever stored.
    static QSet<MixIssueKind> loadHiddenIssueKinds();

    // Puts back the flags of an opened project, found at `scanRevision` (-1: not current); the
    // proposal of the audio before goes.
    void restoreFlags(QList<MixIssue> flags, int64_t scanRevision);
    // The user's crossfade for the current proposal (nothing without one).
    void setProposedCutFade(double seconds);

    // --- Flags, scan, filters, exports ---
    QList<MixIssue> filteredMixIssues() const;
    QList<MixIssue> nonNoiseIssues() const;
    QList<MixIssue> nonNoiseIssuesOfShownKinds() const;
    void toggleHiddenIssueKind(MixIssueKind kind);
    // Scans the whole mix. Without audio: refused. While an edit is being applied nothing starts
    // and the flags as they stand are the answer; while a scan runs, its end is. Failed with the
    // scan's error text (the audio changed meanwhile, the engine failed).
    QCoro::Task<Outcome<>> scanMix();
    void setIssueNoise(const QUuid& issueID, bool noise);
    std::optional<QString> sourceFileName() const;
    std::optional<double> sourceDurationSeconds() const;
    QString suggestedFlagsFileName() const;
    // The report text of the flags (on screen only, or all) for the view layer's clipboard.
    QString copyFlagsText(bool onScreenOnly);
    // Writes the flags' report (JSON by the extension, else text) in one piece; failed with the
    // text also shown as the scan's error ("Export failed: " and the file system's words).
    Outcome<> exportFlags(const QString& destination, bool visibleOnly);

    // --- Proposals ---
    static const QUuid& selectionProposalID();
    // The proposal that stands when the measurement ends. Refused without audio, for a flag
    // without an autofix or past the end of the audio; failed when nothing could be proposed.
    // A request made while another measurement runs waits for it and reports its proposal.
    QCoro::Task<Outcome<ProposedCut>> proposeFixForIssue(MixIssue issue);
    QCoro::Task<Outcome<ProposedCut>>
    proposeSpliceForSelection(std::optional<FrameRange> range = std::nullopt);
    void clearProposedCut();
    std::optional<ProposedCut::TrimEdge> silenceTrimEdge(const MixIssue& issue) const;

    // --- Auditions and nudges ---
    // Done once the audition plays; refused without a current proposal; failed with the render's
    // error. An audition replaced by another (or stopped) before it plays ends refused.
    QCoro::Task<Outcome<>> auditionProposedCut();
    // The splice after the re-measure; refused (nothing changed) when the nudge does not apply.
    QCoro::Task<Outcome<ProposedCut>> nudgeSplice(int64_t beats);

    // --- Applying ---
    // Done when applying the current proposal would start now; else refused, saying why (no
    // proposal, no audio, busy, or a proposal made on audio that has changed since).
    Outcome<> applyAdmission() const;
    // Applies the proposal as one undoable edit down the edit road (which moves the repairs with
    // it) and moves the flags and bar-1 marks with it.
    QCoro::Task<Outcome<>> applyProposedCut();

    // --- Reveal, listen, bar start ---
    void revealIssue(const MixIssue& issue);
    void listenToIssue(const MixIssue& issue);
    void setBarStart(int64_t frame);

    // --- Following the audio ---
    // An edit went down the edit road. A pushed undo entry remembers the mix-check state of
    // before it; an undo or redo brings back the flags, marks and proposal as they were at that
    // step; after any other change a proposal of the audio before goes.
    void followAudioChange(const AudioChange& change);

    static inline const QString kProposalStale =
        QStringLiteral("The mix changed since this fix was proposed. Propose it again.");

  signals:
    void scanEnded();
    void measuringEnded();
    void mixIssuesChanged();
    void mixScanningChanged();
    void mixScanRevisionChanged();
    void mixScanErrorChanged();
    void mixScanProgressChanged();
    void mixScanStageChanged();
    void proposedCutChanged();
    void proposingCutChanged();
    void selectedIssueIDChanged();
    void hiddenIssueKindsChanged();
    void mixFilterLikelyOnlyChanged();
    void mixFilterNoiseChanged();

  private:
    // Tests put the session in states a scan or a measurement would reach.
    friend struct MixCheckTestAccess;

    // What only the session's own flows write.
    void setMixIssues(QList<MixIssue> value);
    void setMixScanning(bool value);
    void setMixScanRevision(int64_t value);
    void setMixScanError(std::optional<QString> value);
    void setMixScanProgress(double value);
    void setMixScanStage(QString value);
    void setProposedCut(std::optional<ProposedCut> value);
    void setProposingCut(bool value);
    void persistFiltersOnChange();

    // The mix-check state of one step of the edit history.
    struct Step {
        QList<MixIssue> issues;
        bool issuesCurrent = false;
        int64_t scanRevision = -1;
        QList<int64_t> downbeats;
        std::optional<ProposedCut> proposal;
        bool proposalCurrent = false;
        std::optional<QUuid> selected;
    };
    // The state as it stands, judged against the audio of `revision`.
    Step stepAt(int64_t revision) const;
    void rememberStep(int64_t checkpointID, Step step);
    // Puts back a step an undo or redo restored, now current at `revision` where it was then.
    void putBackStep(Step step, int64_t revision);
    // Forgets the steps no undo or redo entry leads back to.
    void pruneSteps();

    QCoro::Task<> scanTask(int64_t revision, QSet<QString> noiseKeys);
    void takeScanProgress(uint64_t audioGeneration, double fraction, const QString& stage);
    // Measures the timing step of every flag whose fix is a shift, so each offers the fix it
    // proposes: a flag whose step cannot be pinned down offers a cut on the grid (a timing jump)
    // or no fix (a pitch dip).
    QCoro::Task<> pinSteps(QList<MixIssue>* issues, int64_t revision);
    struct StepWindow {
        double from = 0.0;
        double to = 0.0;
        double bpmHint = 0.0;
    };
    StepWindow stepWindow(const MixIssue& issue) const;
    QCoro::Task<> proposeFixTask(MixIssue issue, int64_t revision, double bpmHint, int64_t downbeat,
                                 FrameRange window);
    QCoro::Task<> proposeSpliceTask(FrameRange range, int64_t revision, double bpmHint);
    QCoro::Task<std::optional<BeatGrid>> proposalGrid(int64_t lo, int64_t hi, double bpmHint,
                                                      int64_t downbeat, int64_t revision);
    void storeProposal(ProposedCut proposal);
    // Ends a measurement (a proposal, a nudge): callers waiting for it read what it left.
    void endMeasuring();
    bool proposalStillWanted(int64_t revision, const std::optional<QUuid>& issueID) const;
    void revealAround(int64_t a, int64_t b);
    QCoro::Task<Outcome<ProposedCut>> measuredProposal();
    QCoro::Task<> nudgeTask(ProposedCut proposal, int64_t inFrame, double beatFrames,
                            int64_t revision);

    MixCheckHost host_;
    std::shared_ptr<HostBridge> bridge_;
    QPointer<BusyGate> gate_;
    PlaybackEngine& playback_;
    Audition& audition_;
    TrackAnalysis& analysis_;

    QElapsedTimer scanClock_;
    // Steps of timing jumps measured at the last scan, by flag, valid at `pinnedRevision_`.
    QHash<QUuid, TimingJumpFix> pinnedSteps_;
    int64_t pinnedRevision_ = -1;
    // The mix-check state before (and, once undone, after) each undoable edit, by the checkpoint
    // that restores its audio.
    QHash<int64_t, Step> steps_;
    // Counts the audio the session has been given (a new file or project): a scan still running
    // for earlier audio says nothing about the audio now loaded.
    uint64_t audioGeneration_ = 0;

    QList<MixIssue> mixIssues_;
    bool mixScanning_ = false;
    int64_t mixScanRevision_ = -1;
    std::optional<QString> mixScanError_;
    double mixScanProgress_ = 0.0;
    QString mixScanStage_;
    std::optional<ProposedCut> proposedCut_;
    bool proposingCut_ = false;
    std::optional<QUuid> selectedIssueID_;
    QSet<MixIssueKind> hiddenIssueKinds_;
    bool mixFilterLikelyOnly_ = true;
    MixNoiseFilter mixFilterNoise_ = MixNoiseFilter::open;
};

} // namespace morrowdale
