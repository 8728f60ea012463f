#include "core/audio_changes.h"

#include "base/frame_range.h"
#include "bridge/qb_pcm_block.h"
#include "core/audio_refresh.h"
#include "core/operation_support.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"
#include "playback/prepared_playback.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace morrowdale {

namespace {
// The player takes the engine's frames this far either side of an edit (besides the fade), so
// whatever the engine's join did to its neighbourhood is copied too.
constexpr double kMirrorMarginSeconds = 1.0;
} // namespace

AudioChanges::AudioChanges(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

void AudioChanges::follow(Follower follower) {
    followers_.push_back(std::move(follower));
}

void AudioChanges::followNow(std::function<void(const AudioChange&)> follower) {
    // Never suspends, so the wrapper's captures are read only while it is being called.
    follow([follower = std::move(follower)](const AudioChange& change) -> QCoro::Task<> {
        follower(change);
        co_return;
    });
}

QCoro::Task<> AudioChanges::announce(AudioChange change) {
    QPointer<AudioChanges> self(this);
    if (change.recorded) parts_.history.recordWaveformEdit(*change.recorded);
    AudioDocument& document = parts_.document;
    document.setWaveformRevision(document.waveformRevision() + 1);
    change.revision = document.waveformRevision();
    // Followers are only ever added at start-up, so the list does not move while one runs.
    for (const Follower& follower : followers_) {
        auto following = follower(change);
        co_await following;
        if (!self) co_return;
    }
}

QCoro::Task<> AudioChanges::commitSpanEdit(WaveformEditCheckpoint entry, AudioChange::Span span,
                                           int64_t fade) {
    QPointer<AudioChanges> self(this);
    std::shared_ptr<HostBridge> bridge = parts_.bridge;
    const int64_t before = parts_.view.viewport().totalFrames;
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;
    // A removal shows at once; the engine's peaks of the whole mix follow.
    if (span.delta < 0 && span.upper - span.lower == -span.delta)
        parts_.history.removeWaveformBins(span.lower, span.upper);
    parts_.view.holdToLength(total);
    auto announcing = announce({.span = span, .recorded = std::move(entry), .restore = {}});
    co_await announcing;
    if (!self) co_return;
    parts_.flows.launch(parts_.refresh.refreshWaveform());
    // The player takes the changed frames alone; loading the whole mix again costs seconds on an
    // hour of audio.
    auto mirroring = mirrorEdit(span, fade, before);
    const bool mirrored = co_await mirroring;
    if (!self || mirrored) co_return;
    auto reloading = parts_.refresh.reloadPlayback();
    co_await reloading;
}

QCoro::Task<bool> AudioChanges::mirrorEdit(AudioChange::Span span, int64_t fade,
                                           int64_t framesBefore) {
    QPointer<AudioChanges> self(this);
    PlaybackEngine& playback = parts_.playback;
    const auto& audio = parts_.document.audio();
    const int64_t sr = audio ? audio->sampleRate : 0;
    const int64_t framesAfter = parts_.view.viewport().totalFrames;
    const PreparedPlayback* player = playback.masterBuffer();
    if (!player || sr <= 0 || playback.totalFrames() != framesBefore ||
        framesAfter != framesBefore + span.delta)
        co_return false;
    const int64_t margin = fade + framesAt(kMirrorMarginSeconds, sr);
    // Old frames [a, b) become the engine's frames [a, b + delta).
    const int64_t a = std::clamp<int64_t>(span.lower - margin, 0, framesBefore);
    const int64_t b = std::clamp<int64_t>(span.upper + margin, a, framesBefore);
    const int64_t end = b + span.delta;
    if (end < a || end > framesAfter) co_return false;
    std::vector<const float*> samples;
    ByteBlock block;
    if (end > a) {
        std::shared_ptr<HostBridge> bridge = parts_.bridge;
        auto copying = bridge->copyFrames(a, end);
        auto copied = co_await copying;
        if (!self || !copied || !*copied) co_return false;
        block = std::move(copied).value();
        auto channels = qbClipboardChannels(*block, static_cast<uint64_t>(end - a),
                                            static_cast<uint32_t>(player->channelCount()));
        if (!channels) co_return false;
        samples = std::move(*channels);
    }
    // The player may have been loaded anew while the frames were copied.
    if (playback.masterBuffer() != player || playback.totalFrames() != framesBefore)
        co_return false;
    co_return playback.replaceFrames(a, b, samples.data(), end - a);
}

QCoro::Task<> AudioChanges::followEngine() {
    const RunningFlow running(parts_.flows);
    QPointer<AudioChanges> self(this);
    std::shared_ptr<HostBridge> bridge = parts_.bridge;
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;
    parts_.view.holdToLength(total);
    auto announcing = announce({});
    co_await announcing;
    if (!self) co_return;
    auto refreshing = parts_.refresh.refreshWaveform();
    co_await refreshing;
    if (!self) co_return;
    auto reloading = parts_.refresh.reloadPlayback();
    co_await reloading;
}

QCoro::Task<> AudioChanges::followEngineAfter(QCoro::Task<> work) {
    QPointer<AudioChanges> self(this);
    co_await work;
    if (!self) co_return;
    auto following = followEngine();
    co_await following;
}

void AudioChanges::dropEvictedEdits(int64_t newestCheckpointID) {
    parts_.history.dropEvictedEdits(newestCheckpointID);
}

void AudioChanges::noteReleasedCheckpoint(int64_t checkpointID) {
    parts_.history.noteReleasedCheckpoint(checkpointID);
}

bool AudioChanges::isLiveCheckpoint(int64_t checkpointID) const {
    const auto names = [checkpointID](const WaveformEditCheckpoint& entry) {
        return entry.checkpointID == checkpointID;
    };
    const WaveEdits& history = parts_.history;
    return std::ranges::any_of(history.waveformUndoStack(), names) ||
           std::ranges::any_of(history.waveformRedoStack(), names);
}

} // namespace morrowdale
