#include "scan/false_start/false_start_rise.h"

#include "scan/false_start/false_start_rules.h"
#include "scan/level/level_parts.h"

#include <algorithm>
#include <array>

namespace quillbarrow::scan {
namespace {

using namespace false_start_rules;

// Whether the mids in the seconds from `end` on (as many as there are, up to kAfterSeconds) have
// a median nearer the base level `base` than the risen level `risen`. The end of a breakdown
// lifts the mids for good, and a fill a few seconds later dips them for a moment only.
bool stayedDown(const std::vector<double>& mids, size_t end, double base, double risen) {
    const size_t to = std::min(mids.size(), end + kAfterSeconds);
    std::vector<double> after(mids.begin() + static_cast<std::ptrdiff_t>(end),
                              mids.begin() + static_cast<std::ptrdiff_t>(to));
    const auto mid = after.begin() + static_cast<std::ptrdiff_t>(after.size() / 2);
    std::nth_element(after.begin(), mid, after.end());
    return *mid - base < risen - *mid;
}

} // namespace

std::vector<MidRise> findMidRises(const std::vector<BandTriple>& features, double riseDb,
                                  double maxSeconds) {
    const size_t seconds = features.size() / kHopsPerSecond;
    std::vector<double> mids(seconds);
    for (size_t s = 0; s < seconds; ++s) {
        double sum = 0.0;
        for (size_t h = 0; h < kHopsPerSecond; ++h) sum += features[s * kHopsPerSecond + h][1];
        mids[s] = sum / kHopsPerSecond * kMidsToDb;
    }
    const auto mean3 = [&](size_t s) { return (mids[s] + mids[s + 1] + mids[s + 2]) / 3.0; };

    std::vector<MidRise> rises;
    for (size_t v = kFirstSecond; v + 6 < seconds; ++v) {
        std::array<double, kBaseSeconds - 1> base;
        std::copy(mids.begin() + static_cast<std::ptrdiff_t>(v - kBaseSeconds),
                  mids.begin() + static_cast<std::ptrdiff_t>(v - 1), base.begin());
        std::sort(base.begin(), base.end());
        const double g = base[base.size() / 2];
        if (g < kFloorDb) continue;
        bool held = mean3(v) >= g + riseDb;
        double rise = 0.0, risen = 0.0;
        for (size_t s = v; s < v + 5; ++s) {
            held = held && mids[s] >= g + riseDb - kHeldMarginDb;
            rise = std::max(rise, mids[s] - g);
            risen += mids[s] / 5.0;
        }
        bool stepped = false;
        for (size_t s = v - kStepLeadSeconds; s <= v + 1 && !stepped; ++s)
            stepped = mids[s + kStepSeconds] - mids[s] >= kStepDb;
        if (!held || !stepped) continue;
        const auto cutOff = [&](size_t i) {
            return std::max({mids[i], mids[i + 1], mids[i + 2]}) <= risen - kFallDb;
        };
        size_t end = 0;
        for (size_t i = v + 5;
             i + 2 < seconds && static_cast<double>(i) <= static_cast<double>(v) + maxSeconds; ++i)
            if (mean3(i) <= g + kGoneDb || cutOff(i)) {
                end = i;
                break;
            }
        if (end == 0 || !stayedDown(mids, end, g, risen)) continue;
        // A later second of the same rise reads a later part of a fade-in as its start.
        if (!rises.empty() && rises.back().gone == end) continue;
        rises.push_back({v, end, rise});
    }
    return rises;
}

} // namespace quillbarrow::scan
