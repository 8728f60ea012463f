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

bool QBHost::cutFramesFrom(int64_t from, int64_t to, QBError* error) {
    ChangeGuard guard(*this);
    if (noAudio()) return failWith(error, kQBInvalidArgument, kNoAudio);
    // Negative positions become huge unsigned ones and fail the bounds test.
    if (!graph_.cutRange(static_cast<uint64_t>(from), static_cast<uint64_t>(to)))
        return failWith(error, kQBInvalidArgument, "cut range out of bounds");
    checkpoints_.noteCut(graph_, static_cast<uint64_t>(from), static_cast<uint64_t>(to));
    graph_.keepMonoBefore(static_cast<uint64_t>(from));
    peakCache_.rebuild(graph_);
    return true;
}

std::optional<QBData> QBHost::copyFramesFrom(int64_t from, int64_t to, QBError* error) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        failWith(error, kQBInvalidArgument, kNoAudio);
        return std::nullopt;
    }
    // A copy that cannot be made says why, like a cut: the caller shows the message.
    if (from < 0 || to < 0 || static_cast<uint64_t>(to) > graph_.frameCount() || from > to) {
        failWith(error, kQBInvalidArgument, "copy range out of bounds");
        return std::nullopt;
    }
    if (from == to) {
        failWith(error, kQBInvalidArgument, "copy range is empty");
        return std::nullopt;
    }
    const PlanarChannels copy =
        graph_.copyRange(static_cast<uint64_t>(from), static_cast<uint64_t>(to));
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

bool QBHost::pasteFramesAt(int64_t frame, const QBData* data, QBError* error) {
    ChangeGuard guard(*this);
    if (noAudio()) return failWith(error, kQBInvalidArgument, kNoAudio);
    if (!data || data->size() < kPcmHeaderBytes)
        return failWith(error, kQBInvalidArgument, "clipboard data missing");
    const PcmHeader h = readPcmHeader(data->data());
    if (h.channels != graph_.channels.size())
        return failWith(error, kQBInvalidArgument, "channel count mismatch");
    if (h.sampleRate != graph_.sampleRate)
        return failWith(error, kQBInvalidArgument, "sample rate mismatch");
    // 16 + 4·C·F without overflow; a frame count for which it overflows counts as truncated.
    const uint64_t available = (data->size() - kPcmHeaderBytes) / 4;
    if (h.channels != 0 && h.frames > available / h.channels)
        return failWith(error, kQBInvalidArgument, "truncated clipboard data");

    PlanarChannels planar(h.channels);
    const uint8_t* in = data->data() + kPcmHeaderBytes;
    for (auto& ch : planar) {
        ch.resize(h.frames);
        if (h.frames != 0) std::memcpy(ch.data(), in, 4 * h.frames);
        in += 4 * h.frames;
        // The block comes from outside the engine: no NaN or infinity enters the audio.
        zeroNonFinite(ch.data(), ch.size());
    }
    if (!graph_.pasteAt(static_cast<uint64_t>(frame), planar))
        return failWith(error, kQBInvalidArgument, "paste failed");
    // The store keeps the pasted samples, so a checkpoint after the paste copies nothing.
    checkpoints_.noteInsert(graph_, static_cast<uint64_t>(frame), std::move(planar));
    graph_.keepMonoBefore(static_cast<uint64_t>(frame));
    peakCache_.rebuild(graph_);
    return true;
}

std::optional<QBData> QBHost::currentPCMInterleavedFloat32(QBError* error) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        failWith(error, kQBInvalidArgument, kNoAudio);
        return std::nullopt;
    }
    return interleavedPcmBlock(graph_.channels, graph_.sampleRate, 0, graph_.frameCount());
}

std::optional<QBPcmShape> QBHost::pcmShape(QBError* error) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        failWith(error, kQBInvalidArgument, kNoAudio);
        return std::nullopt;
    }
    return QBPcmShape{static_cast<uint32_t>(graph_.channels.size()), graph_.sampleRate,
                      graph_.frameCount(), graph_.revision};
}

bool QBHost::copyInterleavedFloat32(int64_t revision, uint64_t from, uint64_t count, void* out,
                                    QBError* error) {
    SharedGuard guard(lock_);
    if (noAudio()) return failWith(error, kQBInvalidArgument, kNoAudio);
    if (graph_.revision != revision)
        return failWith(error, kQBInvalidArgument, "the audio changed while it was being read");
    if (from > graph_.frameCount() || count > graph_.frameCount() - from)
        return failWith(error, kQBInvalidArgument, "frame range out of bounds");
    if (count > 0 && !out) return failWith(error, kQBInvalidArgument, "out is null");
    interleaveFrames(graph_.channels, from, count, static_cast<uint8_t*>(out));
    return true;
}

bool QBHost::copyPCMChannel(int64_t channelIndex, float* dst, int64_t framesPerChannel,
                            QBError* error) {
    SharedGuard guard(lock_);
    if (noAudio()) return failWith(error, kQBInvalidArgument, kNoAudio);
    if (!dst) return failWith(error, kQBInvalidArgument, "dst is null");
    if (channelIndex < 0 || channelIndex >= static_cast<int64_t>(graph_.channels.size()))
        return failWith(error, kQBInvalidArgument, "channelIndex out of range");
    if (framesPerChannel < 0)
        return failWith(error, kQBInvalidArgument, "framesPerChannel negative");
    const auto& ch = graph_.channels[static_cast<size_t>(channelIndex)];
    const size_t n = std::min<uint64_t>(ch.size(), static_cast<uint64_t>(framesPerChannel));
    std::copy_n(ch.data(), n, dst);
    return true;
}
