#pragma once

#include "model/audio_graph.h"
#include "model/spill_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillbarrow::checkpoint {

// The audio at the time of a checkpoint: its channels either in memory or parked in a spill
// file, and its sample rate.
struct Snapshot {
    PlanarChannels channels;         // empty while the samples are in `file`
    std::unique_ptr<SpillFile> file; // set when the samples were written out
    uint32_t sampleRate = 0;
    uint64_t bytes = 0; // sample bytes, wherever they are
    bool inMemory() const { return !file; }
};

// Undo snapshots of the audio: the 8 newest are kept, older ids drop out silently. Ids rise from
// 1 and are never reused until clear(). Every operation holds the store's own lock.
//
// Each snapshot is a whole copy of the audio, and eight copies of a long mix are more than a
// machine's memory, so the store keeps at most `memoryBudget` bytes of samples in memory: the
// newest snapshots that fit stay there (a rollback is then a copy), older ones and any snapshot
// larger than the budget go to spill files (a rollback then reads the file back, about a second
// for two hours of stereo). A snapshot whose file cannot be written (a full disk, a refused
// temporary folder) stays in memory rather than being lost.
class Store {
  public:
    static constexpr size_t kMaxSnapshots = 8;

    // A budget of 1 GiB, or an eighth of the machine's memory where that is less.
    static uint64_t defaultMemoryBudget();

    explicit Store(uint64_t memoryBudget = defaultMemoryBudget());

    int64_t checkpoint(const AudioGraph& audio);
    // Bumps the audio's revision and replaces its channels and rate with the snapshot's. False
    // for an unknown id, or with `error` set when a spilled snapshot cannot be read back; the
    // audio is then unchanged.
    bool restore(AudioGraph& audio, int64_t id, std::string* error = nullptr) const;
    bool has(int64_t id) const;
    void drop(int64_t id);
    void clear();
    std::vector<int64_t> ids() const;

  private:
    // Writes an in-memory snapshot out and frees its arrays; left in memory when that fails.
    void spill(Snapshot& snap);

    const uint64_t memoryBudget_;
    mutable std::mutex mutex_;
    std::map<int64_t, Snapshot> snapshots_;
    uint64_t bytesInMemory_ = 0;
    int64_t nextID_ = 1;
};

} // namespace quillbarrow::checkpoint
