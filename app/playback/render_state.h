#pragma once

#include "playback/downmix.h"

#include "bridge/qb_shared_audio.h"

#include <atomic>
#include <cstdint>

namespace morrowdale {

// What one playback engine shares with the audio thread of its output: which stretch of the
// loaded buffer to play, how far rendering has come and when the last rendered block reaches the
// listener. The GUI thread arms it while the output is stopped; the audio callback reads it
// through atomics only, takes no lock and allocates nothing; the GUI thread reads the position
// back at any time without blocking the callback (a sequence counter marks torn reads).
class RenderState {
  public:
    // Plays frames [from, to) of `source` at `sampleRate`. `source` must stay valid and unchanged
    // until the output has been stopped. `token` identifies this play for its finished notice.
    void arm(const PlanarSource& source, int64_t from, int64_t to, double sampleRate,
             int64_t token);
    // The same over the engine's audio itself, read through `view` (which must outlive the
    // play): `source` gives the channel count and gains only. A block that meets a change of the
    // audio under way is silence, and playing goes on from the same frame after it; the stretch
    // ends early when the audio got shorter.
    void armShared(const QBSharedAudioView& view, const PlanarSource& source, int64_t from,
                   int64_t to, double sampleRate, int64_t token);

    // Audio thread: fills `frames` interleaved frames of `outChannels`, the first of which is
    // heard at `dacTime` on the output's clock (seconds). Returns true once the block holds the
    // last frame of the stretch (the rest of it is silence).
    bool render(float* out, int64_t frames, int outChannels, double dacTime) noexcept;

    // Buffer frame the listener hears at `now` on the output's clock: within the stretch, never
    // beyond what was rendered.
    int64_t heardFrame(double now) const;

    // True once the last frame has been rendered.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    int64_t token() const { return token_.load(std::memory_order_acquire); }

  private:
    // The frames of this block, written to `out`: how many were audio, and whether the stretch
    // ends with them.
    struct Block {
        int64_t count = 0;
        bool done = false;
    };
    Block renderBlock(float* out, int64_t next, int64_t frames, int outChannels) noexcept;

    std::atomic<const QBSharedAudioView*> shared_{nullptr};
    std::atomic<const float*> samples_{nullptr};
    std::atomic<int64_t> stride_{0};
    std::atomic<int> channels_{0};
    std::atomic<const float*> gains_{nullptr};
    std::atomic<int64_t> next_{0};
    std::atomic<int64_t> from_{0};
    std::atomic<int64_t> to_{0};
    std::atomic<double> sampleRate_{44100.0};
    std::atomic<int64_t> token_{0};
    std::atomic<bool> ended_{false};

    // The last rendered block: its first buffer frame, its audio frame count and when its first
    // frame is heard. Odd `sequence_` while the callback writes them.
    std::atomic<uint64_t> sequence_{0};
    std::atomic<int64_t> blockFrom_{0};
    std::atomic<int64_t> blockFrames_{-1};
    std::atomic<double> blockDacTime_{0.0};
};

} // namespace morrowdale
