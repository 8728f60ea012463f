// Adding recordings, their private copies, matching them against the mix, the tempo readings of
// a match, editing an item's options and hints, and removing items.
#include "repair/repair_session.h"

#include "base/notice_sink.h"
#include "base/off_thread.h"
#include "base/published_setter.h"
#include "base/running_flows.h"
#include "base/working_copies.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/audition.h"
#include "playback/playback_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

namespace morrowdale {

namespace {

constexpr int64_t kRecordingBuckets = 900;
// Beat grids are measured over the compared windows widened by this much on each side.
constexpr double kBeatGridMarginSeconds = 10.0;
constexpr double kRefusalToastSeconds = 2.0;
// The finest step the splice-point fields show.
constexpr double kSplicePointStepSeconds = 0.001;

using Refusal = Outcome<>::Refusal;

// Rounds to the nearest frame, halves away from zero: 1.00001 s at 48000 Hz is 48000.48 and gives
// 48000. The value must be finite, which callers check first.
int64_t nearestFrame(double seconds, int64_t rate) {
    return static_cast<int64_t>(std::llround(seconds * static_cast<double>(rate)));
}

} // namespace

// Starting from the document's current revision keeps the first call of
// `stopAuditionOnRevisionChange` from taking the mix already open for a change.
RepairSession::RepairSession(const RepairHost& host, std::shared_ptr<HostBridge> bridge,
                             QObject* parent)
    : QObject(parent), host_(host.mix), audition_(host.audition), playback_(host.playback),
      gate_(host.gate), analysis_(host.analysis), audioOpening_(host.audioOpening),
      bridge_(std::move(bridge)), lastRevision_(host.mix.document.waveformRevision()) {
    // New audio hands over the engine copies of the old list's matches.
    connect(this, &RepairSession::repairDiscardRequested, this,
            [this](int64_t repairID) { discard(repairID); });
    // Every published list change runs the clean-up, so code that removes items only has to
    // publish the shorter list and never deletes a copy itself.
    connect(this, &RepairSession::repairsChanged, this, [this] { dropOrphanCopies(); });
    // One audition at a time: none plays with the mix.
    connect(&playback_, &PlaybackEngine::isPlayingChanged, this, [this](bool playing) {
        if (playing) audition_.stopTransitionPreview();
    });
}

MORROWDALE_PUBLISHED_SETTER(RepairSession, setRepairs, repairs_, repairsChanged)

void RepairSession::forgetAll() {
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& item : items) {
        // A match still running for the item finds a new identifier when it returns.
        item.requestID = QUuid::createUuid();
        // Reaches `discard` through the constructor's connection. It must come before the list is
        // emptied, since the match holds the only id the engine's copy can be discarded by.
        if (item.match) emit repairDiscardRequested(item.match->repairID);
    }
    setRepairs({});
}

void RepairSession::stopAuditionOnRevisionChange() {
    if (host_.document.waveformRevision() == lastRevision_) return;
    // Remembered before stopping, so further calls at the same revision do nothing.
    lastRevision_ = host_.document.waveformRevision();
    audition_.stopTransitionPreview();
}

// Copies of items still listed are removed here. A copy still being made is not in `staged_` yet;
// `stage` deletes that one itself when it finds the session gone.
RepairSession::~RepairSession() {
    for (const QString& copy : std::as_const(staged_)) QFile::remove(copy);
}

// Returns a copy: changing it leaves the list as it was, and it goes out of date at the next
// update. Changes go through `update`, and flows ask again after each wait.
std::optional<TransitionRepairItem> RepairSession::item(const QUuid& id) const {
    for (const TransitionRepairItem& it : repairs_)
        if (it.id == id) return it;
    return std::nullopt;
}

QList<TransitionRepairItem> RepairSession::readyRepairs() const {
    QList<TransitionRepairItem> ready;
    for (const TransitionRepairItem& it : repairs_)
        if (it.isReadyToApply()) ready.append(it);
    return ready;
}

std::optional<TransitionRepairItem> RepairSession::expandedReadyRepair() const {
    for (const TransitionRepairItem& it : repairs_)
        if (it.expanded && it.isReadyToApply()) return it;
    return std::nullopt;
}

// Edits a copy of the list and publishes it once `change` has returned, so listeners see the
// finished item and not a half-made change. Inside `change`, work on the item passed in: a nested
// update would be overwritten when this one publishes its own copy.
bool RepairSession::update(const QUuid& id,
                           const std::function<void(TransitionRepairItem&)>& change) {
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& it : items) {
        if (it.id != id) continue;
        change(it);
        // The list is moved away here, so `it` must not be used after this and the loop has to
        // end.
        setRepairs(std::move(items));
        return true;
    }
    return false;
}

// --- Adding ---

Outcome<QUuid> RepairSession::addRecording(const QString& path) {
    // Opening is asked first: while a mix is being opened the answer is busy, even if no audio is
    // there yet.
    const bool opening = audioOpening_();
    if (opening || !host_.document.audio()) {
        const QString text = opening ? kMixOpening : kNoMix;
        host_.notices.notify(Notice::toast(text, false, kRefusalToastSeconds));
        return Outcome<QUuid>::refused(
            opening ? Outcome<QUuid>::Refusal::busy : Outcome<QUuid>::Refusal::noAudio, text);
    }
    TransitionRepairItem added(path);
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& it : items) it.expanded = false;
    items.append(added);
    setRepairs(std::move(items));
    // This and the match below both need the private copy and may both start making one; `stage`
    // lets the first to finish win.
    loadRecordingPeaks(added.id);
    matchRepair(added.id);
    return added.id;
}

void RepairSession::loadRecordingPeaks(const QUuid& id) {
    const auto it = item(id);
    if (!it || it->recordingPeaks) return;
    host_.flows.launch(loadPeaksTask(id));
}

// Fails silently: the row just stays without a waveform. If the item left the list during a wait,
// the update finds nothing and the peaks are dropped.
QCoro::Task<> RepairSession::loadPeaksTask(QUuid id) {
    QPointer<RepairSession> self(this);
    auto staging = stage(id);
    const Result<QString, Failure> staged = co_await staging;
    if (!self || !staged) co_return;
    auto loading = bridge_->recordingPeaks(*staged, kRecordingBuckets);
    const Result<RecordingPeaks> loaded = co_await loading;
    if (!self || !loaded) co_return;
    update(id, [&](TransitionRepairItem& it) {
        it.recordingPeaks = WaveformPeaks{loaded->peaks};
        it.recordingDuration = loaded->durationSeconds;
    });
}

// Runs partly off the GUI thread and may run twice at once for one item. Whichever run finishes
// first registers its copy in `staged_`; a later one deletes its own file and returns the
// registered path. So there is at most one registered copy per item, and the flows share it.
QCoro::Task<Result<QString, Failure>> RepairSession::stage(QUuid id) {
    using Staged = Result<QString, Failure>;
    const Failure removed{u"The repair was removed."_qs};
    QPointer<RepairSession> self(this);
    const auto it = item(id);
    if (!it) co_return removed;
    const QString existing = staged_.value(id);
    // An entry alone is not enough: if the file has vanished from disk, a new copy is made and
    // replaces the entry.
    if (!existing.isEmpty() && QFileInfo::exists(existing)) co_return existing;
    // Taken out here because the worker lambda captures only this string by value; it must not
    // touch the session or its list from another thread.
    const QString source = it->file;
    auto copying = runOffThread([source]() -> Staged {
        const auto folder = ensureProcessWorkingDir();
        if (!folder) return folder.error();
        const QString destination =
            QDir(*folder).filePath(workingCopyName(QFileInfo(source).fileName()));
        if (const auto copied = copyToNewFile(source, destination); !copied) return copied.error();
        return destination;
    });
    Staged staged = co_await copying;
    // The destructor has already run and could not know of this file, so it is deleted here. No
    // member may be touched on this path.
    if (!self) {
        if (staged) QFile::remove(*staged);
        co_return removed;
    }
    if (!staged) co_return staged;
    // The item may have left the list, or a second load made its own copy, meanwhile.
    const QString other = staged_.value(id);
    if (!item(id) || (!other.isEmpty() && QFileInfo::exists(other))) {
        QFile::remove(*staged);
        if (!item(id)) co_return removed;
        co_return other;
    }
    // From here on the map owns the file: `dropOrphanCopies` or the destructor removes it.
    staged_.insert(id, *staged);
    co_return staged;
}

// `erase` returns the next entry, so the loop advances by hand and only past the copies that stay.
void RepairSession::dropOrphanCopies() {
    for (auto it = staged_.begin(); it != staged_.end();) {
        if (item(it.key())) {
            ++it;
            continue;
        }
        QFile::remove(it.value());
        it = staged_.erase(it);
    }
}

void RepairSession::discard(int64_t repairID) {
    // Negative ids stand for no stored repair, the same way `measureBeats` passes -1 for the mix,
    // and never reach the engine.
    if (repairID < 0) return;
    bridge_->discardRepair(repairID);
}

// --- Matching ---

Outcome<> RepairSession::matchAdmission(const QUuid& id) const {
    const auto it = item(id);
    if (!it) return Outcome<>::refused(Refusal::badArgument, u"No such repair."_qs);
    const BusyGate& gate = gate_;
    const bool applying = gate.state().kind() == AudioBusyState::Kind::applying;
    // Of the gate's own states only `applying` refuses; other kinds of work do not hold up a
    // match. An item already matching is refused too, so one item never has two matches started
    // side by side.
    if (!host_.document.audio() || applying || gate.isLockedByAgent() ||
        audition_.transitionApplying() || splicing_ || it->state == State::matching)
        return Outcome<>::refused(Refusal::busy, BusyGate::kBusyMessage);
    return Outcome<>::done();
}

Outcome<> RepairSession::matchRepair(const QUuid& id) {
    if (Outcome<> admitted = matchAdmission(id); !admitted) {
        // An unknown id is only returned to the caller; a toast is for an item the user can see.
        if (item(id))
            host_.notices.notify(Notice::toast(admitted.text(), false, kRefusalToastSeconds));
        return admitted;
    }
    const TransitionRepairItem before = *item(id);
    // Must precede the update below, which clears the match and with it the id the engine needs to
    // let go of the old repair.
    if (before.match) discard(before.match->repairID);
    audition_.stopTransitionPreview();
    // The new id also disowns a beat measurement still running for the previous match, which
    // compares ids before it writes.
    const QUuid request = QUuid::createUuid();
    // Set before the flow is launched, so a second call already finds the item matching and is
    // refused.
    update(id, [&](TransitionRepairItem& it) {
        it.requestID = request;
        it.match.reset();
        it.beats.reset();
        it.reviewed = false;
        it.state = State::matching;
        it.failure.clear();
    });
    audition_.setTransitionHighlight(std::nullopt);
    // The revision is fixed at launch. The flow compares it with the document's when the engine
    // answers, to tell whether the mix changed meanwhile.
    host_.flows.launch(matchTask(id, request, host_.document.waveformRevision()));
    return Outcome<>::done();
}

// Stages the recording, lets the engine match it, then publishes the result and measures the
// tempos. After each wait it checks first that the session still exists, then that the item still
// carries this request. A result that is not used has its engine copy discarded, since no item
// would hold its id.
QCoro::Task<> RepairSession::matchTask(QUuid id, QUuid request, int64_t revision) {
    QPointer<RepairSession> self(this);
    const auto current = [&] {
        const auto it = item(id);
        return it && it->requestID == request;
    };
    const auto fail = [&](const QString& text) {
        update(id, [&](TransitionRepairItem& it) {
            it.state = State::failed;
            it.failure = text;
        });
    };
    auto staging = stage(id);
    const Result<QString, Failure> staged = co_await staging;
    if (!self) co_return;
    if (!staged) {
        if (current()) fail(staged.error().text);
        co_return;
    }
    // The options as they stand now: a change made while the copy was being made counts.
    const auto it = item(id);
    if (!it) co_return;
    MatchOptions options;
    options.flexible = it->flexibleMatch;
    options.startHint = it->startHint;
    options.endHint = it->endHint;
    options.radius = it->searchRadius;
    options.startClipHint = it->startClipHint;
    options.endClipHint = it->endClipHint;
    options.clipRadius = it->clipSearchRadius;
    auto matching = bridge_->matchTransition(*staged, it->matchTempo, it->matchPitch, options);
    const Result<TransitionMatch> matched = co_await matching;
    if (!self) co_return;
    if (!matched) {
        // A failure of an outdated request is dropped, so it cannot overwrite the state a newer
        // one has set.
        if (current()) fail(QString::fromStdString(matched.error().message));
        co_return;
    }
    const TransitionMatch match = matched.value();
    if (!current()) {
        discard(match.repairID);
        co_return;
    }
    // The match's positions count in the mix as it was at launch and would point at the wrong
    // audio now. Checked after `current()`, so the failure lands on the item that asked.
    if (host_.document.waveformRevision() != revision || !host_.document.audio()) {
        discard(match.repairID);
        fail(kMixChanged);
        co_return;
    }
    bool expanded = false;
    update(id, [&](TransitionRepairItem& item) {
        item.match = match;
        item.revision = revision;
        // A join verified to the sample is cut without a fade; otherwise a 0.05 s crossfade is
        // preset, which the user can change.
        item.fade = match.timingVerified ? 0.0 : 0.05;
        item.state = State::ready;
        // Read now, not at launch, so a row the user closed during matching does not move the
        // view.
        expanded = item.expanded;
    });
    if (expanded) zoomToRepair(id, ZoomTarget::whole);
    // The item is already published as ready, so it can be used while the tempos are still being
    // read.
    auto measuring = measureBeats(id, match, revision);
    co_await measuring;
}

// Measures four grids one after another: mix then recording at the start join, mix then recording
// at the end join. The order matters, because each recording grid takes the mix tempo just found
// as its hint. A grid that fails only leaves its reading at 0; the match itself stays ready.
QCoro::Task<> RepairSession::measureBeats(QUuid id, TransitionMatch match, int64_t revision) {
    QPointer<RepairSession> self(this);
    if (!host_.document.audio()) co_return;
    const auto it = item(id);
    if (!it) co_return;
    // Kept to compare at the end: a new match started meanwhile has another id, and these readings
    // would not belong to it.
    const QUuid request = it->requestID;
    const int64_t rate = host_.document.audio()->sampleRate;
    const auto range = [&](const SecondsWindow& w) {
        // Clamped at the start only: a window of 4 to 12 s becomes -6 to 22 s, so at 48000 Hz it
        // runs from frame 0 to 1056000.
        return std::pair{std::max<int64_t>(0, nearestFrame(w.lower - kBeatGridMarginSeconds, rate)),
                         nearestFrame(w.upper + kBeatGridMarginSeconds, rate)};
    };
    const auto grid = [&](const SecondsWindow& w, double hint,
                          int64_t repairID) -> QCoro::Task<std::optional<BeatGrid>> {
        // Rounding an infinite or NaN bound to an integer gives no defined frame, so such a window
        // is skipped before `range` sees it.
        if (!std::isfinite(w.lower) || !std::isfinite(w.upper)) co_return std::nullopt;
        const auto [from, to] = range(w);
        auto asking = bridge_->beatGrid(from, to, hint, -1, repairID, rate, revision);
        const Result<BeatGrid> answer = co_await asking;
        if (!answer) co_return std::nullopt;
        co_return answer.value();
    };
    // Reports 0 for a missing or invalid grid, which `tempoReadings` words as no clear beat: 128
    // and 0 read "mix 128.00" with nothing found in the recording.
    const auto bpm = [](const std::optional<BeatGrid>& g) { return g && g->valid ? g->bpm : 0.0; };
    const double startHint = analysis_.bpmAtFrame(
        static_cast<int64_t>(std::trunc(match.mixStart * static_cast<double>(rate))));
    auto a = grid(match.startMixWindow, startHint, -1);
    const auto mixStart = co_await a;
    if (!self) co_return;
    // The match's repair id asks for the grid of the engine's recording; the two mix grids pass -1
    // instead. Without a mix grid the hint is 0.
    auto b = grid(match.startClipWindow, mixStart ? mixStart->bpm : 0.0, match.repairID);
    const auto clipStart = co_await b;
    if (!self) co_return;
    const double endHint = analysis_.bpmAtFrame(
        static_cast<int64_t>(std::trunc(match.mixEnd * static_cast<double>(rate))));
    auto c = grid(match.endMixWindow, endHint, -1);
    const auto mixEnd = co_await c;
    if (!self) co_return;
    auto d = grid(match.endClipWindow, mixEnd ? mixEnd->bpm : 0.0, match.repairID);
    const auto clipEnd = co_await d;
    if (!self) co_return;
    const auto now = item(id);
    if (!now || now->requestID != request) co_return;
    // The start join's recording grid is kept whole beside the four tempos, but only when valid.
    TransitionBeats beats{bpm(mixStart), bpm(clipStart), bpm(mixEnd), bpm(clipEnd),
                          clipStart && clipStart->valid ? clipStart : std::nullopt};
    update(id, [&](TransitionRepairItem& item) { item.beats = beats; });
}

// --- Editing ---

void RepairSession::setFade(const QUuid& id, double seconds) {
    // An unchanged value returns early, so committing the field as it stands neither stops an
    // audition nor undoes the user's check.
    if (const auto it = item(id); !it || it->fade == seconds) return;
    audition_.stopTransitionPreview();
    update(id, [&](TransitionRepairItem& it) {
        it.fade = seconds;
        it.reviewed = false;
    });
}

void RepairSession::setMatchLevel(const QUuid& id, bool on) {
    if (const auto it = item(id); !it || it->matchLevel == on) return;
    audition_.stopTransitionPreview();
    update(id, [&](TransitionRepairItem& it) {
        it.matchLevel = on;
        it.reviewed = false;
    });
}

void RepairSession::setMatchTempo(const QUuid& id, bool on) {
    if (const auto it = item(id); !it || it->matchTempo == on) return;
    update(id, [&](TransitionRepairItem& it) { it.matchTempo = on; });
    const auto it = item(id);
    // An item queued, failed or still matching has no match, so only the option is stored. A match
    // whose copy is still being staged picks it up, because `matchTask` reads the options after
    // that.
    if (it && (it->match || it->state == State::stale)) matchRepair(id);
}

void RepairSession::setMatchPitch(const QUuid& id, bool on) {
    if (const auto it = item(id); !it || it->matchPitch == on) return;
    update(id, [&](TransitionRepairItem& it) { it.matchPitch = on; });
    const auto it = item(id);
    if (it && (it->match || it->state == State::stale)) matchRepair(id);
}

void RepairSession::setReviewed(const QUuid& id, bool reviewed) {
    update(id, [&](TransitionRepairItem& it) { it.reviewed = reviewed; });
}

void RepairSession::setSplicePoint(const QUuid& id, bool ending, bool recordingSide,
                                   double seconds) {
    // A splice field committed as it shows (milliseconds) keeps the sample-verified join.
    const auto now = item(id);
    if (!now) return;
    if (now->match) {
        const TransitionMatch& m = *now->match;
        const double current =
            recordingSide ? (ending ? m.clipEnd : m.clipStart) : (ending ? m.mixEnd : m.mixStart);
        // Half the displayed step is the limit. A join at 83.4604 s shows as 83.460; committing
        // that differs by 0.0004 and changes nothing, while 83.461 differs by 0.0006 and becomes a
        // typed point.
        if (std::abs(current - seconds) < kSplicePointStepSeconds / 2.0) return;
    }
    update(id, [&](TransitionRepairItem& it) {
        if (it.match) {
            // Points into the working copy's match, chosen by side and join; the flag below is
            // cleared because a typed position has no sample check behind it.
            double& field = recordingSide ? (ending ? it.match->clipEnd : it.match->clipStart)
                                          : (ending ? it.match->mixEnd : it.match->mixStart);
            field = seconds;
            it.match->timingVerified = false;
        }
        it.reviewed = false;
    });
    audition_.stopTransitionPreview();
}

// --- Removing ---

void RepairSession::removeRepair(const QUuid& id) {
    // Only an audition of this very item stops; one of another row plays on.
    if (audition_.transitionPreviewItemID() == id) audition_.stopTransitionPreview();
    const auto it = item(id);
    if (!it) return;
    // Needs the match's id, so it comes before the item goes. A match still running needs nothing
    // here: its flow finds the item missing and discards the result itself.
    if (it->match) discard(it->match->repairID);
    QList<TransitionRepairItem> items = repairs_;
    items.removeIf([&](const TransitionRepairItem& other) { return other.id == id; });
    // Publishing the shorter list also deletes the item's private copy, through
    // `dropOrphanCopies`.
    setRepairs(std::move(items));
    // Asked after the removal, so the item just removed cannot count; the highlight stays while
    // another open, ready row remains.
    if (!expandedReadyRepair()) audition_.setTransitionHighlight(std::nullopt);
}

} // namespace morrowdale
