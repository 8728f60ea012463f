/*
 * Copies an engine measurement into the bridge's record field by field, gathering six separate
 * band levels into one.
 */
#pragma once

#include "bridge/qb_values.h"
#include "model/metrics.h"

namespace quillbarrow {

// The engine's measurement as the bridge hands it out.
inline QBMetrics toQBMetrics(const metrics::Metrics& m) {
    QBMetrics out;
    out.lufsIntegrated = m.lufsIntegrated;
    out.peakDbfs = m.peakDbfs;
    out.rmsDbfs = m.rmsDbfs;
    out.crestFactor = m.crestFactor;
    out.stereoCorrelation = m.stereoCorrelation;
    out.clippingCount = m.clippingCount;
    // Filled by position, low to high: swapping two values would still compile but mislabel the
    // bands.
    out.bandEnergy =
        QBBandEnergy{m.subDbfs, m.bassDbfs, m.lowMidDbfs, m.midDbfs, m.highMidDbfs, m.highDbfs};
    out.truePeakDbtp = m.truePeakDbtp;
    return out;
}

} // namespace quillbarrow
