/*
 * Counts how often the fullest phase jumps by a given distance in the music around a stretch, and
 * caps the confidence of beat clashes that lie within given stretches. The counting only reads its
 * windows; the capping edits the findings in place and removes none.
 */
#include "scan/clash/clash_traded_phases.h"

#include "scan/clash/clash_finding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillbarrow::scan {
namespace {

constexpr double kAroundSeconds = 60.0;
// One window between two that read a single phase is stepped over.
constexpr double kNextWindowSeconds = 2.0 * kClashWindowStepSeconds;
constexpr double kMinTradeBins = 2.0;

// The short way round the beat: bins 1 and 15 of 16 are 2 apart, not 14.
int circularDistance(int a, int b, int bins) {
    const int d = std::abs(a - b) % bins;
    return std::min(d, bins - d);
}

} // namespace

int phaseTradesAround(const std::vector<WindowPhase>& windows, int bins, double start, double end,
                      double moveBeats) {
    if (bins < 1 || windows.size() < 2) return 0;
    const double move = std::abs(moveBeats) * bins;
    // From one window to the next the fullest phase wanders by a bin on its own.
    if (!(move >= kMinTradeBins)) return 0;
    // Windows starting inside the stretch are left out, so the phase passing there does not count
    // as its own evidence.
    const auto around = [&](const WindowPhase& w) {
        return (w.start >= start - kAroundSeconds && w.start < start) ||
               (w.start >= end && w.start <= end + kAroundSeconds);
    };
    int trades = 0;
    for (size_t k = 1; k < windows.size(); ++k) {
        const WindowPhase& a = windows[k - 1];
        const WindowPhase& b = windows[k];
        if (!around(a) || !around(b) || b.start - a.start > kNextWindowSeconds) continue;
        // With 16 bins and a move of 0.25 beats, the distance sought is 4 bins, so 3 to 5 count,
        // in either direction.
        if (std::abs(circularDistance(a.bin, b.bin, bins) - move) <= 1.0) ++trades;
    }
    return trades;
}

void lowerClashesWithinTrades(const std::vector<std::pair<double, double>>& traded,
                              size_t firstClash, Findings& findings) {
    for (size_t k = firstClash; k < findings.size(); ++k) {
        Finding& f = findings[k];
        // Skipping findings already at or under the cap keeps the assignment below from raising a
        // confidence.
        if (f.kind != kBeatClash || f.confidence <= kTradedClashConfidence) continue;
        for (const auto& [start, end] : traded)
            if (f.start >= start - kClashWindowStepSeconds &&
                f.end <= end + kClashWindowStepSeconds) {
                f.confidence = kTradedClashConfidence;
                break;
            }
    }
}

} // namespace quillbarrow::scan
