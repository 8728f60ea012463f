/*
 * Removes a stretch at the start or end of the audio and ramps the new edge, either in place or as
 * a short rendered copy. Both routes first pass the same range check, which also yields the fade
 * length they use. The in-place edit erases first and then scales the kept edge, while the preview
 * works out each result frame from the untouched source.
 */
#include "repair/edge_trim.h"

#include <algorithm>
#include <stdexcept>

namespace quillbarrow::repair {

namespace {

constexpr const char* kNoAudio = "No audio loaded.";
constexpr const char* kNotAnEdge = "A trim removes the start or the end of the mix.";
constexpr const char* kNothingLeft = "The trim would leave nothing.";
constexpr const char* kInvalidTrimRange = "Invalid trim range.";

// Gain step `step` (1 … fade) of `fade`, in single precision; the edit and its preview share it
// so they agree bit for bit.
float edgeGain(float sample, int64_t step, int64_t fade) {
    // Steps start at 1, so the outermost frame is quiet but not zeroed: a fade of 4 gives 0.25,
    // 0.5, 0.75, 1.
    return sample * static_cast<float>(step) / static_cast<float>(fade);
}

// Result frame p of the trim, from the original channel `a`; `remaining` is the result length.
float trimSample(const Channel& a, int64_t p, int64_t from, int64_t to, int64_t fade,
                 int64_t remaining) {
    if (from == 0) {
        const float s = a[static_cast<size_t>(to + p)];
        return p < fade ? edgeGain(s, p + 1, fade) : s;
    }
    const float s = a[static_cast<size_t>(p)];
    // In an end trim `remaining` equals `from`, so the last kept frame gets step 1 and frame from
    // − fade gets the full step.
    return p >= remaining - fade ? edgeGain(s, from - p, fade) : s;
}

} // namespace

int64_t checkTrimRange(const PlanarChannels& channels, int64_t from, int64_t to,
                       int64_t edgeFadeFrames) {
    if (channels.empty()) throw std::runtime_error(kNoAudio);
    const auto n = static_cast<int64_t>(channels.front().size());
    // A range covering everything passes here and is caught by the remaining-length test below.
    if (from < 0 || to <= from || edgeFadeFrames < 0 || to > n || (from != 0 && to != n))
        throw std::runtime_error(kNotAnEdge);
    const int64_t remaining = n - (to - from);
    if (remaining <= 0) throw std::runtime_error(kNothingLeft);
    // Capping at the kept length keeps the fade loops inside the channel; a zero fade never
    // reaches the division.
    return std::min(remaining, edgeFadeFrames);
}

void trimEdge(PlanarChannels& channels, int64_t from, int64_t to, int64_t edgeFadeFrames) {
    const int64_t fade = checkTrimRange(channels, from, to, edgeFadeFrames);
    for (Channel& a : channels) {
        if (from == 0) {
            a.erase(a.begin(), a.begin() + to);
            for (int64_t k = 0; k < fade; ++k) a[k] = edgeGain(a[k], k + 1, fade);
        } else {
            a.erase(a.begin() + from, a.end());
            for (int64_t k = from - fade; k < from; ++k) a[k] = edgeGain(a[k], from - k, fade);
        }
    }
}

PlanarChannels renderTrimPreview(const PlanarChannels& channels, int64_t from, int64_t to,
                                 int64_t edgeFadeFrames, int64_t contextFrames) {
    const int64_t fade = checkTrimRange(channels, from, to, edgeFadeFrames);
    if (contextFrames < 1) throw std::runtime_error(kInvalidTrimRange);
    const int64_t remaining = static_cast<int64_t>(channels.front().size()) - (to - from);
    const int64_t count = std::min(contextFrames, remaining);
    // With 1000 frames, a trim of [800, 1000) and 100 context frames, the preview covers result
    // frames 700 to 799.
    const int64_t start = from == 0 ? 0 : remaining - count;

    PlanarChannels preview(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        preview[c].resize(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k)
            preview[c][static_cast<size_t>(k)] =
                trimSample(channels[c], start + k, from, to, fade, remaining);
    }
    return preview;
}

} // namespace quillbarrow::repair
