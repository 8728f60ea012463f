#pragma once

#include "base/app_environment_values.h"
#include "base/audio_change.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/mix_check_values.h"
#include "base/outcome.h"
#include "base/result.h"
#include "base/transition_repair_item.h"
#include "host/busy_gate.h"
#include "repair/repair_host.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class HostBridge;

// Transition repair: re-recorded transitions the user wants spliced into the mix. A recording
// enters through `addRecording` (the panel's file dialog, a drop on the window, the control port,
// the Transition Studio); the item is matched against the mix by the engine, its joins and
// compared stretches can be auditioned, and it is spliced in as one undoable wave edit, alone or
// with every other ready repair, latest first. The session publishes the items as `repairs` (in
// the order they were added); every operation names an item by its id and writes the changed
// list back. Engine work runs off the GUI thread; every flow drops its result
// when the item's request id or the mix's revision moved meanwhile.
//
// Each item's recording is copied once into this process's private working folder (the engine
// reads that copy, never the user's file); the copy goes when its item leaves the list. Only one
// audition plays at a time: starting one stops the other (a fix proposal's too), playing the mix
// stops it, and any change of the mix stops both. GUI thread only.
class RepairSession : public QObject {
    Q_OBJECT

  public:
    using State = TransitionRepairItem::State;
    enum class ZoomTarget { beginning, end, whole };

    RepairSession(const RepairHost& host, std::shared_ptr<HostBridge> bridge,
                  QObject* parent = nullptr);
    ~RepairSession() override;

    // --- Published state ---
    const QList<TransitionRepairItem>& repairs() const { return repairs_; }
    void setRepairs(QList<TransitionRepairItem> value);

    // --- Following the mix ---
    // New audio: every item goes, and the engine copies of their matches are discarded.
    void forgetAll();
    // An edit went down the edit road. Where it says what moved (a fix, a splice), ready matches
    // after it move with the mix, those before it stay, and those it overlaps become stale (the
    // engine keeps the ones that stay usable); after any other change every ready match of an
    // earlier revision is stale. An undo or redo of a splice moves its row with it.
    QCoro::Task<> followAudioChange(AudioChange change);
    // The mix changed or started playing: no audition outlives it.
    void stopAuditionOnRevisionChange();

    // --- Reading ---
    std::optional<TransitionRepairItem> item(const QUuid& id) const;
    // The items that are ready with a match, in list order.
    QList<TransitionRepairItem> readyRepairs() const;
    // The expanded item that is ready with a match, if any.
    std::optional<TransitionRepairItem> expandedReadyRepair() const;
    // The private copy the engine reads for the item (empty until one was made).
    QString stagedCopy(const QUuid& id) const { return staged_.value(id); }

    // --- Adding and matching ---
    // The one way in for a recording: a new item for `path` (every other row collapsed) whose
    // waveform is loaded and which is matched at once. Refused, with the toast, while the mix is
    // still opening ("Wait for the mix to finish opening.") or when none is open ("Open the mix
    // first."). The item is added even when its match is refused (it stays queued).
    Outcome<QUuid> addRecording(const QString& path);
    // Loads the recording's own waveform (900 buckets) and length, unless it has them.
    void loadRecordingPeaks(const QUuid& id);
    // Done when a match of the item would start now; else refused, saying why (busy, or no
    // such item).
    Outcome<> matchAdmission(const QUuid& id) const;
    // Starts a new match with the item's options and hints (the state is `matching` when this
    // returns); refused with the toast "Wait for the current audio operation to finish."
    Outcome<> matchRepair(const QUuid& id);

    // --- Editing an item (the row and the control port) ---
    // Changes the item in place; false when there is no such item.
    bool update(const QUuid& id, const std::function<void(TransitionRepairItem&)>& change);
    // The crossfade or level option: the audition stops and the joins need checking again.
    void setFade(const QUuid& id, double seconds);
    void setMatchLevel(const QUuid& id, bool on);
    // Tempo or pitch: a matched (or stale) item is matched again.
    void setMatchTempo(const QUuid& id, bool on);
    void setMatchPitch(const QUuid& id, bool on);
    // A search hint or radius, or the flexible option: the joins need checking again and a
    // matched item becomes stale (nothing while matching or once applied).
    void setHints(const QUuid& id, const std::function<void(TransitionRepairItem&)>& change);
    void setReviewed(const QUuid& id, bool reviewed);

    // --- Search hints (each goes through `setHints`) ---
    // A hint names one join (`ending`: the end join) on one side (`recordingSide`: seconds of
    // the recording, else of the mix).
    void setFlexibleMatch(const QUuid& id, bool on);
    void setSearchRadius(const QUuid& id, bool recordingSide, double seconds);
    // Ticks a hint on where it starts (in the mix the edit cursor as it stands now; in the
    // recording its start, or 30 s before its end for the end join) or off.
    void setHintEnabled(const QUuid& id, bool ending, bool recordingSide, bool on);
    // A typed or clicked position; a negative one counts as 0.
    void setHint(const QUuid& id, bool ending, bool recordingSide, double seconds);
    void setMixHintToCursor(const QUuid& id, bool ending);
    // The selection's later edge for the end join, its earlier one for the beginning; nothing
    // while `selectionGivesHint` says no.
    void setMixHintToSelection(const QUuid& id, bool ending);
    // True while a selection of at least one frame stands in the mix.
    bool selectionGivesHint() const;
    void clearRecordingHints(const QUuid& id);
    // An exact splice point typed by the user: the join is no longer sample-verified.
    void setSplicePoint(const QUuid& id, bool ending, bool recordingSide, double seconds);

    // --- Auditions, zoom, focus ---
    // Three seconds either side of one join as the splice would leave it. Refused (nothing
    // changes) unless the item is ready, matched against the current mix and fits it; failed
    // (the item too) with the engine's or the player's text; refused when a newer audition or a
    // stop came first. Done once it plays.
    QCoro::Task<Outcome<>> previewRepair(QUuid id, bool ending);
    // One compared stretch: the mix's (the cursor follows it) or the recording's.
    QCoro::Task<Outcome<>> previewRepairWindow(QUuid id, bool ending, bool replacement);
    void zoomToRepair(const QUuid& id, ZoomTarget target);
    // Opens this row alone and zooms to its transition (or clears the highlight).
    void focusRepair(const QUuid& id);
    // Closes the row and clears the highlight of its transition.
    void collapseRepair(const QUuid& id);
    // Where the edit cursor stands while preview frame `p` of a join audition plays: the join is
    // at `joinInPreview` in the preview and at `joinInMix` in the mix.
    static int64_t previewFrameToMixFrame(int64_t p, bool ending, int64_t joinInPreview,
                                          int64_t joinInMix);

    // --- Splicing and removing ---
    bool canReplaceTransition(const QUuid& id) const;
    // Done when `canReplaceTransition` says yes; else refused with why, in the user's words (the
    // box to tick, the match to redo, the operation to wait for).
    Outcome<> replaceAdmission(const QUuid& id) const;
    // Splices the item in as one undoable edit. Refused while the rule says no; failed (the item
    // too) with the engine's text, nothing of the mix or the stacks changed.
    QCoro::Task<Outcome<>> replaceTransition(QUuid id);
    // Every ready item the rule allows, latest mix position first, one after the other; done with
    // how many were spliced (refused when none could start).
    QCoro::Task<Outcome<int>> replaceAllTransitions();
    // True from the start of a splice (or a replace-all) to its end.
    bool splicing() const { return splicing_; }
    // Never refuses; an applied splice stays in the mix and on the undo stack.
    void removeRepair(const QUuid& id);

    static inline const QString kMixOpening = QStringLiteral("Wait for the mix to finish opening.");
    static inline const QString kNoMix = QStringLiteral("Open the mix first.");
    static inline const QString kMixChanged =
        QStringLiteral("The mix changed during matching. Match again.");
    static inline const QString kNotReplaceable = QStringLiteral("Repair is not ready to apply.");

  signals:
    void repairsChanged();
    // A splice or a replace-all began or ended.
    void splicingChanged();
    // The engine discards the stored repair of a match dropped with the old audio.
    void repairDiscardRequested(int64_t repairID);

  private:
    // The mix moved to `revision`: ready matches made on another revision become stale.
    void followRevision(int64_t revision);
    // An undo (or a redo) of the splice that applied repair `id` ran: the row moves with it.
    void followRestoredSplice(const QUuid& id, bool undone);
    // Moves, keeps or marks stale each ready match around the edited `span`.
    QCoro::Task<> shiftAfterEdit(AudioChange::Span span);
    QCoro::Task<> matchTask(QUuid id, QUuid request, int64_t revision);
    // A mix frame in seconds (the frame itself while no mix is open).
    double mixSeconds(int64_t frame) const;
    QCoro::Task<> loadPeaksTask(QUuid id);
    QCoro::Task<> measureBeats(QUuid id, TransitionMatch match, int64_t revision);
    // The private copy of the item's recording, made when missing: its path, or the error's
    // text.
    QCoro::Task<Result<QString, Failure>> stage(QUuid id);
    void discard(int64_t repairID);
    // Removes the copies of items that left the list.
    void dropOrphanCopies();
    QCoro::Task<Outcome<>> play(QUuid id, QFuture<Result<ByteBlock>> rendering,
                                std::function<int64_t(int64_t)> map);
    void setSplicing(bool value);
    // Takes the busy gate for a splice; a refusal is shown as a toast.
    Outcome<BusyGate::Hold> takeGate(AudioBusyState shown, BusyAdmission admission);
    bool gateLetsSpliceThrough() const;

    MixCheckHost host_;
    Audition& audition_;
    PlaybackEngine& playback_;
    BusyGate& gate_;
    TrackAnalysis& analysis_;
    std::function<bool()> audioOpening_;
    std::shared_ptr<HostBridge> bridge_;
    QList<TransitionRepairItem> repairs_;
    QHash<QUuid, QString> staged_;
    bool splicing_ = false;
    int64_t lastRevision_ = 0;
};

} // namespace morrowdale
