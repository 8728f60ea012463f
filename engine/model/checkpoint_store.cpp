#include "model/checkpoint_store.h"

#include "model/channel_copy.h"

#include <algorithm>
#include <unistd.h>

namespace quillbarrow::checkpoint {

namespace {

constexpr uint64_t kBudgetCeiling = uint64_t{1} << 30;

uint64_t sampleBytes(const PlanarChannels& channels) {
    uint64_t total = 0;
    for (const auto& ch : channels) total += ch.size() * sizeof(float);
    return total;
}

} // namespace

uint64_t Store::defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kBudgetCeiling;
    return std::min(kBudgetCeiling,
                    static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 8);
}

Store::Store(uint64_t memoryBudget) : memoryBudget_(memoryBudget) {}

void Store::spill(Snapshot& snap) {
    auto file = SpillFile::write(snap.channels);
    if (!file) return;
    snap.file = std::move(file);
    PlanarChannels().swap(snap.channels);
    bytesInMemory_ -= snap.bytes;
}

int64_t Store::checkpoint(const AudioGraph& audio) {
    std::lock_guard lock(mutex_);
    const int64_t id = nextID_++;
    Snapshot snap;
    snap.sampleRate = audio.sampleRate;
    snap.bytes = sampleBytes(audio.channels);

    // The oldest snapshot would be dropped once the new one is in: drop it first, and keep its
    // arrays for the new copy when they are in memory (their pages are already mapped).
    PlanarChannels reusable;
    while (snapshots_.size() >= kMaxSnapshots) {
        Snapshot& oldest = snapshots_.begin()->second;
        if (oldest.inMemory()) {
            bytesInMemory_ -= oldest.bytes;
            reusable = std::move(oldest.channels);
        }
        snapshots_.erase(snapshots_.begin());
    }

    if (snap.bytes <= memoryBudget_) {
        // Make room by writing out the oldest snapshots still in memory.
        for (auto& [older, kept] : snapshots_) {
            if (bytesInMemory_ + snap.bytes <= memoryBudget_) break;
            if (kept.inMemory()) spill(kept);
        }
    }
    if (bytesInMemory_ + snap.bytes > memoryBudget_) snap.file = SpillFile::write(audio.channels);
    if (!snap.file) {
        snap.channels = std::move(reusable);
        copyChannels(audio.channels, snap.channels);
        bytesInMemory_ += snap.bytes;
    }
    snapshots_.insert_or_assign(id, std::move(snap));
    return id;
}

bool Store::restore(AudioGraph& audio, int64_t id, std::string* error) const {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return false;
    const Snapshot& snap = it->second;
    if (snap.inMemory()) {
        // Reuses the model's arrays where they are large enough: an hour of audio is 1.27 GB.
        copyChannels(snap.channels, audio.channels);
    } else if (!snap.file->read(audio.channels, error)) {
        return false;
    }
    ++audio.revision;
    audio.sampleRate = snap.sampleRate;
    return true;
}

bool Store::has(int64_t id) const {
    std::lock_guard lock(mutex_);
    return snapshots_.count(id) != 0;
}

void Store::drop(int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return;
    if (it->second.inMemory()) bytesInMemory_ -= it->second.bytes;
    snapshots_.erase(it);
}

void Store::clear() {
    std::lock_guard lock(mutex_);
    snapshots_.clear();
    bytesInMemory_ = 0;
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
