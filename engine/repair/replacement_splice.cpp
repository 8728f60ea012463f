/*
 * Replaces a stretch of the mix with a stretch of a recording, scaled by a gain and crossfaded at
 * both joins. The three functions that take a mix first call checkSplice, which throws on bad
 * arguments and otherwise returns a SpliceShape with the boundaries and the shortened fade.
 * SpliceShape::replaced then yields the samples of the new stretch, whether the result is built as
 * a copy, written into the mix or rendered as a window. The new stretch may be longer or shorter
 * than the old one, so the mix after it shifts by the difference.
 */
#include "repair/replacement_splice.h"

#include "model/channel_copy.h"
#include "model/thread_team.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quillbarrow::repair {

namespace {

// Gains above +40 dB are taken for a mistake.
constexpr float kMaxGain = 100.0f;

// The validated arguments and the sample rule of the spliced result, shared by the splice and
// the preview so that both give the same samples.
struct SpliceShape {
    int64_t from, to, clipStart, clipEnd;
    int64_t fade; // crossfade length at each join
    float gain;
    int64_t used() const { return clipEnd - clipStart; }

    // Runs from 0 on the first frame of a fade to 1 on its last: a fade of 5 gives 0, 0.25, 0.5,
    // 0.75, 1. A one-frame fade would divide 0 by 0, so it takes the incoming side whole.
    double weight(int64_t k) const {
        return fade == 1 ? 1.0 : static_cast<double>(k) / static_cast<double>(fade - 1);
    }

    // Sample k (0 ≤ k < used()) of the replaced stretch.
    float replaced(const Channel& mix, const Channel& rec, int64_t k) const {
        const int64_t d = used();
        // With two or more fade frames the weight at k = 0 is 0, so the stretch opens on the mix's
        // own sample at `from`. With a fade of 0 every sample comes from the scaled recording.
        if (k < fade) {
            const double h = weight(k);
            const float r = gain * rec[clipStart + k];
            return static_cast<float>(static_cast<double>(mix[from + k]) * (1.0 - h) +
                                      h * static_cast<double>(r));
        }
        if (k < d - fade) return gain * rec[clipStart + k];
        // Both sources are read back from their ends, so the last sample (weight 1) is mix[to − 1]
        // and leads straight into mix[to], even when the two stretches differ in length.
        const int64_t j = k - (d - fade);
        const double h = weight(j);
        const float r = gain * rec[clipEnd - fade + j];
        return static_cast<float>(static_cast<double>(r) * (1.0 - h) +
                                  h * static_cast<double>(mix[to - fade + j]));
    }
};

SpliceShape checkSplice(const PlanarChannels& mix, const Repair& repair, int64_t from, int64_t to,
                        int64_t clipStart, int64_t clipEnd, int64_t fadeFrames, float gain) {
    const bool bounds =
        !mix.empty() && from >= 0 && from < to && repair.channels.size() == mix.size() &&
        clipStart >= 0 && clipStart < clipEnd && to <= static_cast<int64_t>(mix.front().size()) &&
        fadeFrames >= 0 && clipEnd <= static_cast<int64_t>(repair.channels.front().size());
    if (!bounds) throw std::runtime_error("Invalid replacement boundaries.");
    // Every channel must hold the frames the first one promises.
    for (const Channel& c : mix)
        if (static_cast<int64_t>(c.size()) < to)
            throw std::runtime_error("Invalid replacement boundaries.");
    for (const Channel& c : repair.channels)
        if (static_cast<int64_t>(c.size()) < clipEnd)
            throw std::runtime_error("Invalid replacement boundaries.");
    if (!validLevelGain(gain)) throw std::runtime_error("Invalid level-match gain.");
    // Half of each stretch is the limit, so the fades never overlap and the mix samples they read
    // stay inside [from, to). With 10 mix frames, 6 recording frames and fadeFrames 8 this is
    // min(5, 8, 3) = 3: samples 0–2 fade in and 3–5 fade out.
    const int64_t fade = std::min({(to - from) / 2, fadeFrames, (clipEnd - clipStart) / 2});
    return {from, to, clipStart, clipEnd, std::max<int64_t>(fade, 0), gain};
}

} // namespace

float gainFromDb(double gainDb) {
    return static_cast<float>(std::pow(10.0, gainDb / 20.0));
}

bool validLevelGain(float gain) {
    return std::isfinite(gain) && gain > 0.0f && gain <= kMaxGain;
}

PlanarChannels spliceReplacement(const PlanarChannels& mix, const Repair& repair, int64_t from,
                                 int64_t to, int64_t clipStart, int64_t clipEnd, int64_t fadeFrames,
                                 float gain) {
    const SpliceShape shape =
        checkSplice(mix, repair, from, to, clipStart, clipEnd, fadeFrames, gain);
    PlanarChannels out(mix.size());
    for (size_t c = 0; c < mix.size(); ++c) {
        const Channel& m = mix[c];
        const Channel& r = repair.channels[c];
        const int64_t length = static_cast<int64_t>(mix.front().size());
        Channel& o = out[c];
        o.reserve(static_cast<size_t>(from + shape.used() + (length - to)));
        o.insert(o.end(), m.begin(), m.begin() + from);
        for (int64_t k = 0; k < shape.used(); ++k) o.push_back(shape.replaced(m, r, k));
        o.insert(o.end(), m.begin() + to, m.begin() + length);
    }
    return out;
}

void spliceReplacementInPlace(PlanarChannels& mix, const Repair& repair, int64_t from, int64_t to,
                              int64_t clipStart, int64_t clipEnd, int64_t fadeFrames, float gain) {
    const SpliceShape shape =
        checkSplice(mix, repair, from, to, clipStart, clipEnd, fadeFrames, gain);
    const int64_t used = shape.used();
    const int64_t removed = to - from;
    const size_t count = mix.size();
    // Everything that may throw (the replaced stretches, room to grow) comes first.
    std::vector<Channel> middles(count, Channel(static_cast<size_t>(used)));
    // The crossfades read mix samples inside [from, to), which are overwritten further down, so
    // the whole stretch is worked out beforehand.
    for (size_t c = 0; c < count; ++c)
        for (int64_t k = 0; k < used; ++k)
            middles[c][static_cast<size_t>(k)] = shape.replaced(mix[c], repair.channels[c], k);
    // Arrays opened with room take the longer result in place. Any channel without it moves, with
    // the others, into new arrays written once (with room again for the next such edit).
    std::vector<uint64_t> lengths;
    bool regrow = false;
    for (const Channel& m : mix) {
        lengths.push_back(m.size() + static_cast<uint64_t>(used) - static_cast<uint64_t>(removed));
        // When no channel sets this, the insert at the end of the function fits the existing
        // capacity, so it cannot reallocate and fail halfway through the edit.
        regrow = regrow || (used > removed && m.capacity() < lengths.back());
    }
    PlanarChannels grown;
    if (regrow) reserveMapped(lengths, kEditRoomFrames, grown);
    // One thread per channel: each moves hundreds of megabytes on a long mix.
    runParallel(count, count, [&](size_t c) {
        Channel& m = mix[c];
        const Channel& middle = middles[c];
        if (regrow) {
            Channel& g = grown[c];
            g.insert(g.end(), m.begin(), m.begin() + from);
            g.insert(g.end(), middle.begin(), middle.end());
            g.insert(g.end(), m.begin() + to, m.end());
            m.swap(g);
            Channel().swap(g); // the old array goes before the other channels finish
            return;
        }
        // The shared length is overwritten first, then the difference is erased or inserted. For
        // from 100 and to 200, a stretch of 60 overwrites 100–159 and erases 160–199; one of 150
        // overwrites 100–199 and inserts its last 50 frames at 200.
        const int64_t kept = std::min(used, removed);
        std::copy(middle.begin(), middle.begin() + kept, m.begin() + from);
        if (used < removed)
            m.erase(m.begin() + from + used, m.begin() + to);
        else if (used > removed)
            m.insert(m.begin() + to, middle.begin() + kept, middle.end());
    });
}

PlanarChannels renderSplicePreview(const PlanarChannels& mix, const Repair& repair, int64_t from,
                                   int64_t to, int64_t clipStart, int64_t clipEnd,
                                   int64_t fadeFrames, float gain, bool ending,
                                   int64_t contextFrames) {
    const SpliceShape shape =
        checkSplice(mix, repair, from, to, clipStart, clipEnd, fadeFrames, gain);
    if (contextFrames <= 0) throw std::runtime_error("Invalid preview duration.");
    const int64_t length = static_cast<int64_t>(mix.front().size());
    const int64_t d = shape.used();
    const int64_t total = length + d - (to - from);
    const int64_t join = ending ? from + d : from;
    const int64_t first = std::max<int64_t>(0, join - contextFrames);
    // The inner min keeps the sum from overflowing when contextFrames is huge; the outer one cuts
    // the window at the end of the result.
    const int64_t last = std::min(join + std::min(contextFrames, total), total);
    PlanarChannels out(mix.size());
    for (size_t c = 0; c < mix.size(); ++c) {
        const Channel& m = mix[c];
        const Channel& r = repair.channels[c];
        Channel& o = out[c];
        o.reserve(static_cast<size_t>(std::max<int64_t>(0, last - first)));
        // p counts frames of the spliced result; past the new stretch the shift is undone. With
        // from 100, to 200 and d 150, result frame 250 reads mix frame 250 − 100 − 150 + 200 =
        // 200.
        for (int64_t p = first; p < last; ++p) {
            if (p < from)
                o.push_back(m[p]);
            else if (p < from + d)
                o.push_back(shape.replaced(m, r, p - from));
            else
                o.push_back(m[p - from - d + to]);
        }
    }
    return out;
}

} // namespace quillbarrow::repair
