// QBHost: cut, copy and paste of frame ranges, and the PCM exchange of the whole audio.
#include "bridge/qb_host.h"
#include "files/finite_samples.h"
#include "model/pcm_block.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace quillbarrow;

namespace {
constexpr const char* kNoAudio = "no audio loaded";
}

// Cuts the half-open stretch of frames between the two positions out of the open audio. The guard
// is taken before the first test, so the tests and the change see the same audio. A refused range
// returns before checkpoints, mono buffer or peaks are touched.
QBResult<void> QBHost::cutFramesFrom(int64_t from, int64_t to) {
    ChangeGuard guard(*this);
    if (noAudio()) return hostFailure(kQBInvalidArgument, kNoAudio);
    // Negative positions become huge unsigned ones and fail the bounds test.
    if (!graph_.cutRange(static_cast<uint64_t>(from), static_cast<uint64_t>(to)))
        return hostFailure(kQBInvalidArgument, "cut range out of bounds");
    // The order matters: the graph is already shortened here, and the checkpoints, the mono buffer
    // and the peaks are then brought into line with it.
    checkpoints_.noteCut(graph_, static_cast<uint64_t>(from), static_cast<uint64_t>(to));
    // Frames before the cut keep their positions while the later ones move forward, so the start
    // of the cut is the boundary handed on.
    graph_.keepMonoBefore(static_cast<uint64_t>(from));
    peakCache_.rebuild(graph_);
    return {};
}

// Builds one block: the header, then the channels one after another, not interleaved, which is the
// layout pasteFramesAt reads back. Two channels of 1000 frames take kPcmHeaderBytes + 8000 bytes.
QBResult<QBData> QBHost::copyFramesFrom(int64_t from, int64_t to) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, kNoAudio);
    }
    // A copy that cannot be made says why, like a cut: the caller shows the message.
    if (from < 0 || to < 0 || static_cast<uint64_t>(to) > graph_.frameCount() || from > to) {
        return hostFailure(kQBInvalidArgument, "copy range out of bounds");
    }
    // The bounds test lets equal positions through, so an empty range gets its own message here.
    if (from == to) {
        return hostFailure(kQBInvalidArgument, "copy range is empty");
    }
    const PlanarChannels copy =
        graph_.copyRange(static_cast<uint64_t>(from), static_cast<uint64_t>(to));
    // The length of the first channel stands for all of them: the block size and each memcpy below
    // rely on equal lengths.
    const uint64_t frames = copy.front().size();
    QBData block(kPcmHeaderBytes + 4 * copy.size() * frames);
    writePcmHeader(block.data(), {static_cast<uint32_t>(copy.size()), graph_.sampleRate, frames});
    uint8_t* out = block.data() + kPcmHeaderBytes;
    for (const auto& ch : copy) {
        std::memcpy(out, ch.data(), 4 * frames);
        out += 4 * frames;
    }
    return block;
}

// Checks and unpacks the whole block before the graph is changed, so a refused paste leaves the
// audio as it was. Nothing is converted: channel count and sample rate must equal those of the
// open audio.
QBResult<void> QBHost::pasteFramesAt(int64_t frame, const QBData* data) {
    ChangeGuard guard(*this);
    if (noAudio()) return hostFailure(kQBInvalidArgument, kNoAudio);
    if (!data || data->size() < kPcmHeaderBytes)
        return hostFailure(kQBInvalidArgument, "clipboard data missing");
    // The header is read through a bare pointer, so this must stay behind the size test above.
    const PcmHeader h = readPcmHeader(data->data());
    if (h.channels != graph_.channels.size())
        return hostFailure(kQBInvalidArgument, "channel count mismatch");
    if (h.sampleRate != graph_.sampleRate)
        return hostFailure(kQBInvalidArgument, "sample rate mismatch");
    // 16 + 4·C·F without overflow; a frame count for which it overflows counts as truncated.
    const uint64_t available = (data->size() - kPcmHeaderBytes) / 4;
    // With 8000 bytes after the header and 2 channels, 2000 samples are available and up to 1000
    // frames pass; 1001 are refused. The test for zero channels keeps the division defined. Extra
    // bytes at the end are ignored.
    if (h.channels != 0 && h.frames > available / h.channels)
        return hostFailure(kQBInvalidArgument, "truncated clipboard data");

    PlanarChannels planar(h.channels);
    const uint8_t* in = data->data() + kPcmHeaderBytes;
    for (auto& ch : planar) {
        ch.resize(h.frames);
        if (h.frames != 0) std::memcpy(ch.data(), in, 4 * h.frames);
        in += 4 * h.frames;
        // The block comes from outside the engine: no NaN or infinity enters the audio.
        zeroNonFinite(ch.data(), ch.size());
    }
    // A negative position arrives here as a huge unsigned number. The samples are still needed
    // after this call, so they are moved away only in noteInsert.
    if (!graph_.pasteAt(static_cast<uint64_t>(frame), planar))
        return hostFailure(kQBInvalidArgument, "paste failed");
    // The store keeps the pasted samples, so a checkpoint after the paste copies nothing.
    checkpoints_.noteInsert(graph_, static_cast<uint64_t>(frame), std::move(planar));
    graph_.keepMonoBefore(static_cast<uint64_t>(frame));
    peakCache_.rebuild(graph_);
    return {};
}

QBResult<QBData> QBHost::currentPCMInterleavedFloat32() {
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, kNoAudio);
    }
    return interleavedPcmBlock(graph_.channels, graph_.sampleRate, 0, graph_.frameCount());
}

// The revision returned here is the one to hand to copyInterleavedFloat32. The lock is released
// between the calls, so a reader in several pieces needs it to notice a change.
QBResult<QBPcmShape> QBHost::pcmShape() {
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, kNoAudio);
    }
    return QBPcmShape{static_cast<uint32_t>(graph_.channels.size()), graph_.sampleRate,
                      graph_.frameCount(), graph_.revision};
}

QBResult<void> QBHost::copyInterleavedFloat32(int64_t revision, uint64_t from, uint64_t count,
                                              void* out) {
    SharedGuard guard(lock_);
    if (noAudio()) return hostFailure(kQBInvalidArgument, kNoAudio);
    // Tested before the range, so a caller with an outdated shape learns that the audio changed
    // and does not get a bounds error.
    if (graph_.revision != revision)
        return hostFailure(kQBInvalidArgument, "the audio changed while it was being read");
    // Testing the start first keeps the subtraction from wrapping. Of 1000 frames, a start at 900
    // allows a count up to 100, and a start at 1000 only a count of 0.
    if (from > graph_.frameCount() || count > graph_.frameCount() - from)
        return hostFailure(kQBInvalidArgument, "frame range out of bounds");
    if (count > 0 && !out) return hostFailure(kQBInvalidArgument, "out is null");
    interleaveFrames(graph_.channels, from, count, static_cast<uint8_t*>(out));
    return {};
}

QBResult<void> QBHost::copyPCMChannel(int64_t channelIndex, float* dst, int64_t framesPerChannel) {
    SharedGuard guard(lock_);
    if (noAudio()) return hostFailure(kQBInvalidArgument, kNoAudio);
    if (!dst) return hostFailure(kQBInvalidArgument, "dst is null");
    if (channelIndex < 0 || channelIndex >= static_cast<int64_t>(graph_.channels.size()))
        return hostFailure(kQBInvalidArgument, "channelIndex out of range");
    if (framesPerChannel < 0) return hostFailure(kQBInvalidArgument, "framesPerChannel negative");
    const auto& ch = graph_.channels[static_cast<size_t>(channelIndex)];
    // Asking for 1500 frames of a 1000-frame channel copies 1000 and still succeeds; the last 500
    // floats of dst stay untouched.
    const size_t n = std::min<uint64_t>(ch.size(), static_cast<uint64_t>(framesPerChannel));
    std::copy_n(ch.data(), n, dst);
    return {};
}
