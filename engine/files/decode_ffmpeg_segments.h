#pragma once

// What the segmented FLAC and MP3 decodes share: how a file is cut into segments and the threads
// that decode them, each with a reader of its own.

#include "files/decode_ffmpeg_decoder.h"
#include "model/available_cores.h"
#include "model/thread_team.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace quillbarrow::decode {

inline constexpr unsigned kMaxSegmentThreads = 8;
// Segments per thread: threads that finish early take another, so a slow core does not hold up
// the end.
inline constexpr uint64_t kSegmentsPerThread = 3;

// The threads and the segment length for a file of `frames`: the plan's own where it names them
// (tests choose where the edges fall), else a few segments per thread.
struct SegmentShape {
    unsigned threads = 1;
    uint64_t segmentFrames = 0;
};
inline SegmentShape segmentShape(const SegmentPlan& plan, uint64_t frames) {
    SegmentShape shape;
    shape.threads =
        plan.threads > 0 ? plan.threads : std::min(kMaxSegmentThreads, availableCores());
    const uint64_t perThread = shape.threads * kSegmentsPerThread;
    shape.segmentFrames = plan.segmentFrames > 0
                              ? plan.segmentFrames
                              : std::max(kMinSegmentFrames, (frames + perThread - 1) / perThread);
    return shape;
}

template <typename Usable, typename Decode>
bool FfmpegDecoder::onSegmentReaders(const std::string& path, unsigned threads, uint64_t segments,
                                     const Usable& usable, const Decode& decode,
                                     bool* integersOnly) const {
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false}, integers{true};
    runOnThreads(std::min<uint64_t>(threads, segments), [&] {
        try {
            FfmpegDecoder reader(0);
            std::string ignored;
            if (!reader.open(path, ignored) || reader.channelCount_ != channelCount_ ||
                reader.sampleRate_ != sampleRate_ || !usable(reader)) {
                failed = true;
                return;
            }
            for (uint64_t s = next++; s < segments && !failed; s = next++)
                if (!decode(reader, s)) failed = true;
            if (!reader.integersOnly_) integers = false;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    });
    if (integersOnly) *integersOnly = integers;
    return !failed;
}

} // namespace quillbarrow::decode
