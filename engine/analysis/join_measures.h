#pragma once

#include "analysis/band_features.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quillbarrow {

// How alike two runs of feature rows are: per band the Pearson correlation of X[x + round(s·f)]
// with Y[y + f] for f = 0, stride, 2·stride … below n, a band whose variance in X or Y is not
// above 0.002 per pair counting 0; the mean of the three (−1 … 1). Pairs that would fall outside
// either run are left out.
double threeBandSimilarity(std::span<const BandTriple> X, std::span<const BandTriple> Y, int32_t x,
                           int32_t y, int32_t n, int32_t stride, double speed);

// `count` samples of `channel` from `start`, band-limited by a second-order high-pass
// (highPassHz > 0) and low-pass (lowPassHz > 0), each run twice, after a pre-roll of up to a
// quarter second that settles the filters. Samples past the end of the channel read as 0.
std::vector<float> bandFilterSegment(std::span<const float> channel, uint64_t start, uint64_t count,
                                     uint32_t sampleRate, double highPassHz, double lowPassHz);

// Two segments of one channel through the same band, each bit for bit as bandFilterSegment gives
// it, filtered side by side in one pass.
std::array<std::vector<float>, 2> bandFilterSegments(std::span<const float> channel,
                                                     std::array<uint64_t, 2> start,
                                                     std::array<uint64_t, 2> count,
                                                     uint32_t sampleRate, double highPassHz,
                                                     double lowPassHz);

} // namespace quillbarrow
