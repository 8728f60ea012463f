#include "scan/dropout/dropout_context.h"

#include "scan/level/level_frames.h"

#include <algorithm>

namespace quillbarrow::scan {
namespace {

constexpr size_t kEntryLeadFrames = 3; // the step may start this many frames before the run
// A gain step of a dropout falls about its whole depth across the frame it cuts (the frame is
// part loud, part quiet); a note dying away falls a few dB a frame. Half the depth, and at
// least 12 dB, lies between the two on music of any density.
constexpr float kStepShareOfDepth = 0.5f;
constexpr float kMinStepDb = 12.0f;
// A repeat of the fall at the same place of another bar is as deep within this much, and at
// least this deep under its own context.
constexpr float kAlikeSlackDb = 12.0f;
constexpr float kMinAlikeFallDb = 6.0f;

// A cut keeps the music up to the sample it lands on: the frame it lands in lies this far under
// the music only where the cut falls within its first few samples (one in a few hundred cuts),
// while the end of a release leaves a trace far deeper. The frame before the trace is already
// falling by at least this much: the notes releasing, not the music holding.
constexpr float kTraceDb = 25.0f;
constexpr float kReleasingDb = 4.0f;

} // namespace

namespace {

// The loudest of the frames just before a run that starts at `start`, and the run's first: a
// cut may land on a hit that the music was just starting, whose loudness it hides.
float levelBefore(const std::vector<float>& level, size_t start) {
    const size_t from = start > kEntryLeadFrames ? start - kEntryLeadFrames : 0;
    float before = level[from];
    for (size_t i = from; i <= start; ++i) before = std::max(before, level[i]);
    return before;
}

} // namespace

bool entersAsStep(const std::vector<float>& level, size_t start, size_t end) {
    if (start + 1 >= level.size() || end <= start) return false;
    const float before = levelBefore(level, start);
    // How far the level fell by the run's second frame, against the fall from the music just
    // before the run to its floor. The latter, not the run's depth under the wider context: a
    // cut in a quiet moment between hits falls less than the context says, and still falls all
    // at once.
    const float entry = std::max(0.0f, before - level[start + 1]);
    const auto last = level.begin() + static_cast<std::ptrdiff_t>(std::min(end, level.size()));
    const float floor = *std::min_element(level.begin() + static_cast<std::ptrdiff_t>(start), last);
    return entry >= std::max(kMinStepDb, kStepShareOfDepth * (before - floor));
}

size_t stepWithin(const std::vector<float>& level, size_t start, size_t end, size_t minFrames) {
    end = std::min(end, level.size());
    for (size_t k = start + 1; k + std::max<size_t>(minFrames, 1) <= end; ++k) {
        if (!entersAsStep(level, k, end)) continue;
        const auto silent = std::count_if(level.begin() + static_cast<std::ptrdiff_t>(k),
                                          level.begin() + static_cast<std::ptrdiff_t>(end),
                                          [](float v) { return v <= kDigitalZeroDb; });
        return 2 * static_cast<size_t>(silent) < end - k ? k : start;
    }
    return start;
}

bool fallsByStep(const std::vector<float>& level, size_t start, float stepDb) {
    const size_t from = start > kEntryLeadFrames ? start - kEntryLeadFrames : 0;
    for (size_t i = from; i <= start && i + 2 < level.size(); ++i)
        if (level[i] - level[i + 2] >= stepDb) return true;
    return false;
}

size_t soundComesBack(const std::vector<float>& level, size_t start, size_t end) {
    if (level.empty()) return end;
    end = std::min(end, level.size() - 1);
    if (start >= end) return end;
    const auto floor =
        static_cast<size_t>(std::min_element(level.begin() + static_cast<std::ptrdiff_t>(start),
                                             level.begin() + static_cast<std::ptrdiff_t>(end)) -
                            level.begin());
    for (size_t k = floor + 1; k <= end; ++k) {
        if (level[std::min(k + 1, end)] - level[k - 1] < kMinStepDb) continue;
        // The note lands in frame k or the next: where the level rose the more.
        const bool later = k + 1 <= end && level[k + 1] - level[k] > level[k] - level[k - 1];
        return later ? k + 1 : k;
    }
    return end;
}

bool releasedIntoZero(const std::vector<float>& level, size_t start, size_t end) {
    end = std::min(end, level.size());
    size_t zero = start;
    while (zero < end && level[zero] > kDigitalZeroDb) ++zero;
    if (zero >= end || zero < 3) return false;
    const float trace = level[zero - 1], last = level[zero - 2], earlier = level[zero - 3];
    return trace > kDigitalZeroDb && last - trace >= kTraceDb && earlier - last >= kReleasingDb;
}

bool fallsAlike(const std::vector<float>& level, const std::vector<float>& near, size_t j,
                size_t k) {
    const float fall = near[j] - level[j];
    const float there = near[k] - level[k];
    return there >= std::max(kMinAlikeFallDb, fall - kAlikeSlackDb);
}

} // namespace quillbarrow::scan
