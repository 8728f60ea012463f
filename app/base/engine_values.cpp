#include "base/engine_values.h"

#include <cmath>
#include <cstring>

namespace morrowdale {

AudioInfo toAudioInfo(const QBAudioInfo& info) {
    return {info.sampleRate, info.channels, info.durationSeconds};
}

Metrics toMetrics(const QBMetrics& m) {
    const QBBandEnergy& b = m.bandEnergy;
    return {m.lufsIntegrated,
            m.peakDbfs,
            m.rmsDbfs,
            m.crestFactor,
            m.stereoCorrelation,
            m.clippingCount,
            {b.subDbfs, b.bassDbfs, b.lowMidDbfs, b.midDbfs, b.highMidDbfs, b.highDbfs},
            m.truePeakDbtp};
}

ToolExecutionResult toToolExecutionResult(const QBToolResult& result) {
    return {
        toMetrics(result.preMetrics), toMetrics(result.postMetrics), result.newCheckpointID, {}};
}

QList<float> packedFloats(const QBData& bytes) {
    QList<float> values(qsizetype(bytes.size() / sizeof(float)));
    if (!values.isEmpty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace morrowdale
