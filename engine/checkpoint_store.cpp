#include "checkpoint_store.h"

namespace quillbarrow::checkpoint {

int64_t Store::checkpoint(const AudioGraph& audio) {
    // Copy outside the lock: the copy of a long mix takes a while and the audio cannot change
    // meanwhile (the caller holds the host lock exclusively).
    Snapshot snap{audio.channels, audio.sampleRate};
    std::lock_guard lock(mutex_);
    const int64_t id = nextID_++;
    snapshots_.insert_or_assign(id, std::move(snap));
    while (snapshots_.size() > kMaxSnapshots) snapshots_.erase(snapshots_.begin());
    return id;
}

bool Store::restore(AudioGraph& audio, int64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return false;
    ++audio.revision;
    const PlanarChannels& src = it->second.channels;
    // Reuse the model's arrays where the shapes allow it: an hour of audio is 1.27 GB.
    audio.channels.resize(src.size());
    for (size_t c = 0; c < src.size(); ++c) audio.channels[c].assign(src[c].begin(), src[c].end());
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
