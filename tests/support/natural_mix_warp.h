#pragma once

// The time warps that plant timing jumps, pitch dips and tempo changes in a generated mix
// (natural_mix.h): a warp resamples everything after its start, and carries any time of the
// mix before the warp to the time at which the same sound plays after it.

#include "support/natural_mix_track.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace testaudio::naturaldetail {

// A time warp of the finished mix from `at` (seconds): output second x ≥ at plays source second
// at + min(x - at, length) · speedIn + max(0, x - at - length) · speedAfter - shift.
struct Warp {
    double at = 0.0;
    double length = 0.0;
    double speedIn = 1.0;
    double speedAfter = 1.0;
    double shift = 0.0; // seconds, whole samples

    double source(double x) const {
        if (x < at) return x;
        const double d = x - at;
        return at + std::min(d, length) * speedIn + std::max(0.0, d - length) * speedAfter - shift;
    }
    // The output second at which source second s now sounds (inverse of source()).
    double carry(double s) const {
        if (s < at) return s;
        const double inEnd = at + length * speedIn - shift;
        if (length > 0.0 && s < inEnd) return at + (s + shift - at) / speedIn;
        const double x = at + length + (s - inEnd) / speedAfter;
        return std::max(x, at);
    }
    void apply(std::vector<float>& mix) const {
        const double end = carry(mix.size() / kRate);
        std::vector<float> out(static_cast<size_t>(end * kRate));
        const size_t first = std::min(sampleOf(at), out.size());
        std::copy_n(mix.begin(), std::min(first, mix.size()), out.begin());
        for (size_t i = first; i < out.size(); ++i) {
            const double pos = source(i / kRate) * kRate;
            const double whole = std::floor(pos + 1e-7);
            const double frac = pos - whole;
            const auto k = static_cast<size_t>(std::max(0.0, whole));
            if (k >= mix.size()) break;
            const float next = k + 1 < mix.size() ? mix[k + 1] : 0.0f;
            out[i] = frac < 1e-6 ? mix[k] : static_cast<float>(mix[k] * (1 - frac) + next * frac);
        }
        mix = std::move(out);
    }
};

} // namespace testaudio::naturaldetail
