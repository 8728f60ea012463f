// Adding recordings, their private copies, matching them against the mix, the tempo readings of
// a match, editing an item's options and hints, and removing items.
#include "repair/repair_session.h"

#include "agent/agent_state_publisher.h"
#include "base/off_thread.h"
#include "base/working_copies.h"
#include "core/app_environment.h"
#include "core/operation_support.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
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

using Refusal = Outcome<>::Refusal;

int64_t nearestFrame(double seconds, int64_t rate) {
    return static_cast<int64_t>(std::llround(seconds * static_cast<double>(rate)));
}

} // namespace

RepairSession::RepairSession(AppEnvironment& env, std::shared_ptr<HostBridge> bridge,
                             QObject* parent)
    : QObject(parent), env_(env), bridge_(std::move(bridge)),
      lastRevision_(env.waveformRevision()) {
    // New audio hands over the engine copies of the old list's matches.
    connect(&env_, &AppEnvironment::repairDiscardRequested, this,
            [this](int64_t repairID) { discard(repairID); });
    connect(&env_, &AppEnvironment::repairsChanged, this, [this] { dropOrphanCopies(); });
    // A clip the application hands on (a drop, the studio's rendering) becomes a repair.
    connect(&env_, &AppEnvironment::transitionRepairRecordingReady, this,
            [this](const QString& path) { addRecording(path); });
    // One audition at a time: none outlives a change of the mix or plays with the mix.
    connect(&env_, &AppEnvironment::waveformRevisionChanged, this, [this] {
        if (env_.waveformRevision() == lastRevision_) return;
        lastRevision_ = env_.waveformRevision();
        env_.stopTransitionPreview();
    });
    connect(&env_.playback(), &PlaybackEngine::isPlayingChanged, this, [this](bool playing) {
        if (playing) env_.stopTransitionPreview();
    });
}

RepairSession::~RepairSession() {
    for (const QString& copy : std::as_const(staged_)) QFile::remove(copy);
}

std::optional<TransitionRepairItem> RepairSession::item(const QUuid& id) const {
    for (const TransitionRepairItem& it : env_.repairs())
        if (it.id == id) return it;
    return std::nullopt;
}

QList<TransitionRepairItem> RepairSession::readyRepairs() const {
    QList<TransitionRepairItem> ready;
    for (const TransitionRepairItem& it : env_.repairs())
        if (it.isReadyToApply()) ready.append(it);
    return ready;
}

std::optional<TransitionRepairItem> RepairSession::expandedReadyRepair() const {
    for (const TransitionRepairItem& it : env_.repairs())
        if (it.expanded && it.isReadyToApply()) return it;
    return std::nullopt;
}

bool RepairSession::update(const QUuid& id,
                           const std::function<void(TransitionRepairItem&)>& change) {
    QList<TransitionRepairItem> items = env_.repairs();
    for (TransitionRepairItem& it : items) {
        if (it.id != id) continue;
        change(it);
        env_.setRepairs(std::move(items));
        return true;
    }
    return false;
}

// --- Adding ---

Outcome<QUuid> RepairSession::addRecording(const QString& path) {
    const bool opening =
        std::holds_alternative<agent_state::LoadingAudio>(env_.publisher().state());
    if (opening || !env_.audio()) {
        const QString text = opening ? kMixOpening : kNoMix;
        env_.showToast(text, false, kRefusalToastSeconds);
        return Outcome<QUuid>::refused(
            opening ? Outcome<QUuid>::Refusal::busy : Outcome<QUuid>::Refusal::noAudio, text);
    }
    TransitionRepairItem added(path);
    QList<TransitionRepairItem> items = env_.repairs();
    for (TransitionRepairItem& it : items) it.expanded = false;
    items.append(added);
    env_.setRepairs(std::move(items));
    loadRecordingPeaks(added.id);
    matchRepair(added.id);
    return added.id;
}

void RepairSession::loadRecordingPeaks(const QUuid& id) {
    const auto it = item(id);
    if (!it || it->recordingPeaks) return;
    static_cast<MixCheckHost&>(env_).launch(loadPeaksTask(id));
}

QCoro::Task<> RepairSession::loadPeaksTask(QUuid id) {
    QPointer<RepairSession> self(this);
    auto staging = stage(id);
    const Staged staged = co_await staging;
    if (!self || staged.path.isEmpty()) co_return;
    auto loading = bridge_->recordingPeaks(staged.path, kRecordingBuckets);
    const Result<RecordingPeaks> loaded = co_await loading;
    if (!self || !loaded) co_return;
    update(id, [&](TransitionRepairItem& it) {
        it.recordingPeaks = WaveformPeaks{loaded->peaks};
        it.recordingDuration = loaded->durationSeconds;
    });
}

QCoro::Task<RepairSession::Staged> RepairSession::stage(QUuid id) {
    QPointer<RepairSession> self(this);
    const auto it = item(id);
    if (!it) co_return Staged{QString(), u"The repair was removed."_qs};
    const QString existing = staged_.value(id);
    if (!existing.isEmpty() && QFileInfo::exists(existing)) co_return Staged{existing, QString()};
    const QString source = it->file;
    auto copying = runOffThread([source]() -> Staged {
        QString error;
        const auto folder = ensureProcessWorkingDir(&error);
        if (!folder) return {QString(), error};
        const QString destination =
            QDir(*folder).filePath(workingCopyName(QFileInfo(source).fileName()));
        error = copyToNewFile(source, destination);
        if (!error.isEmpty()) return {QString(), error};
        return {destination, QString()};
    });
    Staged staged = co_await copying;
    if (!self) {
        if (!staged.path.isEmpty()) QFile::remove(staged.path);
        co_return Staged{QString(), u"The repair was removed."_qs};
    }
    if (staged.path.isEmpty()) co_return staged;
    // The item may have left the list, or a second load made its own copy, meanwhile.
    const QString other = staged_.value(id);
    if (!item(id) || (!other.isEmpty() && QFileInfo::exists(other))) {
        QFile::remove(staged.path);
        if (!item(id)) co_return Staged{QString(), u"The repair was removed."_qs};
        co_return Staged{other, QString()};
    }
    staged_.insert(id, staged.path);
    co_return staged;
}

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
    if (repairID < 0) return;
    bridge_->discardRepair(repairID);
}

// --- Matching ---

std::optional<QString> RepairSession::matchRefusal(const QUuid& id) const {
    const auto it = item(id);
    if (!it) return u"No such repair."_qs;
    const BusyGate& gate = env_.busyGate();
    const bool applying = gate.state().kind() == AudioBusyState::Kind::applying;
    if (!env_.audio() || applying || gate.isLockedByAgent() || env_.transitionApplying() ||
        splicing_ || it->state == State::matching)
        return BusyGate::kBusyMessage;
    return std::nullopt;
}

Outcome<> RepairSession::matchRepair(const QUuid& id) {
    if (const auto refusal = matchRefusal(id)) {
        if (item(id)) env_.showToast(*refusal, false, kRefusalToastSeconds);
        return Outcome<>::refused(item(id) ? Refusal::busy : Refusal::badArgument, *refusal);
    }
    const TransitionRepairItem before = *item(id);
    if (before.match) discard(before.match->repairID);
    env_.stopTransitionPreview();
    const QUuid request = QUuid::createUuid();
    update(id, [&](TransitionRepairItem& it) {
        it.requestID = request;
        it.match.reset();
        it.beats.reset();
        it.reviewed = false;
        it.state = State::matching;
        it.failure.clear();
    });
    env_.setTransitionHighlight(std::nullopt);
    static_cast<MixCheckHost&>(env_).launch(matchTask(id, request, env_.waveformRevision()));
    return Outcome<>::done();
}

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
    const Staged staged = co_await staging;
    if (!self) co_return;
    if (staged.path.isEmpty()) {
        if (current()) fail(staged.error);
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
    auto matching = bridge_->matchTransition(staged.path, it->matchTempo, it->matchPitch, options);
    const Result<TransitionMatch> matched = co_await matching;
    if (!self) co_return;
    if (!matched) {
        if (current()) fail(QString::fromStdString(matched.error().message));
        co_return;
    }
    const TransitionMatch match = matched.value();
    if (!current()) {
        discard(match.repairID);
        co_return;
    }
    if (env_.waveformRevision() != revision || !env_.audio()) {
        discard(match.repairID);
        fail(kMixChanged);
        co_return;
    }
    bool expanded = false;
    update(id, [&](TransitionRepairItem& item) {
        item.match = match;
        item.revision = revision;
        item.fade = match.timingVerified ? 0.0 : 0.05;
        item.state = State::ready;
        expanded = item.expanded;
    });
    if (expanded) zoomToRepair(id, ZoomTarget::whole);
    auto measuring = measureBeats(id, match, revision);
    co_await measuring;
}

QCoro::Task<> RepairSession::measureBeats(QUuid id, TransitionMatch match, int64_t revision) {
    QPointer<RepairSession> self(this);
    if (!env_.audio()) co_return;
    const auto it = item(id);
    if (!it) co_return;
    const QUuid request = it->requestID;
    const int64_t rate = env_.audio()->sampleRate;
    const auto range = [&](const SecondsWindow& w) {
        return std::pair{std::max<int64_t>(0, nearestFrame(w.lower - kBeatGridMarginSeconds, rate)),
                         nearestFrame(w.upper + kBeatGridMarginSeconds, rate)};
    };
    const auto grid = [&](const SecondsWindow& w, double hint,
                          int64_t repairID) -> QCoro::Task<std::optional<BeatGrid>> {
        if (!std::isfinite(w.lower) || !std::isfinite(w.upper)) co_return std::nullopt;
        const auto [from, to] = range(w);
        auto asking = bridge_->beatGrid(from, to, hint, -1, repairID, rate, revision);
        const Result<BeatGrid> answer = co_await asking;
        if (!answer) co_return std::nullopt;
        co_return answer.value();
    };
    const auto bpm = [](const std::optional<BeatGrid>& g) { return g && g->valid ? g->bpm : 0.0; };
    const double startHint = env_.analysis().bpmAtFrame(
        static_cast<int64_t>(std::trunc(match.mixStart * static_cast<double>(rate))));
    auto a = grid(match.startMixWindow, startHint, -1);
    const auto mixStart = co_await a;
    if (!self) co_return;
    auto b = grid(match.startClipWindow, mixStart ? mixStart->bpm : 0.0, match.repairID);
    const auto clipStart = co_await b;
    if (!self) co_return;
    const double endHint = env_.analysis().bpmAtFrame(
        static_cast<int64_t>(std::trunc(match.mixEnd * static_cast<double>(rate))));
    auto c = grid(match.endMixWindow, endHint, -1);
    const auto mixEnd = co_await c;
    if (!self) co_return;
    auto d = grid(match.endClipWindow, mixEnd ? mixEnd->bpm : 0.0, match.repairID);
    const auto clipEnd = co_await d;
    if (!self) co_return;
    const auto now = item(id);
    if (!now || now->requestID != request) co_return;
    TransitionBeats beats{bpm(mixStart), bpm(clipStart), bpm(mixEnd), bpm(clipEnd),
                          clipStart && clipStart->valid ? clipStart : std::nullopt};
    update(id, [&](TransitionRepairItem& item) { item.beats = beats; });
}

// --- Editing ---

void RepairSession::setFade(const QUuid& id, double seconds) {
    env_.stopTransitionPreview();
    update(id, [&](TransitionRepairItem& it) {
        it.fade = seconds;
        it.reviewed = false;
    });
}

void RepairSession::setMatchLevel(const QUuid& id, bool on) {
    env_.stopTransitionPreview();
    update(id, [&](TransitionRepairItem& it) {
        it.matchLevel = on;
        it.reviewed = false;
    });
}

void RepairSession::setMatchTempo(const QUuid& id, bool on) {
    update(id, [&](TransitionRepairItem& it) { it.matchTempo = on; });
    const auto it = item(id);
    if (it && (it->match || it->state == State::stale)) matchRepair(id);
}

void RepairSession::setMatchPitch(const QUuid& id, bool on) {
    update(id, [&](TransitionRepairItem& it) { it.matchPitch = on; });
    const auto it = item(id);
    if (it && (it->match || it->state == State::stale)) matchRepair(id);
}

void RepairSession::setHints(const QUuid& id,
                             const std::function<void(TransitionRepairItem&)>& change) {
    update(id, [&](TransitionRepairItem& it) {
        change(it);
        if (it.state == State::matching || it.state == State::applied) return;
        it.reviewed = false;
        if (it.match) it.state = State::stale;
    });
}

void RepairSession::setReviewed(const QUuid& id, bool reviewed) {
    update(id, [&](TransitionRepairItem& it) { it.reviewed = reviewed; });
}

void RepairSession::setSplicePoint(const QUuid& id, bool ending, bool recordingSide,
                                   double seconds) {
    update(id, [&](TransitionRepairItem& it) {
        if (it.match) {
            double& field = recordingSide ? (ending ? it.match->clipEnd : it.match->clipStart)
                                          : (ending ? it.match->mixEnd : it.match->mixStart);
            field = seconds;
            it.match->timingVerified = false;
        }
        it.reviewed = false;
    });
    env_.stopTransitionPreview();
}

// --- Removing ---

void RepairSession::removeRepair(const QUuid& id) {
    if (env_.transitionPreviewItemID() == id) env_.stopTransitionPreview();
    const auto it = item(id);
    if (!it) return;
    if (it->match) discard(it->match->repairID);
    QList<TransitionRepairItem> items = env_.repairs();
    items.removeIf([&](const TransitionRepairItem& other) { return other.id == id; });
    env_.setRepairs(std::move(items));
    if (!expandedReadyRepair()) env_.setTransitionHighlight(std::nullopt);
}

} // namespace morrowdale
