#include "scan/false_start/false_start_shape.h"

#include "scan/false_start/false_start_rules.h"
#include "scan/median.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr long kRows = kBandFeatureRowsPerSecond;
constexpr double kNatsToDb = kBandFeatureNatsToDb;
// The sharpest rise is looked for from two seconds before the first risen second to one after
// it, the sharpest fall from three seconds before the first second gone to one after it: the
// whole-second means place a step anywhere within a second or two of them.
constexpr long kOnsetLeadSeconds = 2;
constexpr long kOnsetLagSeconds = 1;
constexpr long kCutLeadSeconds = 3;
constexpr long kCutLagSeconds = 1;
constexpr long kEdgeWindowRows = kRows; // a step is a change between the seconds either side
// The energy is a running mean over a second, read from the held stretch without the second
// and a half at either edge and from the four and a half seconds before the onset that end a
// second and a half before it.
constexpr long kEnergyBoxRows = kRows;
constexpr long kEdgeMarginRows = kRows * 3 / 2;
constexpr long kBeforeRows = kRows * 9 / 2;
} // namespace

FalseStartShape falseStartShape(const std::vector<BandTriple>& features, size_t firstSecond,
                                size_t goneSecond) {
    const long first = static_cast<long>(firstSecond) * kRows;
    const long gone = static_cast<long>(goneSecond) * kRows;
    // Sums over the rows the windows below reach, not over the whole mix.
    const long lo = std::max(0L, first - kOnsetLeadSeconds * kRows - kEdgeWindowRows -
                                     kEdgeMarginRows - kBeforeRows - kEnergyBoxRows);
    const long rows = std::min(static_cast<long>(features.size()),
                               gone + kCutLagSeconds * kRows + kEdgeWindowRows + kEnergyBoxRows);
    std::vector<double> logSum(static_cast<size_t>(std::max(rows - lo, 0L)) + 1, 0.0),
        energySum(logSum.size(), 0.0), lowSum(logSum.size(), 0.0), highSum(logSum.size(), 0.0);
    for (long h = lo; h < rows; ++h) {
        const BandTriple& row = features[static_cast<size_t>(h)];
        const auto k = static_cast<size_t>(h - lo);
        logSum[k + 1] = logSum[k] + row[1];
        energySum[k + 1] = energySum[k] + std::exp(row[1]);
        lowSum[k + 1] = lowSum[k] + std::exp(row[0]);
        highSum[k + 1] = highSum[k] + std::exp(row[2]);
    }
    const auto mean = [&](const std::vector<double>& sum, long a, long b) {
        a = std::clamp(a, lo, rows);
        b = std::clamp(b, lo, rows);
        return b > a ? (sum[static_cast<size_t>(b - lo)] - sum[static_cast<size_t>(a - lo)]) /
                           static_cast<double>(b - a)
                     : 0.0;
    };
    // The row in [from, to] with the largest change of the mean log level from the window
    // before it to the window after it (a rise when `sign` is 1, a fall when -1).
    const auto sharpest = [&](long from, long to, double sign) {
        long best = std::clamp(from, lo, rows);
        double bestChange = -1e300;
        for (long h = std::max(from, lo); h <= std::min(to, rows); ++h) {
            const double change = sign * (mean(logSum, h, h + kEdgeWindowRows) -
                                          mean(logSum, h - kEdgeWindowRows, h));
            if (change > bestChange) {
                bestChange = change;
                best = h;
            }
        }
        return best;
    };
    const long onset =
        sharpest(first - kOnsetLeadSeconds * kRows, first + kOnsetLagSeconds * kRows, 1.0);
    const long cut = std::max(
        onset + 1, sharpest(gone - kCutLeadSeconds * kRows, gone + kCutLagSeconds * kRows, -1.0));

    const auto riseDb = [&](const std::vector<double>& sum) {
        const auto boxed = [&](long a, long b) {
            std::vector<double> out;
            for (long h = std::max(a, lo); h < std::min(b, rows); ++h)
                out.push_back(mean(sum, h - kEnergyBoxRows / 2, h + kEnergyBoxRows / 2 + 1));
            return out;
        };
        auto held = boxed(onset + kEdgeMarginRows, cut - kEdgeMarginRows);
        if (held.empty()) held = boxed(onset, cut);
        const double before =
            median(boxed(onset - kEdgeMarginRows - kBeforeRows, onset - kEdgeMarginRows));
        const double during = median(std::move(held));
        return before > 0.0 && during > 0.0 ? kNatsToDb * std::log(during / before) : 0.0;
    };

    FalseStartShape shape;
    shape.onset = static_cast<double>(onset) / kRows;
    shape.cut = static_cast<double>(cut) / kRows;
    shape.energyRiseDb = riseDb(energySum);
    shape.lowRiseDb = riseDb(lowSum);
    shape.highRiseDb = riseDb(highSum);
    return shape;
}

bool isStartedAndCut(const FalseStartShape& shape) {
    using namespace false_start_rules;
    return shape.heldSeconds() <= kMaxHeldSeconds && shape.energyRiseDb >= kMinEnergyRiseDb &&
           std::min(shape.lowRiseDb, shape.highRiseDb) > -kMaxBandFallDb;
}

} // namespace quillbarrow::scan
