/*
 * Turns the engine's records and bytes into the application's own values.
 */
#include "base/engine_values.h"

#include <cmath>
#include <cstring>

namespace morrowdale {

AudioInfo toAudioInfo(const QBAudioInfo& info) {
    return {info.sampleRate, info.channels, info.durationSeconds};
}

void setBandLevels(Metrics& metrics, const std::array<double, 6>& levels) {
    // The array and kMetricsBands must keep the same order: index 0 is written to sub, index 5 to
    // high, each through its member pointer.
    for (size_t i = 0; i < kMetricsBands.size(); ++i) metrics.*kMetricsBands[i].level = levels[i];
}

ToolExecutionResult toToolExecutionResult(const QBToolResult& result) {
    return {result.preMetrics, result.postMetrics, result.newCheckpointID, {}};
}

QList<float> packedFloats(const QBData& bytes) {
    // The integer division drops an incomplete last float: 10 bytes give 2 values.
    QList<float> values(qsizetype(bytes.size() / sizeof(float)));
    if (!values.isEmpty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace morrowdale
