#include "repair/repeat_insert.h"

#include "repair/join_fade.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quillbarrow::repair {

namespace {

constexpr const char* kNoAudio = "No audio loaded.";
constexpr const char* kInvalidInsertRange = "Invalid insert range.";
// Spare room added when an insert has to grow a channel, as a fraction of its length, so a few
// more inserts fit without moving an hour of audio to a fresh allocation again.
constexpr int64_t kGrowthHeadroomDivisor = 64;

struct InsertPlan {
    int64_t at, sourceStart, frames;
    JoinFade fade;
};

// Result frame p of the insert, from the original channel `a`. Where the two fades overlap
// (a copy shorter than the fade) the fade into the copy takes precedence.
float insertSample(const Channel& a, int64_t p, const InsertPlan& q) {
    const int64_t h = q.fade.before, l = q.fade.length;
    const int64_t shift = q.sourceStart - q.at; // result frame → frame of the copy's source
    auto at = [&a](int64_t i) { return a[static_cast<size_t>(i)]; };
    if (p < q.at - h) return at(p);
    if (p < q.at + l - h) return crossfadeSample(at(p), at(p + shift), fadeWeight(p - q.at + h, l));
    if (p < q.at + q.frames - h) return at(p + shift);
    if (p < q.at + q.frames + l - h)
        return crossfadeSample(at(p + shift), at(p - q.frames),
                               fadeWeight(p - q.at - q.frames + h, l));
    return at(p - q.frames);
}

InsertPlan plan(const PlanarChannels& channels, int64_t at, int64_t sourceStart, int64_t frames,
                int64_t fadeFrames) {
    return {at, sourceStart, frames,
            joinFade(checkInsertRange(channels, at, sourceStart, frames, fadeFrames))};
}

} // namespace

int64_t checkInsertRange(const PlanarChannels& channels, int64_t at, int64_t sourceStart,
                         int64_t frames, int64_t fadeFrames) {
    if (channels.empty()) throw std::runtime_error(kNoAudio);
    const auto n = static_cast<int64_t>(channels.front().size());
    // sourceStart + frames > n, written so that it cannot overflow.
    if (at < 0 || sourceStart < 0 || frames < 1 || at > n || fadeFrames < 0 || sourceStart > n ||
        frames > n - sourceStart)
        throw std::runtime_error(kInvalidInsertRange);
    return std::min({fadeFrames, 2 * at, 2 * (n - at), 2 * sourceStart,
                     2 * (n - sourceStart - frames), 2 * frames});
}

void insertRepeat(PlanarChannels& channels, int64_t at, int64_t sourceStart, int64_t frames,
                  int64_t fadeFrames) {
    const InsertPlan q = plan(channels, at, sourceStart, frames, fadeFrames);
    const int64_t n = static_cast<int64_t>(channels.front().size());
    // The result differs from "head, gap, tail" only over [at − before, at + frames + length −
    // before); that window is computed from the original before the tail moves.
    const int64_t windowStart = at - q.fade.before;
    std::vector<float> window(static_cast<size_t>(frames + q.fade.length));
    const auto grown = static_cast<size_t>(n + frames);
    for (Channel& a : channels)
        if (a.capacity() < grown)
            a.reserve(grown + static_cast<size_t>(n / kGrowthHeadroomDivisor));

    for (Channel& a : channels) {
        for (size_t k = 0; k < window.size(); ++k)
            window[k] = insertSample(a, windowStart + static_cast<int64_t>(k), q);
        a.insert(a.begin() + at, static_cast<size_t>(frames), 0.0f);
        std::copy(window.begin(), window.end(), a.begin() + windowStart);
    }
}

PlanarChannels renderInsertPreview(const PlanarChannels& channels, int64_t at, int64_t sourceStart,
                                   int64_t frames, int64_t fadeFrames, int64_t contextFrames) {
    const InsertPlan q = plan(channels, at, sourceStart, frames, fadeFrames);
    if (contextFrames < 1) throw std::runtime_error(kInvalidInsertRange);
    const int64_t resultLength = static_cast<int64_t>(channels.front().size()) + frames;
    const int64_t start = std::max<int64_t>(0, at - contextFrames);
    // at + frames + contextFrames may not fit in 64 bits; at + frames ≤ resultLength.
    const int64_t end =
        contextFrames >= resultLength - (at + frames) ? resultLength : at + frames + contextFrames;

    PlanarChannels preview(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        preview[c].resize(static_cast<size_t>(end - start));
        for (int64_t p = start; p < end; ++p)
            preview[c][static_cast<size_t>(p - start)] = insertSample(channels[c], p, q);
    }
    return preview;
}

} // namespace quillbarrow::repair
