/*
 * Cuts a beat clash down to its longest run of windows that no tempo change touches. Each change
 * is widened to the whole tempo windows it meets, clash windows overlapping that span are struck
 * out, and the longest run left becomes a new finding, unless it is too short.
 */
#include "scan/clash/clash_tempo_blocks.h"

#include "scan/clash/clash_finding.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr double kMinClearSeconds = 12.0; // three windows in a row

} // namespace

std::optional<Finding> clashClearOfTempoChanges(const Finding& clash, const Findings& findings) {
    if (clash.kind != kBeatClash) return std::nullopt;
    const auto windows =
        static_cast<int>(std::ceil((clash.end - clash.start) / kClashWindowStepSeconds));
    if (windows <= 0) return std::nullopt;
    std::vector<bool> clear(static_cast<size_t>(windows), true);
    for (const Finding& f : findings) {
        if (f.kind != kTempoChange) continue;
        // The tempo windows the change meets.
        const double from = std::floor(f.start / kTempoWindowSeconds) * kTempoWindowSeconds;
        const double to = std::ceil(f.end / kTempoWindowSeconds) * kTempoWindowSeconds;
        for (int k = 0; k < windows; ++k) {
            const double t = clash.start + k * kClashWindowStepSeconds;
            // A change at 40–41 s blocks 30–60 s: of a clash over 10–60 s, the windows at 10, 14,
            // 18 and 22 s stay clear, which gives 10–26 s.
            if (t < to && t + kClashWindowSeconds > from) clear[static_cast<size_t>(k)] = false;
        }
    }
    int bestFirst = 0, bestCount = 0;
    for (int k = 0, run = 0; k < windows; ++k) {
        run = clear[static_cast<size_t>(k)] ? run + 1 : 0;
        if (run > bestCount) bestCount = run, bestFirst = k - run + 1;
    }
    const double start = clash.start + bestFirst * kClashWindowStepSeconds;
    // The window count is rounded up, so the last step can pass the clash's end.
    const double end = std::min(clash.end, start + bestCount * kClashWindowStepSeconds);
    if (end - start < kMinClearSeconds) return std::nullopt;
    Finding kept = clashOver(start, end);
    kept.confidence = std::min(kept.confidence, clash.confidence);
    return kept;
}

} // namespace quillbarrow::scan
