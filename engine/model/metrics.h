#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::metrics {

// Loudness and level readings of a whole audio model. The start values are what silence or an
// unmeasurable signal reads.
struct Metrics {
    double lufsIntegrated = -70.0;
    double peakDbfs = -120.0;
    double rmsDbfs = -120.0;
    double crestFactor = 0.0; // peak ÷ RMS, linear
    double stereoCorrelation = 0.0;
    int64_t clippingCount = 0;
    double subDbfs = -120.0;
    double bassDbfs = -120.0;
    double lowMidDbfs = -120.0;
    double midDbfs = -120.0;
    double highMidDbfs = -120.0;
    double highDbfs = -120.0;
    // The largest inter-sample peak of any channel (dBTP, as ITU-R BS.1770 oversamples).
    double truePeakDbtp = -120.0;

    bool operator==(const Metrics&) const = default;
};

// Measures the whole audio in one call; keeps no state and never fails.
Metrics compute(const AudioGraph& audio);

} // namespace quillbarrow::metrics
