// Store::restore: puts a snapshot's samples into the audio, writing only the frames that differ
// from what the audio holds, in its own arrays where they have room.
#include "model/checkpoint_store.h"

#include "model/channel_copy.h"
#include "model/thread_team.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillbarrow::checkpoint {

namespace {

constexpr const char* kNoMemory = "not enough memory to restore the checkpoint";

// A middle read from a spill file up to this size goes through a buffer of its own first, so a
// failed read cannot touch the audio at all.
constexpr uint64_t kBufferedMiddleBytes = uint64_t{64} << 20;

std::vector<float*> pointersAt(PlanarChannels& channels, uint64_t frame) {
    std::vector<float*> out;
    for (auto& ch : channels) out.push_back(ch.data() + frame);
    return out;
}

// Moves the frames after [from, from + removed) so that they follow [from, from + inserted)
// instead, within each array's capacity (the caller checked it). The frames of the new middle
// are left for the caller to fill.
void shiftTail(PlanarChannels& channels, uint64_t from, uint64_t removed, uint64_t inserted) {
    if (removed == inserted) return;
    runParallel(channels.size(), channels.size(), [&](size_t c) {
        Channel& ch = channels[c];
        const uint64_t oldSize = ch.size();
        const uint64_t tail = oldSize - from - removed;
        const uint64_t newSize = oldSize - removed + inserted;
        if (newSize > oldSize) ch.resize(newSize);
        std::memmove(ch.data() + from + inserted, ch.data() + from + removed, tail * sizeof(float));
        if (newSize < oldSize) ch.resize(newSize);
    });
}

bool fitsInPlace(const PlanarChannels& channels, uint64_t newFrames) {
    return std::all_of(channels.begin(), channels.end(),
                       [&](const Channel& ch) { return ch.capacity() >= newFrames; });
}

// The audio after the splice in fresh arrays, swapped in only once complete. They become the
// audio's own, so they keep the room an opened mix has to grow in.
Expected<void> spliceIntoFresh(PlanarChannels& channels, const Pieces& target, size_t count) {
    const uint64_t newFrames = frameCount(target);
    PlanarChannels fresh;
    if (!allocateChannels(std::vector<uint64_t>(count, newFrames), fresh, kEditRoomFrames))
        return failure(ErrorCode::invalidArgument, kNoMemory);
    std::vector<float*> out = pointersAt(fresh, 0);
    if (auto copied = copyFrames(target, 0, newFrames, out.data()); !copied) return copied;
    channels.swap(fresh);
    return {};
}

} // namespace

Expected<FrameSplice> Store::restore(AudioGraph& audio, int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end())
        return failure(ErrorCode::unknownCheckpoint,
                       "unknown checkpoint id: " + std::to_string(id));
    const Snapshot& snap = it->second;
    const uint64_t oldFrames = audio.frameCount();
    const uint64_t newFrames = frameCount(snap.pieces);
    const bool sameShape = snap.channels == audio.channels.size() && oldFrames > 0 &&
                           std::all_of(audio.channels.begin(), audio.channels.end(),
                                       [&](const Channel& ch) { return ch.size() == oldFrames; });
    const bool known = sameShape && snap.sampleRate == audio.sampleRate && tracks(audio);

    FrameSplice s{0, oldFrames, newFrames};
    if (known) {
        // Only the frames between what both share at the start and at the end differ.
        const uint64_t prefix = sharedPrefix(tracked_.pieces, snap.pieces);
        const uint64_t suffix = std::min(sharedSuffix(tracked_.pieces, snap.pieces),
                                         std::min(oldFrames, newFrames) - prefix);
        s = {prefix, oldFrames - prefix - suffix, newFrames - prefix - suffix};
    }
    const uint64_t middleBytes = s.inserted * snap.channels * sizeof(float);
    const bool inPlace = sameShape && fitsInPlace(audio.channels, newFrames);

    if (inPlace && !anySpilled(snap.pieces, s.from, s.from + s.inserted)) {
        // Memory to memory: nothing can fail once the arrays have room.
        shiftTail(audio.channels, s.from, s.removed, s.inserted);
        std::vector<float*> out = pointersAt(audio.channels, s.from);
        (void)copyFrames(snap.pieces, s.from, s.from + s.inserted, out.data());
    } else if (inPlace && middleBytes <= kBufferedMiddleBytes) {
        PlanarChannels middle;
        if (!allocateChannels(std::vector<uint64_t>(snap.channels, s.inserted), middle))
            return failure(ErrorCode::invalidArgument, kNoMemory);
        std::vector<float*> buffered = pointersAt(middle, 0);
        if (auto copied = copyFrames(snap.pieces, s.from, s.from + s.inserted, buffered.data());
            !copied)
            return failure(copied.error());
        shiftTail(audio.channels, s.from, s.removed, s.inserted);
        for (size_t c = 0; c < middle.size(); ++c)
            std::copy(middle[c].begin(), middle[c].end(), audio.channels[c].begin() + s.from);
    } else if (inPlace && known) {
        // A long stretch from disk straight into the audio's arrays (fresh memory for a safe
        // copy costs more than the read). The audio before is known to the store, so a failed
        // read is undone by reading back the frames it overwrote.
        shiftTail(audio.channels, s.from, s.removed, s.inserted);
        std::vector<float*> out = pointersAt(audio.channels, s.from);
        if (auto copied = copyFrames(snap.pieces, s.from, s.from + s.inserted, out.data());
            !copied) {
            shiftTail(audio.channels, s.from, s.inserted, s.removed);
            Error error = copied.error();
            out = pointersAt(audio.channels, s.from);
            if (auto again = copyFrames(tracked_.pieces, s.from, s.from + s.removed, out.data());
                !again) {
                // Both reads failed: the audio holds part of each. Nothing may take it for
                // either any longer.
                ++audio.revision;
                tracked_ = {};
                error.message +=
                    "; the audio before the rollback was not put back: " + again.error().message;
            }
            return failure(std::move(error));
        }
    } else {
        s = {0, oldFrames, newFrames};
        if (auto spliced = spliceIntoFresh(audio.channels, snap.pieces, snap.channels); !spliced)
            return failure(spliced.error());
    }
    ++audio.revision;
    audio.sampleRate = snap.sampleRate;
    track(audio, snap.pieces);
    return s;
}

} // namespace quillbarrow::checkpoint
