#pragma once

#include "model/audio_graph.h"
#include "model/checkpoint_pieces.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillbarrow::checkpoint {

// What a restore changed: frames [from, from + removed) of the audio before it became `inserted`
// frames of the snapshot's, the rest only moved. A restore the store cannot tell apart from a
// whole new audio reports from 0, removed the old length, inserted the new one.
struct FrameSplice {
    uint64_t from = 0;
    uint64_t removed = 0;
    uint64_t inserted = 0;
};

// Undo snapshots of the audio: the 8 newest are kept, older ids drop out silently. Ids rise from
// 1 and are never reused until clear(). Every operation holds the store's own lock.
//
// A snapshot is a list of pieces of shared, unchanging stretches of samples
// (checkpoint_pieces.h). The store follows the one audio it is handed: after a checkpoint or a
// restore it knows which pieces that audio is made of, and noteCut(), noteInsert() and
// noteSplice() keep that knowledge through wave edits. So a checkpoint after an edit shares the
// samples instead of copying the audio, and a restore writes only the frames that differ, in the
// audio's own arrays. The knowledge rests on the audio's revision, which moves with every change:
// an audio changed any other way (a tool) is copied whole at its next checkpoint, as before.
//
// Eight whole copies of a long mix are more than a machine's memory, so the store keeps at most
// `memoryBudget` bytes of samples in memory: the newest stretches that fit stay there, older ones
// and any stretch larger than the budget go to spill files (spill_file.h) and are read back,
// only the frames needed, on a restore. A stretch whose file cannot be written (a full disk, a
// refused temporary folder) stays in memory rather than being lost.
class Store {
  public:
    static constexpr size_t kMaxSnapshots = 8;

    // A budget of 1 GiB, or an eighth of the machine's memory where that is less.
    static uint64_t defaultMemoryBudget();

    explicit Store(uint64_t memoryBudget = defaultMemoryBudget());

    int64_t checkpoint(const AudioGraph& audio);
    // Bumps the audio's revision and replaces its channels and rate with the snapshot's, and
    // answers what changed. Fails (unknownCheckpoint) for an unknown id, or when a spilled
    // snapshot cannot be read back; the audio is then unchanged.
    Expected<FrameSplice> restore(AudioGraph& audio, int64_t id);
    // The audio has just lost frames [from, to) (its revision moved by one).
    void noteCut(const AudioGraph& audio, uint64_t from, uint64_t to);
    // The audio has just gained `inserted` at frame `at` (its revision moved by one); the store
    // keeps the samples for the snapshots that will share them.
    void noteInsert(const AudioGraph& audio, uint64_t at, PlanarChannels inserted);
    // The audio has just had frames [from, from + removed) replaced by `inserted`, which now
    // stand at frames [from, from + inserted length) (its revision moved by one); every other
    // frame only moved. The store keeps the inserted samples as noteInsert() does. An edit that
    // does not add up (lengths, channel count, revision) makes the store forget the audio, so
    // its next checkpoint copies it whole.
    void noteSplice(const AudioGraph& audio, uint64_t from, uint64_t removed,
                    PlanarChannels inserted);
    bool has(int64_t id) const;
    void drop(int64_t id);
    void clear();
    // Empties the store as clear() does and hands over what it held: its memory and spill files
    // go when the handle is let go, on whichever thread does so. Closing the spill files of a long
    // mix can take a second on a disk that discards freed blocks at once.
    std::shared_ptr<void> takeAll();
    std::vector<int64_t> ids() const;

  private:
    struct Snapshot {
        Pieces pieces;
        uint32_t sampleRate = 0;
        size_t channels = 0;
    };
    // What the followed audio is made of, and how to recognise it unchanged.
    struct Tracked {
        Pieces pieces;
        const AudioGraph* audio = nullptr;
        int64_t revision = 0;
        uint32_t sampleRate = 0;
        std::vector<const float*> data;
    };

    bool tracks(const AudioGraph& audio) const;
    // True when `audio` is the followed audio one revision on, with `frames` frames before it.
    bool tracksOneOn(const AudioGraph& audio, uint64_t frames) const;
    void track(const AudioGraph& audio, Pieces pieces);
    // Writes the samples of a new snapshot into a stretch of their own, within the budget.
    std::shared_ptr<Stretch> copyOf(const AudioGraph& audio, PlanarChannels reusable);
    // Every stretch a snapshot or the followed audio holds, oldest first.
    std::vector<Stretch*> liveStretches() const;
    uint64_t bytesInMemory() const;

    const uint64_t memoryBudget_;
    mutable std::mutex mutex_;
    std::map<int64_t, Snapshot> snapshots_;
    Tracked tracked_;
    int64_t nextID_ = 1;
    uint64_t nextOrder_ = 1;
};

} // namespace quillbarrow::checkpoint
