#include "repair/crossfade_cut.h"

#include "repair/join_fade.h"

#include <algorithm>
#include <stdexcept>

namespace quillbarrow::repair {

namespace {

constexpr const char* kInvalidCutRange = "Invalid cut range.";

// Validates the cut and returns its effective fade. Only comparisons before the length is
// trusted, so no caller number can overflow the arithmetic that follows.
JoinFade checkCut(const PlanarChannels& channels, int64_t from, int64_t to, int64_t fadeFrames) {
    if (!(to > from) || from < 0 || channels.empty() || fadeFrames < 0)
        throw std::runtime_error(kInvalidCutRange);
    const auto n = static_cast<int64_t>(channels.front().size());
    if (to > n) throw std::runtime_error(kInvalidCutRange);
    const int64_t length = std::min({fadeFrames, 2 * from, 2 * (n - to), 2 * (to - from)});
    return joinFade(length);
}

// Result frame p of the cut, from the original channel `a`.
float cutSample(const Channel& a, int64_t p, int64_t from, int64_t to, JoinFade f) {
    const int64_t removed = to - from;
    if (p < from - f.before) return a[static_cast<size_t>(p)];
    if (p < from + f.length - f.before)
        return crossfadeSample(a[static_cast<size_t>(p)], a[static_cast<size_t>(p + removed)],
                               fadeWeight(p - from + f.before, f.length));
    return a[static_cast<size_t>(p + removed)];
}

} // namespace

void cutWithCrossfade(PlanarChannels& channels, int64_t from, int64_t to, int64_t fadeFrames) {
    const JoinFade f = checkCut(channels, from, to, fadeFrames);
    for (Channel& a : channels) {
        // Fade frame j lands on result frame from − before + j. Frames ahead of the join keep
        // their index; those after it sit at to − before + j until the erase moves them down.
        // Every source sample lies in [from − before, from − before + length) or in
        // [to − before, to − before + length), and no write hits a source still to be read.
        float* d = a.data();
        for (int64_t j = 0; j < f.length; ++j) {
            const float v = crossfadeSample(d[from - f.before + j], d[to - f.before + j],
                                            fadeWeight(j, f.length));
            d[j < f.before ? from - f.before + j : to - f.before + j] = v;
        }
        a.erase(a.begin() + from, a.begin() + to);
    }
}

PlanarChannels renderCutPreview(const PlanarChannels& channels, int64_t from, int64_t to,
                                int64_t fadeFrames, int64_t contextFrames) {
    const JoinFade f = checkCut(channels, from, to, fadeFrames);
    if (contextFrames < 1) throw std::runtime_error(kInvalidCutRange);
    const int64_t resultLength = static_cast<int64_t>(channels.front().size()) - (to - from);
    const int64_t start = std::max<int64_t>(0, from - contextFrames);
    // from + contextFrames may not fit in 64 bits; from ≤ resultLength always holds.
    const int64_t end = contextFrames >= resultLength - from ? resultLength : from + contextFrames;

    PlanarChannels preview(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        preview[c].resize(static_cast<size_t>(end - start));
        for (int64_t p = start; p < end; ++p)
            preview[c][static_cast<size_t>(p - start)] = cutSample(channels[c], p, from, to, f);
    }
    return preview;
}

} // namespace quillbarrow::repair
