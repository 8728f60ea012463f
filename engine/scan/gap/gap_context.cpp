#include "scan/gap/gap_context.h"

#include "analysis/band_features.h"
#include "scan/median.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

// The stretch's edges are found on a smoothed level and may be a few tenths of a second off;
// the rows this near them are left out on both sides of the comparison.
constexpr double kEdgeSeconds = 0.5;
constexpr double kMinInsideSeconds = 1.0;
// The places compared: the first whole number of bars that clears the stretch, and the next few
// (a pattern may last two or four bars), on either side; a row or two either way for the tempo's
// rounding.
constexpr int kBarCounts = 4;
constexpr int kSlackRows = 2;
constexpr double kClearSeconds = 0.25;
constexpr double kLnToDb = kBandFeatureNatsToDb;
constexpr double kQuietBandDb = 30.0; // a band this far under the loudest holds no music
// How far the rows' falls may spread (median absolute deviation, dB) for the same music at one
// gain. The same bars differ by the noise of their hats and the odd fill; another part of the
// song differs by its whole pattern: a kick that is there on one side and not on the other.
constexpr double kSameMusicSpreadDb = 2.5;
// And the stretch is quieter than that place by this much at least: a place as quiet as the
// stretch (more of a long intro or breakdown) says nothing about a loss.
constexpr double kMinFallDb = 6.0;
// The rows of all bands pooled can agree while one band falls further than the others: the
// median of the pool is that of the bands that agree. A fader lowers every band by the same
// number of dB, so each band's own median fall lies within this much of the others'; a breakdown
// set against the drop after it has lost its kick and bass, and its lows fall several dB more.
constexpr double kBandsOneGainDb = 3.0;

} // namespace

bool longEnoughToCompare(double from, double to) {
    return to - from - 2.0 * kEdgeSeconds >= kMinInsideSeconds;
}

bool sameMusicQuieter(const PlanarChannels& channels, uint32_t rate, double from, double to,
                      double barSeconds) {
    if (channels.empty() || rate == 0 || !(barSeconds > 0.0) || !std::isfinite(barSeconds))
        return true;
    const double audio = static_cast<double>(channels[0].size()) / rate;
    if (!longEnoughToCompare(from, to)) return true;
    const double in0 = from + kEdgeSeconds, in1 = to - kEdgeSeconds;
    const int first = static_cast<int>(std::ceil((to - from + kClearSeconds) / barSeconds));
    const double reach = (first + kBarCounts - 1) * barSeconds + 1.0;
    const double a = std::max(0.0, in0 - reach), b = std::min(audio, in1 + reach);
    const auto rows = threeBandFeaturesOfRange(channels, rate, static_cast<uint64_t>(a * rate),
                                               static_cast<uint64_t>(b * rate));
    const auto rowOf = [&](double t) {
        return static_cast<std::ptrdiff_t>(std::llround((t - a) * kBandFeatureRowsPerSecond));
    };
    const std::ptrdiff_t r0 = rowOf(in0), r1 = rowOf(in1),
                         n = static_cast<std::ptrdiff_t>(rows.size());
    if (r0 < 0 || r1 > n) return true;
    bool judged = false;
    double best = 1e9;
    std::vector<double> falls, band;
    for (int count = first; count < first + kBarCounts; ++count)
        for (const int side : {-1, 1}) {
            const std::ptrdiff_t shift =
                std::llround(side * count * barSeconds * kBandFeatureRowsPerSecond);
            for (std::ptrdiff_t s = -kSlackRows; s <= kSlackRows; ++s) {
                const std::ptrdiff_t d = shift + s;
                if (r0 + d < 0 || r1 + d > n) continue;
                // The bands that hold music at that place.
                std::array<double, 3> mean{};
                std::array<size_t, 4> bandFrom{}; // where each band's falls start in `falls`
                for (std::ptrdiff_t r = r0; r < r1; ++r)
                    for (size_t k = 0; k < 3; ++k) mean[k] += rows[r + d][k] * kLnToDb;
                const double loudest =
                    *std::max_element(mean.begin(), mean.end()) / static_cast<double>(r1 - r0);
                falls.clear();
                for (size_t k = 0; k < 3; ++k) {
                    bandFrom[k] = falls.size();
                    if (mean[k] / static_cast<double>(r1 - r0) < loudest - kQuietBandDb) continue;
                    for (std::ptrdiff_t r = r0; r < r1; ++r)
                        falls.push_back((rows[r][k] - rows[r + d][k]) * kLnToDb);
                }
                bandFrom[3] = falls.size();
                if (falls.empty()) continue;
                judged = true;
                const double m = median(falls);
                if (-m < kMinFallDb) continue;
                double lowest = 1e9, highest = -1e9;
                for (size_t k = 0; k < 3; ++k) {
                    if (bandFrom[k + 1] == bandFrom[k]) continue;
                    band.assign(falls.begin() + static_cast<std::ptrdiff_t>(bandFrom[k]),
                                falls.begin() + static_cast<std::ptrdiff_t>(bandFrom[k + 1]));
                    const double bm = medianInPlace(band);
                    lowest = std::min(lowest, bm);
                    highest = std::max(highest, bm);
                }
                if (highest - lowest > kBandsOneGainDb) continue;
                for (double& f : falls) f = std::abs(f - m);
                best = std::min(best, median(falls));
            }
        }
    return !judged || best <= kSameMusicSpreadDb;
}

} // namespace quillbarrow::scan
