/*
 * Measures how much of the power a burst adds to the mix lies in frequency bins that were nearly
 * empty on either side of it, and whether an earlier stretch already played those bins as loud.
 * One averaged spectrum each is taken before, during and after the burst, all with the same frame
 * length so that their bins line up. The two predicates at the end only hold the resulting shares
 * against thresholds.
 */
#include "scan/false_start/false_start_spectrum.h"

#include "model/fft.h"
#include "model/power_spectrum.h"
#include "scan/false_start/false_start_rules.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

using namespace false_start_rules;

// The mean power spectrum of Hann frames of n samples, half overlapping, over [from, to) s of the
// channels' sum; empty when the stretch reaches past the audio or no whole frame fits.
std::vector<double> meanPower(const PlanarChannels& channels, uint32_t rate, size_t n, double from,
                              double to) {
    const size_t frames = channels[0].size();
    const auto a = static_cast<size_t>(std::max(0.0, from * rate));
    const auto b = std::min(frames, static_cast<size_t>(std::max(0.0, to * rate)));
    if (from < 0.0 || to * rate > static_cast<double>(frames) || b < a + n) return {};
    return averagedPowerSpectrum(channels, static_cast<int64_t>(a), static_cast<int64_t>(b),
                                 static_cast<int32_t>(n));
}

} // namespace

AddedNotes addedNotes(const PlanarChannels& channels, uint32_t rate, double onset, double cut,
                      bool lookBack) {
    if (channels.empty() || channels[0].empty() || rate == 0 || !(cut > onset)) return {};
    // meanPower checks its range against the first channel alone, so the lengths must agree.
    for (const Channel& c : channels)
        if (c.size() != channels[0].size()) return {};
    const size_t n = fft::powerOfTwoCovering(kFrameSeconds, rate, 2);
    const auto before = meanPower(channels, rate, n, onset - kEdgeClearSeconds - kSideSeconds,
                                  onset - kEdgeClearSeconds);
    const auto after = meanPower(channels, rate, n, cut + kEdgeClearSeconds,
                                 cut + kEdgeClearSeconds + kSideSeconds);
    // Trimmed at both ends, the burst must still hold one whole frame, or the result keeps its -1.
    const auto during =
        meanPower(channels, rate, n, onset + kHeldClearSeconds, cut - kHeldClearSeconds);
    if (before.empty() || after.empty() || during.empty()) return {};
    const double hz = static_cast<double>(rate) / static_cast<double>(n);
    const auto lo = static_cast<size_t>(std::ceil(kLowHz / hz));
    const auto hi = std::min(before.size(), static_cast<size_t>(kHighHz / hz));
    // What the burst adds over the louder side, bin by bin, and which of it is new.
    std::vector<double> fresh(before.size(), 0.0);
    double added = 0.0, freshSum = 0.0;
    for (size_t k = lo; k < hi; ++k) {
        // With sides of 1 and 2 and 12 during, 10 is added, and it is new if 10 exceeds
        // kNewOverSide times 2.
        const double side = std::max(before[k], after[k]);
        const double more = std::max(0.0, during[k] - side);
        added += more;
        if (more > kNewOverSide * side) fresh[k] = more, freshSum += more;
    }
    AddedNotes out;
    out.newShare = added > 0.0 ? freshSum / added : 0.0;
    // Returning on a zero sum also keeps the division by freshSum below defined.
    if (!lookBack || freshSum <= 0.0) return out;
    const double first = std::max(0.0, onset - kHeardReachSeconds);
    // The last stretch ends where the before side begins; for an early onset this falls below
    // `first` and nothing is searched.
    const double last = onset - kEdgeClearSeconds - kSideSeconds - kHeardStretchSeconds;
    for (double a = first; a <= last; a += kHeardStepSeconds) {
        const auto p = meanPower(channels, rate, n, a, a + kHeardStretchSeconds);
        if (p.empty()) continue;
        double heard = 0.0;
        for (size_t k = lo; k < hi; ++k)
            if (fresh[k] > 0.0 && p[k] * kSamePowerRatio >= during[k]) heard += fresh[k];
        // Stretches don't add up: shares of 0.4 and 0.3 give 0.4.
        out.heardBeforeShare = std::max(out.heardBeforeShare, heard / freshSum);
    }
    return out;
}

bool bringsNotesOfItsOwn(const AddedNotes& added) {
    return added.newShare >= kMinNewShare;
}

// Also false when addedNotes ran without `lookBack`, as the share then stays 0.
bool heardBefore(const AddedNotes& added) {
    return added.heardBeforeShare >= kMaxHeardShare;
}

} // namespace quillbarrow::scan
