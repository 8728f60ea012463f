#include "scan/clash/clash_drift_approach.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_grid.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Where readGridAcross reads the side after a stretch: 16 s from 4 s past its end.
constexpr double kAfterGap = 4.0;
constexpr double kAfterSide = 16.0;

} // namespace

void joinRunsToALaterDrift(const std::vector<float>& envelope, double u,
                           const std::vector<double>& windowTempos, double reach, double readEnd,
                           double minStepPercent, double maxStepPercent,
                           const std::vector<std::pair<double, double>>& runs, size_t firstClash,
                           Findings& findings) {
    if (runs.empty()) return; // no clash's grid needs reading
    // The tempo step read across a clash (percent, signed), 0 where no step of a drift is read.
    const auto driftStep = [&](const Finding& f) {
        const double end = clashReadTo(f.start, f.end, reach, readEnd);
        const GridAcross grid = readGridAcross(envelope, u, f.start, end, windowTempos);
        const double step = grid.read ? grid.tempoStep * 100.0 : 0.0;
        return std::abs(step) >= minStepPercent && std::abs(step) < maxStepPercent ? step : 0.0;
    };
    std::vector<double> steps(findings.size(), 0.0);
    for (size_t k = firstClash; k < findings.size(); ++k)
        if (findings[k].kind == kBeatClash) steps[k] = driftStep(findings[k]);
    // The later clash each run is heard in, if any.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> into(findings.size(), kNone);
    for (size_t k = firstClash; k < findings.size(); ++k) {
        const Finding& run = findings[k];
        if (run.kind != kBeatClash || steps[k] == 0.0 || !clashIsOneOf(run, runs)) continue;
        const double afterFrom = run.end + reach + kAfterGap;
        const double afterTo = afterFrom + kAfterSide;
        for (size_t j = firstClash; j < findings.size() && into[k] == kNone; ++j) {
            const Finding& later = findings[j];
            if (j != k && later.kind == kBeatClash && later.start >= run.end &&
                later.start < afterTo && later.end + reach > afterFrom && steps[j] * steps[k] > 0.0)
                into[k] = j;
        }
    }
    // Latest first, so that a run heard in another run carries on into the clash that one joins.
    std::vector<size_t> order;
    for (size_t k = firstClash; k < findings.size(); ++k)
        if (into[k] != kNone) order.push_back(k);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return findings[a].start > findings[b].start; });
    for (const size_t k : order) {
        size_t j = into[k];
        while (into[j] != kNone) j = into[j];
        Finding& drift = findings[j];
        drift.start = std::min(drift.start, findings[k].start);
        drift.confidence = std::max(drift.confidence, findings[k].confidence);
        drift.note = clashNote(drift.end - drift.start);
    }
    std::erase_if(findings,
                  [&, k = size_t{0}](const Finding&) mutable { return into[k++] != kNone; });
}

} // namespace quillbarrow::scan
