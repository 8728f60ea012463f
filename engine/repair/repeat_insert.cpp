#include "repair/repeat_insert.h"

#include "model/memory_advice.h"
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

// An empty channel with room for `frames` frames, backed by huge pages where the kernel allows:
// fresh memory for an hour of audio is otherwise faulted in 4 KiB at a time.
Channel reservedChannel(size_t frames) {
    Channel c;
    c.reserve(frames);
    adviseHugePages(c.data(), frames * sizeof(float));
    return c;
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
    // The result differs from "head, gap, tail" only over the window [at − before, at + frames +
    // length − before); it is computed from the original before anything moves.
    const int64_t windowStart = at - q.fade.before;
    const auto windowLength = static_cast<size_t>(frames + q.fade.length);
    std::vector<float> window(windowLength);
    // Channels without room for the result get a new buffer (with spare room); all of them are
    // allocated before the first sample changes, so running out of memory changes nothing.
    const auto grownLength = static_cast<size_t>(n + frames);
    std::vector<Channel> grown(channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        if (channels[c].capacity() < grownLength)
            grown[c] =
                reservedChannel(grownLength + static_cast<size_t>(n / kGrowthHeadroomDivisor));

    for (size_t c = 0; c < channels.size(); ++c) {
        Channel& a = channels[c];
        for (size_t k = 0; k < windowLength; ++k)
            window[k] = insertSample(a, windowStart + static_cast<int64_t>(k), q);
        if (grown[c].capacity() >= grownLength) {
            // Head, window, tail written once into the new buffer; the old one goes at once.
            Channel& r = grown[c];
            r.insert(r.end(), a.begin(), a.begin() + windowStart);
            r.insert(r.end(), window.begin(), window.end());
            r.insert(r.end(),
                     a.begin() + (windowStart + static_cast<int64_t>(windowLength) - frames),
                     a.end());
            a.swap(r);
            Channel().swap(r);
        } else {
            a.insert(a.begin() + at, static_cast<size_t>(frames), 0.0f);
            std::copy(window.begin(), window.end(), a.begin() + windowStart);
        }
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
