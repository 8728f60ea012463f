/*
 * Turns the stages' fractions into one overall figure and a stage name, both recomputed from all
 * stored fractions under the lock on every accepted report.
 */
#include "scan/stage_progress.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The weights sum to 1 and share the order of the names.
constexpr std::array<double, kStageCount> kStageWeights = {0.15, 0.10, 0.35, 0.30, 0.06, 0.04};
constexpr std::array<const char*, kStageCount> kStageNames = {"tempo", "levels", "touches",
                                                              "loops", "timing", "clash"};
// The overall fraction stays below 1 until the scan itself says "done".
constexpr double kMaxRunningFraction = 0.999;

} // namespace

void StageProgress::report(int stage, double fraction) {
    std::lock_guard lock(mutex_);
    if (stage < 0 || stage >= kStageCount) return;
    // NaN would pass through std::clamp and spoil the sum.
    fractions_[static_cast<size_t>(stage)] =
        std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    double overall = 0.0;
    for (size_t k = 0; k < fractions_.size(); ++k) overall += kStageWeights[k] * fractions_[k];
    overall = std::min(overall, kMaxRunningFraction);
    const char* name = "done";
    double least = 2.0;
    // The strict comparison gives ties to the earlier stage: touches at 0.5 with the rest at 0
    // reports 0.175 and "tempo".
    for (size_t k = 0; k < fractions_.size(); ++k)
        if (fractions_[k] < 1.0 && fractions_[k] < least) {
            least = fractions_[k];
            name = kStageNames[k];
        }
    if (callback_) callback_(overall, name);
}

StageReporter StageProgress::reporter(int stage) {
    // The object must outlive its reporters, which hold its address.
    return [this, stage](double fraction, const char*) { report(stage, fraction); };
}

} // namespace quillbarrow::scan
