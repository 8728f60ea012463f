#include "model/checkpoint_store.h"

#include "model/channel_copy.h"

namespace quillbarrow::checkpoint {

int64_t Store::checkpoint(const AudioGraph& audio) {
    Snapshot snap;
    int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        // The oldest snapshot would be dropped once the new one is in: drop it first and copy
        // into its arrays, whose memory is already mapped.
        while (snapshots_.size() >= kMaxSnapshots) {
            snap = std::move(snapshots_.begin()->second);
            snapshots_.erase(snapshots_.begin());
        }
    }
    // Copy outside the lock: the copy of a long mix takes a while and the audio cannot change
    // meanwhile (the caller holds the host lock exclusively).
    copyChannels(audio.channels, snap.channels);
    snap.sampleRate = audio.sampleRate;
    std::lock_guard lock(mutex_);
    snapshots_.insert_or_assign(id, std::move(snap));
    return id;
}

bool Store::restore(AudioGraph& audio, int64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return false;
    ++audio.revision;
    // Reuses the model's arrays where they are large enough: an hour of audio is 1.27 GB.
    copyChannels(it->second.channels, audio.channels);
    audio.sampleRate = it->second.sampleRate;
    return true;
}

bool Store::has(int64_t id) const {
    std::lock_guard lock(mutex_);
    return snapshots_.count(id) != 0;
}

void Store::drop(int64_t id) {
    std::lock_guard lock(mutex_);
    snapshots_.erase(id);
}

void Store::clear() {
    std::lock_guard lock(mutex_);
    snapshots_.clear();
    nextID_ = 1;
}

std::vector<int64_t> Store::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> out;
    out.reserve(snapshots_.size());
    for (const auto& [id, snap] : snapshots_) out.push_back(id);
    return out;
}

} // namespace quillbarrow::checkpoint
