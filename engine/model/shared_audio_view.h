#pragma once

#include "model/audio_graph.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace quillbarrow {

// The engine's audio as a player reads it, so the mix is held once in memory rather than once by
// the engine and again by the player (over a gigabyte for an hour of stereo): the addresses of
// the channels and the frame count as the last change left them.
//
// A change of the audio closes the view and waits until no block is being read before it moves
// or frees any sample; it opens the view again once it is done. A reader never waits: while the
// view is closed it is told so and plays silence for that block. Readers are few and short (an
// audio callback's block), so a change waits a few milliseconds at most.
class SharedAudioView {
  public:
    // More channels than this are not shown; the player refuses such audio anyway.
    static constexpr int kMaxChannels = 64;

    // Calls read(channels, channelCount, frames) with the audio as it stands and returns true,
    // unless a change is under way (or there is no audio): then false, calling nothing. Takes no
    // lock and allocates nothing; `read` must not keep the addresses past its return.
    template <typename Read> bool read(Read&& read) const noexcept {
        readers_.fetch_add(1, std::memory_order_seq_cst);
        const bool open = !closed_.load(std::memory_order_seq_cst);
        if (open) read(static_cast<const float* const*>(channels_), channelCount_, frames_);
        readers_.fetch_sub(1, std::memory_order_release);
        return open;
    }

    // Before a change: from now on readers are turned away; returns once none is reading.
    void close() noexcept {
        closed_.store(true, std::memory_order_seq_cst);
        while (readers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

    // After a change: shows `audio` as it now stands and lets readers in again.
    void publish(const AudioGraph& audio) noexcept {
        channelCount_ = static_cast<int>(std::min<size_t>(audio.channels.size(), kMaxChannels));
        for (int c = 0; c < channelCount_; ++c) channels_[c] = audio.channels[size_t(c)].data();
        frames_ = static_cast<int64_t>(audio.frameCount());
        closed_.store(false, std::memory_order_seq_cst);
    }

  private:
    mutable std::atomic<int> readers_{0};
    std::atomic<bool> closed_{true};
    // Written only while closed with no reader; published by opening.
    const float* channels_[kMaxChannels] = {};
    int channelCount_ = 0;
    int64_t frames_ = 0;
};

} // namespace quillbarrow
