#pragma once

#include "analysis/band_features.h"
#include "analysis/envelopes.h"
#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

// The one pass over the samples behind the onset envelopes and the three-band features: from a
// first frame, per-hop energy sums of the full band and below 150 Hz (for the envelopes) and
// per-row mean energies of three bands split at 180 Hz and 2200 Hz (for the features), each
// summed over the channels in channel order. Both can be asked for at once, so a stretch that
// needs both is read only once.
//
// Pure; the sums are exactly those of running each filter over each channel on its own. Damaged
// samples (NaN or infinite) read as silence.
struct BandEnergyRequest {
    int64_t firstFrame = 0;
    int64_t envelopeHop = 0;  // frames per envelope hop
    int64_t envelopeHops = 0; // 0: no envelope sums
    int64_t featureHop = 0;   // frames per feature row
    int64_t featureRows = 0;  // 0: no feature sums
};

// Turns hop sums, given in hop order, into onset envelopes: the rise of the smoothed log energy
// over `windowHops` hops. Keeps only the last few hops, so an hour of hops needs no more memory
// than its output.
class EnvelopeBuilder {
  public:
    EnvelopeBuilder(int64_t hops, int32_t windowHops, bool wantLow, bool wantFull);
    // The energy sums of the next `count` hops: full band and below 150 Hz, summed over the
    // channels.
    void add(const double* full, const double* low, size_t count);
    OnsetEnvelopes take() { return std::move(out_); }
    // Forgets every hop added so far.
    void restart();

  private:
    void smooth(std::vector<double>& raw, std::vector<double>& logs, const double* values,
                size_t count);

    size_t window_;
    size_t next_ = 0; // hops added so far
    bool wantLow_;
    bool wantFull_;
    std::vector<double> rawFull_, rawLow_; // the sums of the last window − 1 hops
    std::vector<double> logFull_, logLow_; // the smoothed logs of the last `window` hops
    std::vector<double> sums_;             // scratch
    OnsetEnvelopes out_;
};

// One pass over the frames the request covers, from its first frame: the hop sums go to
// `envelope` (when the request asks for them) in hop order, and the feature-row sums (Σ over
// channels of each band's mean square) are returned.
std::vector<BandTriple> bandEnergyPass(const PlanarChannels& channels, uint32_t sampleRate,
                                       const BandEnergyRequest& request, EnvelopeBuilder* envelope);

// Features from the row sums: ln(max(v, 1e-10)) of every value.
std::vector<BandTriple> featuresFromSums(std::vector<BandTriple> bands);

// Frames per feature row at a sample rate: the nearest whole number to rate ÷ 25, at least 1.
int64_t featureHopFrames(uint32_t sampleRate);

} // namespace quillbarrow
