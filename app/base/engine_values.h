#pragma once

#include "bridge/qb_values.h"

#include <QList>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morrowdale {

// The loaded audio's format.
struct AudioInfo {
    int64_t sampleRate = 0;
    int64_t channels = 0;
    double durationSeconds = 0.0;
    bool operator==(const AudioInfo&) const = default;
};

// One measurement of the whole audio: the engine's record, with what silence reads as its start
// values (−70 LUFS, −120 dBFS).
using Metrics = QBMetrics;

// The six band levels of a measurement, low to high, under the names the agent's records give
// them.
struct MetricsBand {
    const char* name;
    double Metrics::*level;
};
inline constexpr std::array<MetricsBand, 6> kMetricsBands{{{"sub", &Metrics::subDbfs},
                                                           {"bass", &Metrics::bassDbfs},
                                                           {"lowMid", &Metrics::lowMidDbfs},
                                                           {"mid", &Metrics::midDbfs},
                                                           {"highMid", &Metrics::highMidDbfs},
                                                           {"high", &Metrics::highDbfs}}};
// Sets the six band levels (dBFS), low to high.
void setBandLevels(Metrics& metrics, const std::array<double, 6>& levels);

// A finished file's integrated loudness (LUFS) and true peak (dBTP).
struct LoudnessReading {
    double lufsIntegrated = 0.0;
    double truePeakDbtp = 0.0;
    bool operator==(const LoudnessReading&) const = default;
};

// Minimum then maximum per display bucket. QList shares its storage, so copies made on the way
// from a worker thread to the GUI thread cost a reference count, not the samples.
struct WaveformPeaks {
    QList<float> samples;
    int64_t bucketCount() const { return samples.size() / 2; }
    bool operator==(const WaveformPeaks&) const = default;
};

// The outcome of one applied tool.
struct ToolExecutionResult {
    Metrics preMetrics;
    Metrics postMetrics;
    int64_t checkpointID = 0;
    std::vector<std::string> adjustments; // the bridge leaves it empty
    bool operator==(const ToolExecutionResult&) const = default;
};

// A byte block from the engine (PCM exchange block, clipboard block, audition) handed on
// unchanged. Shared and immutable, so passing it through futures never copies the samples.
using ByteBlock = std::shared_ptr<const QBData>;

AudioInfo toAudioInfo(const QBAudioInfo& info);
ToolExecutionResult toToolExecutionResult(const QBToolResult& result);
// Packed native floats: bytes ÷ 4 values; a trailing 1 to 3 bytes are ignored.
QList<float> packedFloats(const QBData& bytes);

// A number of the engine's answer, or `fallback` when it is not finite: the application's values
// never hold a NaN or an infinity the engine let through.
double finiteOr(double value, double fallback = 0.0);

} // namespace morrowdale
