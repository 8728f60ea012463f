#include "scan/dropout/dropout_bands.h"

#include "analysis/band_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr double kRow = 1.0 / kBandFeatureRowsPerSecond;
constexpr double kWarmSeconds = 1.0;    // the band filters forget where they started
constexpr double kBeforeSeconds = 0.08; // the music just before the fall
// A band carries the music when it lies within this much of the loudest band there.
constexpr double kCarriesDb = 35.0;
// It sounds on when it falls no more than this under the music around …
constexpr double kSoundsOnDb = 8.0;
// … while another band falls this much further: no gain change does that.
constexpr double kUnevenDb = 25.0;

// The highs ring on when they fall no more than this under the music just before the fall.
constexpr double kHighsRingOnDb = 20.0;

using Bands = std::array<double, 3>;

// Mean band levels (dB) of the rows lying wholly inside [a, b) s; none when no row does.
bool meanOver(const std::vector<BandTriple>& rows, double first, double a, double b, Bands& out) {
    out = {};
    int n = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double t = first + static_cast<double>(r) * kRow;
        if (t < a - 1e-9 || t + kRow > b + 1e-9) continue;
        for (size_t k = 0; k < 3; ++k) out[k] += rows[r][k] * kBandFeatureNatsToDb;
        ++n;
    }
    if (n == 0) return false;
    for (double& v : out) v /= n;
    return true;
}

} // namespace

bool bandSoundsOnThrough(const PlanarChannels& channels, uint32_t rate, double startSec,
                         double endSec, double barSeconds) {
    if (channels.empty() || rate == 0 || !(endSec > startSec) || !(barSeconds > 0.0) ||
        !std::isfinite(barSeconds))
        return false;
    const double total = static_cast<double>(channels[0].size()) / rate;
    const double from = std::max(0.0, startSec - barSeconds - kWarmSeconds);
    const double to = std::min(total, endSec + barSeconds + kRow);
    if (startSec - barSeconds < from + kWarmSeconds * 0.5 || endSec + barSeconds > to) return false;
    const auto rows = threeBandFeaturesOfRange(channels, rate, static_cast<uint64_t>(from * rate),
                                               static_cast<uint64_t>(to * rate));
    Bands inside;
    if (!meanOver(rows, from, startSec, endSec, inside)) return false;
    // What the music plays there: the loudest of just before the fall and of the same place a
    // bar before and after, band by band. A hit of the pattern that lands inside the fall is in
    // the bars around too, so a band lifted by it there is not read as sounding on.
    Bands expected{-1e9, -1e9, -1e9};
    int references = 0;
    for (const auto& [a, b] : {std::pair{startSec - kBeforeSeconds, startSec},
                               std::pair{startSec - barSeconds, endSec - barSeconds},
                               std::pair{startSec + barSeconds, endSec + barSeconds}}) {
        Bands m;
        if (!meanOver(rows, from, a, b, m)) continue;
        for (size_t k = 0; k < 3; ++k) expected[k] = std::max(expected[k], m[k]);
        ++references;
    }
    if (references < 3) return false;
    const double loudest = *std::max_element(expected.begin(), expected.end());
    double deepest = 0.0, shallowestCarrying = 1e9;
    for (size_t k = 0; k < 3; ++k) {
        const double fall = expected[k] - inside[k];
        deepest = std::max(deepest, fall);
        if (expected[k] >= loudest - kCarriesDb)
            shallowestCarrying = std::min(shallowestCarrying, fall);
    }
    return shallowestCarrying <= kSoundsOnDb && deepest - shallowestCarrying >= kUnevenDb;
}

bool lowsEndUnderHighs(const PlanarChannels& channels, uint32_t rate, double startSec,
                       double endSec) {
    if (channels.empty() || rate == 0 || !(endSec > startSec)) return false;
    const double from = std::max(0.0, startSec - kWarmSeconds);
    if (startSec - kBeforeSeconds < from + kWarmSeconds * 0.5) return false;
    const auto rows = threeBandFeaturesOfRange(channels, rate, static_cast<uint64_t>(from * rate),
                                               static_cast<uint64_t>(endSec * rate));
    Bands before, inside;
    if (!meanOver(rows, from, startSec - kBeforeSeconds, startSec, before) ||
        !meanOver(rows, from, startSec, endSec, inside))
        return false;
    const double lows = before[0] - inside[0], highs = before[2] - inside[2];
    return highs <= kHighsRingOnDb && lows - highs >= kUnevenDb;
}

} // namespace quillbarrow::scan
