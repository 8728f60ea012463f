#include "analysis/tempo_octaves.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace quillbarrow::tempo {

namespace {

// Windows on each side that count: three half-minute windows span less than the part of a track
// a DJ plays alone, so a mix's next track (at its own tempo) weighs no more than the track itself.
constexpr size_t kOctaveContextWindows = 3;
// Two readings of this relative closeness are the same tempo.
constexpr double kSameTempo = 0.04;

bool sameTempo(double a, double b) {
    return a > 0.0 && b > 0.0 && std::fabs(a / b - 1.0) <= kSameTempo;
}

} // namespace

void agreeOctaves(std::span<double> bpms, double lowest, double highest) {
    const std::vector<double> read(bpms.begin(), bpms.end());
    const size_t n = read.size();
    for (size_t k = 0; k < n; ++k) {
        const double own = read[k];
        if (!(own > 0.0)) continue;
        for (const double ratio : {2.0, 0.5}) {
            const double other = own * ratio;
            if (other < lowest || other > highest) continue;
            size_t same = 0, otherBefore = 0, otherAfter = 0;
            for (size_t d = 1; d <= kOctaveContextWindows; ++d) {
                for (const bool before : {true, false}) {
                    if (before ? d > k : k + d >= n) continue;
                    const double bpm = read[before ? k - d : k + d];
                    if (sameTempo(bpm, own)) ++same;
                    if (sameTempo(bpm, other)) ++(before ? otherBefore : otherAfter);
                }
            }
            if (same == 0 && otherBefore > 0 && otherAfter > 0) {
                bpms[k] = other;
                break;
            }
        }
    }
}

} // namespace quillbarrow::tempo
