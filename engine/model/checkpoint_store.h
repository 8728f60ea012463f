#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace quillbarrow::checkpoint {

// A whole copy of the audio at the time of a checkpoint.
struct Snapshot {
    PlanarChannels channels;
    uint32_t sampleRate = 0;
};

// Undo snapshots of the audio: the 8 newest are kept, older ids drop out silently. Ids rise from
// 1 and are never reused until clear(). Every operation holds the store's own lock.
class Store {
  public:
    static constexpr size_t kMaxSnapshots = 8;

    int64_t checkpoint(const AudioGraph& audio);
    // Bumps the audio's revision and replaces its channels and rate with the snapshot's.
    bool restore(AudioGraph& audio, int64_t id) const;
    bool has(int64_t id) const;
    void drop(int64_t id);
    void clear();
    std::vector<int64_t> ids() const;

  private:
    mutable std::mutex mutex_;
    std::map<int64_t, Snapshot> snapshots_;
    int64_t nextID_ = 1;
};

} // namespace quillbarrow::checkpoint
