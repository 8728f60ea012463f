#pragma once

#include "model/expected.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillbarrow {

using Channel = std::vector<float>;
using PlanarChannels = std::vector<Channel>;

// The analysis rate of the mono analysis buffer, whatever the audio's own rate.
inline constexpr uint32_t kAnalysisRate = 11025;

// Room per channel that the mix's arrays keep beyond its length (about 24 s at 44.1 kHz), so an
// edit that lengthens it a little (a spliced-in transition) moves only the frames after the edit
// instead of copying the whole mix into new arrays. Reserved and never touched until used, it
// costs address space, not memory.
inline constexpr uint64_t kEditRoomFrames = uint64_t{1} << 20;

// Mono mix of planar channels brought to kAnalysisRate: the channel mean, lightly smoothed and
// decimated for rates above the analysis rate, identical at it, and interpolated up below it so
// every analysis sees a real signal.
std::vector<float> mixDownForAnalysis(const PlanarChannels& channels, uint32_t sampleRate);
// The same into `out`, reusing its memory.
void mixDownForAnalysisInto(const PlanarChannels& channels, uint32_t sampleRate,
                            std::vector<float>& out);

// The engine's in-memory audio: planar 32-bit float channels, the sample rate, a revision
// counter bumped by every change, and a cached mono analysis buffer.
//
// Not safe for concurrent use by itself: QBHost's lock orders changes against reads. The one
// exception is monoAnalysisBuffer(), which fills its cache from inside concurrent reads and is
// guarded so two first readers both receive the complete buffer.
class AudioGraph {
  public:
    uint32_t sampleRate = 0;
    PlanarChannels channels;
    int64_t revision = 0;

    AudioGraph() = default;
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;
    // Moves the audio; the mono cache is recomputed on first use.
    AudioGraph(AudioGraph&& other) noexcept
        : sampleRate(other.sampleRate), channels(std::move(other.channels)),
          revision(other.revision) {}

    // Frame count: the length of the first channel (0 without channels).
    uint64_t frameCount() const { return channels.empty() ? 0 : channels.front().size(); }
    // True when there is no channel or the first channel is empty.
    bool empty() const { return frameCount() == 0; }

    const std::vector<float>& monoAnalysisBuffer() const;
    // Tells the mono cache that the change which just moved the revision by one left frames
    // [0, frame) as they were: the next refill recomputes only from about there on, with the
    // same result as a whole refill. Without a cache of the revision before, nothing happens.
    void keepMonoBefore(uint64_t frame);
    // The same buffer as the only channel of a channel set, for routines that take channels.
    const PlanarChannels& monoAnalysisChannels() const;
    // The same channel set as a handle that may outlive the read: what it holds stays as it is
    // while the handle is held, for a change of the audio refills a new buffer then instead of
    // this one. A long reader (the mix check) holds it without a copy and without the lock.
    std::shared_ptr<const PlanarChannels> sharedMonoAnalysisChannels() const;

    bool cutRange(uint64_t from, uint64_t to);
    PlanarChannels copyRange(uint64_t from, uint64_t to) const;
    bool pasteAt(uint64_t frame, const PlanarChannels& data);
    double durationSeconds() const;
    // Defined in files/decode.cpp beside the decoders, so a caller links engine_files.
    Expected<void> loadFromFile(const std::string& path);

  private:
    mutable std::mutex monoMutex_;
    mutable int64_t monoRevision_ = -1;
    mutable std::shared_ptr<PlanarChannels> monoChannels_ = std::make_shared<PlanarChannels>(1);
    // For a partial refill: the revision whose frames [0, monoKeptFrames_) the cache still
    // describes, and the smoothing state at the end of each stretch of the last refill.
    mutable int64_t monoKeptRevision_ = -1;
    mutable uint64_t monoKeptFrames_ = 0;
    mutable std::vector<float> monoChunkEnds_;
};

} // namespace quillbarrow
