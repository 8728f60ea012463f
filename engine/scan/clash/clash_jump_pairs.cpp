#include "scan/clash/clash_jump_pairs.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The moves in and out of a passing phase are both the other deck's offset, read by the same
// locator: they agree within its reading of one step. Planted jumps that follow one another
// (120 ms early, 150 ms late) differ by far more.
constexpr double kUndoneMs = 12.0;
// The other deck holds the grid while it plays at full level: two windows at the least, and 12
// bars down to 70 BPM at the most.
constexpr double kMinApartSeconds = 8.0;
constexpr double kMaxApartSeconds = 44.0;

double middle(const Finding& f) {
    return (f.start + f.end) / 2.0;
}

} // namespace

std::vector<JumpsThatCameBack> takeJumpsThatCameBack(Findings& findings, size_t last) {
    last = std::min(last, findings.size());
    std::vector<size_t> jumps;
    for (size_t k = 0; k < last; ++k)
        if (findings[k].kind == kTimingJump && std::isfinite(findings[k].magnitude))
            jumps.push_back(k);
    std::sort(jumps.begin(), jumps.end(),
              [&](size_t a, size_t b) { return findings[a].start < findings[b].start; });
    std::vector<JumpsThatCameBack> pairs;
    std::vector<size_t> taken;
    // Only neighbours pair: a jump between two others is a move of its own that the pair's
    // second move may have undone only in part.
    for (size_t j = 0; j + 1 < jumps.size(); ++j) {
        const Finding& in = findings[jumps[j]];
        const Finding& out = findings[jumps[j + 1]];
        const double apart = out.start - in.start;
        const bool undone = in.magnitude * out.magnitude < 0.0 &&
                            std::abs(in.magnitude + out.magnitude) <= kUndoneMs;
        if (!undone || apart < kMinApartSeconds || apart > kMaxApartSeconds) continue;
        pairs.push_back({middle(in), middle(out), in, out});
        taken.push_back(jumps[j]);
        taken.push_back(jumps[j + 1]);
        ++j;
    }
    std::sort(taken.begin(), taken.end());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(*it));
    return pairs;
}

void restoreJumpsWithoutClash(const std::vector<JumpsThatCameBack>& pairs, size_t firstClash,
                              Findings& findings) {
    firstClash = std::min(firstClash, findings.size());
    for (const JumpsThatCameBack& pair : pairs) {
        const bool heard =
            std::any_of(findings.begin() + static_cast<std::ptrdiff_t>(firstClash), findings.end(),
                        [&](const Finding& f) {
                            return f.kind == kBeatClash && f.start < pair.end && pair.start < f.end;
                        });
        if (heard) continue;
        findings.push_back(pair.in);
        findings.push_back(pair.out);
    }
}

} // namespace quillbarrow::scan
