#include "scan/record_repeats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillbarrow::scan {
namespace {

// Two stretches of the same recorded music differ by what lossy coding and the feature hops'
// placement leave: a record's exact repeat by hundredths of a dB, its bars played again by a dB
// or two. A slip that changes one band by d dB leaves an RMS difference over the three bands of
// at least d/√3 against any stretch of the music without it; a repeat is called the same music
// this far under that bound.
constexpr double kUnderSlipShare = 0.85;
constexpr double kBands = 3.0;
// The music either side is compared with it: a record plays a part again with what leads into it
// and out of it, where two stretches of sustained music (a pad, a drone) may merely share a
// balance of bands.
constexpr size_t kContextRows = 100; // 4 s of rows either side
// Differences beyond this are no repeat of any kind's and are not measured to the end.
constexpr double kCeilingDb = 8.0;

} // namespace

namespace {

// RMS difference (nats) of rows [a, a + count) against [b, b + count); past `stop`, any value over
// it.
double rmsDifference(std::span<const BandTriple> rows, size_t a, size_t b, size_t count,
                     double stop) {
    const double stopSum = stop * stop * kBands * static_cast<double>(count);
    double sum = 0.0;
    for (size_t i = 0; i < count && sum <= stopSum; ++i)
        for (size_t band = 0; band < rows[0].size(); ++band) {
            const double d = static_cast<double>(rows[a + i][band]) - rows[b + i][band];
            sum += d * d;
        }
    return std::sqrt(sum / (kBands * static_cast<double>(std::max<size_t>(count, 1))));
}

// The smallest difference over the stretch [from, to) of any other stretch whose music either side
// (`context` rows, as far as the audio reaches) differs no more than the stretch itself.
double closestRepeat(std::span<const BandTriple> rows, size_t from, size_t to, size_t context) {
    double best = std::numeric_limits<double>::infinity();
    if (to <= from || to > rows.size()) return best;
    const size_t before = std::min(from, context);
    const size_t after = std::min(rows.size() - to, context);
    const size_t count = to - from, span = before + count + after;
    const double ceiling = kCeilingDb / kBandFeatureNatsToDb; // in the rows' nats
    for (size_t c = 0; c + span <= rows.size(); ++c) {
        const size_t at = c + before; // where the candidate's stretch starts
        if (c + span > from - before && c < to + after) continue; // overlapping
        const double stop = std::min(best, ceiling);
        const double inside = rmsDifference(rows, from, at, count, stop);
        if (!(inside < stop)) continue;
        const double around = std::max(rmsDifference(rows, from - before, c, before, stop),
                                       rmsDifference(rows, to, at + count, after, stop));
        best = std::min(best, std::max(inside, around));
    }
    return best * kBandFeatureNatsToDb;
}

} // namespace

double closestRepeatDb(std::span<const BandTriple> rows, size_t from, size_t to) {
    return closestRepeat(rows, from, to, kContextRows);
}

bool heardElsewhere(std::span<const BandTriple> rows, size_t from, size_t to,
                    double leastChangeDb) {
    return closestRepeatDb(rows, from, to) <= kUnderSlipShare * leastChangeDb / std::sqrt(kBands);
}

} // namespace quillbarrow::scan
