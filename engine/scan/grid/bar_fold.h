#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Bar-level views of an onset envelope: the period at which the onset pattern of a few stretches
// repeats, measured over several bars at once, and how far one stretch's pattern lies from
// another's once both are folded on that period. Positions and periods are in envelope values.
namespace quillbarrow::scan {

struct RepeatPeriod {
    double period = 0.0; // NaN when no period in reach repeats the pattern
    double score = 0.0;  // the mean normalised autocorrelation at its multiples
};

// The period within `reach` (a share) of `guess` at which the stretches' onset patterns repeat
// best: the normalised autocorrelation at one, two and three periods (as many as leave a period's
// overlap in a stretch), averaged over the stretches.
RepeatPeriod repeatPeriod(std::span<const std::span<const float>> stretches, double guess,
                          double reach);

struct FoldedLag {
    double lag = 0.0;    // in [0, period): how much later b's pattern falls than a's
    double score = -1.0; // the normalised circular correlation at that lag
    double still = -1.0; // … and at no lag
};

// `a` and `b` folded on `period` from a common origin (`aStart`, `bStart`: the positions of
// their first values from it), and the circular lag at which b's folded pattern best matches
// a's. Score −1 when either fold is flat.
FoldedLag foldedLag(std::span<const float> a, double aStart, std::span<const float> b,
                    double bStart, double period);

// `x` folded on `period` from the origin (`start`: the position of its first value) into `bins`
// bins: each bin's mean, less the mean of all bins.
std::vector<double> foldPattern(std::span<const float> x, double start, double period, size_t bins);

} // namespace quillbarrow::scan
