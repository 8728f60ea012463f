/*
 * Renders one armed stretch of audio block by block and works out which frame is being heard.
 * Arming stores the stretch with relaxed atomics and publishes it by a release store of the token;
 * render() acquires the token first, fills the output, records the block under a sequence counter
 * and advances next_. heardFrame() reads that record from another thread, retrying until it is
 * untorn.
 */
#include "playback/render_state.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

void RenderState::armShared(const QBSharedAudioView& view, const PlanarSource& source, int64_t from,
                            int64_t to, double sampleRate, int64_t token) {
    // arm() clears shared_, so the view has to be stored after it; the other order would lose the
    // view.
    arm(source, from, to, sampleRate, token);
    shared_.store(&view, std::memory_order_relaxed);
    // Publishes the view with everything arm() stored.
    token_.store(token, std::memory_order_release);
}

void RenderState::arm(const PlanarSource& source, int64_t from, int64_t to, double sampleRate,
                      int64_t token) {
    shared_.store(nullptr, std::memory_order_relaxed);
    samples_.store(source.samples, std::memory_order_relaxed);
    stride_.store(source.stride, std::memory_order_relaxed);
    channels_.store(source.channels, std::memory_order_relaxed);
    gains_.store(source.gains, std::memory_order_relaxed);
    next_.store(from, std::memory_order_relaxed);
    from_.store(from, std::memory_order_relaxed);
    to_.store(to, std::memory_order_relaxed);
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    ended_.store(false, std::memory_order_relaxed);
    blockFrom_.store(from, std::memory_order_relaxed);
    // -1 means no block has been rendered yet, which heardFrame() tells apart from a block with 0
    // audio frames.
    blockFrames_.store(-1, std::memory_order_relaxed);
    blockDacTime_.store(0.0, std::memory_order_relaxed);
    // Publishes everything above to the audio thread.
    token_.store(token, std::memory_order_release);
}

RenderState::Block RenderState::renderBlock(float* out, int64_t next, int64_t frames,
                                            int outChannels) noexcept {
    const PlanarSource armed{
        samples_.load(std::memory_order_relaxed), stride_.load(std::memory_order_relaxed),
        channels_.load(std::memory_order_relaxed), gains_.load(std::memory_order_relaxed)};
    const int64_t to = to_.load(std::memory_order_relaxed);
    const QBSharedAudioView* shared = shared_.load(std::memory_order_relaxed);
    if (!shared) {
        // With to = 1000, next = 900 and 512 frames asked for, count is 100 and the stretch is
        // done.
        const int64_t count = armed.samples ? std::clamp<int64_t>(to - next, 0, frames) : 0;
        if (count > 0) renderInterleaved(armed, next, count, out, outChannels);
        return {count, next + count >= to};
    }
    // If the lambda leaves this at 0 frames and not done, render() outputs silence and next_ stays
    // put, so the next block tries the same frame again.
    Block block;
    shared->read([&](const float* const* channels, int channelCount, int64_t length) {
        const int64_t end = std::min(to, length);
        // Other audio than the one armed for (a new file with other channels): nothing to play.
        if (channelCount != armed.channels) return;
        block.count = std::clamp<int64_t>(end - next, 0, frames);
        PlanarSource source = armed;
        source.channelPointers = channels;
        if (block.count > 0) renderInterleaved(source, next, block.count, out, outChannels);
        block.done = next + block.count >= end;
    });
    return block;
}

bool RenderState::render(float* out, int64_t frames, int outChannels, double dacTime) noexcept {
    (void)token_.load(std::memory_order_acquire);
    const int64_t next = next_.load(std::memory_order_relaxed);
    const Block block = renderBlock(out, next, frames, outChannels);
    const int64_t count = block.count;
    std::fill(out + count * outChannels, out + frames * outChannels, 0.0f);

    const uint64_t seq = sequence_.load(std::memory_order_relaxed);
    // Odd while the three fields change: the fence keeps them from being seen ahead of the odd
    // value, and the release store of seq + 2 publishes them with the even one.
    sequence_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    blockFrom_.store(next, std::memory_order_relaxed);
    blockFrames_.store(count, std::memory_order_relaxed);
    blockDacTime_.store(dacTime, std::memory_order_relaxed);
    sequence_.store(seq + 2, std::memory_order_release);

    next_.store(next + count, std::memory_order_relaxed);
    if (block.done) ended_.store(true, std::memory_order_release);
    return block.done;
}

int64_t RenderState::heardFrame(double now) const {
    int64_t from, frames;
    double dac;
    for (;;) {
        const uint64_t before = sequence_.load(std::memory_order_acquire);
        from = blockFrom_.load(std::memory_order_relaxed);
        frames = blockFrames_.load(std::memory_order_relaxed);
        dac = blockDacTime_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && sequence_.load(std::memory_order_relaxed) == before) break;
    }
    const int64_t start = from_.load(std::memory_order_relaxed);
    if (frames < 0) return start; // nothing rendered yet
    // At 48000 Hz, a block from frame 1000 with dac 2.0 gives 1000 + 375 = 1375 at now =
    // 2.0078125. Before dac the offset is negative and points back into earlier blocks.
    const double heard = static_cast<double>(from) +
                         std::floor((now - dac) * sampleRate_.load(std::memory_order_relaxed));
    // The inner clamp comes before the cast because converting a double outside the int64_t range
    // is undefined.
    return std::clamp<int64_t>(static_cast<int64_t>(std::clamp(heard, -1e18, 1e18)), start,
                               from + frames);
}

} // namespace morrowdale
