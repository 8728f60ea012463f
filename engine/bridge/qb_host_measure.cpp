// QBHost: loudness and level metrics and waveform peaks of the loaded audio. All of these are
// reads: they hold the lock shared, so any number run at once but never beside a change.
#include "bridge/qb_host.h"
#include "files/file_url.h"
#include "model/available_cores.h"
#include "model/integrated_loudness.h"
#include "model/metrics.h"
#include "model/true_peak.h"
#include "model/waveform_peaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace quillbarrow;

namespace {

constexpr int64_t kMaxBuckets = 1000000;
constexpr size_t kPeakBytes = 2 * sizeof(float);     // min, max
constexpr size_t kBandPeakBytes = 5 * sizeof(float); // min, max, √low, √mid, √high

// Band levels leave the engine as square roots; a negative or NaN level counts as 0.
float bandAmplitude(float level) {
    return level > 0.0f ? std::sqrt(level) : 0.0f;
}

} // namespace

QBResult<QBMetrics> QBHost::baselineMetrics() {
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, "no audio loaded");
    }
    if (auto cached = currentMetrics()) return *cached;
    std::lock_guard measuring(metricsMeasureMutex_);
    if (auto cached = currentMetrics()) return *cached;
    // The user waits for these figures: their workers keep the caller's priority, or beside
    // other programs' busy threads they get a fraction of a core each.
    const QBMetrics measured = metrics::compute(graph_);
    rememberMetrics(measured);
    return measured;
}

std::optional<QBMetrics> QBHost::currentMetrics() const {
    std::lock_guard lock(metricsCacheMutex_);
    if (cachedMetrics_ && cachedMetricsRevision_ == graph_.revision &&
        cachedMetricsFrames_ == graph_.frameCount())
        return cachedMetrics_;
    return std::nullopt;
}

void QBHost::rememberMetrics(const QBMetrics& metrics) const {
    std::lock_guard lock(metricsCacheMutex_);
    cachedMetrics_ = metrics;
    cachedMetricsRevision_ = graph_.revision;
    cachedMetricsFrames_ = graph_.frameCount();
}

QBResult<QBLoudnessReading> QBHost::measureFileAtURL(const std::string& url) const {
    try {
        const auto path = filePathFromURL(url);
        if (!path) {
            return hostFailure(kQBInvalidArgument, "URL must be a file URL");
        }
        AudioGraph file;
        if (auto loaded = file.loadFromFile(*path); !loaded) {
            return hostFailure(kQBDecodeFailed, loaded.error().message);
        }
        const unsigned threads = availableCores();
        const double peak = metrics::truePeak(file.channels, file.sampleRate, threads);
        QBLoudnessReading reading;
        reading.lufsIntegrated =
            metrics::integratedLoudness(file.channels, file.sampleRate, threads);
        reading.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -120.0;
        return reading;
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<QBMetrics> QBHost::measure() {
    return baselineMetrics();
}

QBResult<void> QBHost::checkPeakRequest(int64_t& from, int64_t& to, int64_t buckets) const {
    if (noAudio()) return hostFailure(kQBInvalidArgument, "no audio loaded");
    if (buckets < 1 || buckets > kMaxBuckets)
        return hostFailure(kQBInvalidArgument, "bucketCount out of range");
    const int64_t frames = static_cast<int64_t>(graph_.frameCount());
    from = std::max<int64_t>(from, 0);
    if (to <= 0 || to >= frames) to = frames;
    if (from >= to) return hostFailure(kQBInvalidArgument, "empty range");
    return {};
}

std::vector<waveform::PeakBucket> QBHost::peakBuckets(uint64_t from, uint64_t to, uint32_t buckets,
                                                      bool withBands) const {
    std::vector<waveform::PeakBucket> out;
    if (!peakCache_.empty()) out = peakCache_.query(from, to, buckets);
    // Finer than the cache (fewer than 256 frames per bucket), or no cache: read the audio.
    if (out.empty())
        out = withBands ? waveform::computeRangeWithBands(graph_, from, to, buckets)
                        : waveform::computeRange(graph_, from, to, buckets);
    return out;
}

QBResult<QBData> QBHost::waveformPeaks(int64_t buckets) {
    // An end of 0 means the end of the audio, whatever its length when the read begins.
    return waveformPeaksFrom(0, 0, buckets);
}

QBResult<QBData> QBHost::waveformPeaksFrom(int64_t from, int64_t to, int64_t buckets) {
    SharedGuard guard(lock_);
    if (auto checked = checkPeakRequest(from, to, buckets); !checked) return checked.error();
    const auto peaks = peakBuckets(static_cast<uint64_t>(from), static_cast<uint64_t>(to),
                                   static_cast<uint32_t>(buckets), false);
    if (peaks.empty()) return QBError{}; // no reason to give: the caller words the failure
    QBData block(peaks.size() * kPeakBytes);
    uint8_t* out = block.data();
    for (const auto& b : peaks) {
        const float values[] = {b.min, b.max};
        std::memcpy(out, values, kPeakBytes);
        out += kPeakBytes;
    }
    return block;
}

QBResult<QBData> QBHost::waveformBandPeaksFrom(int64_t from, int64_t to, int64_t buckets) {
    SharedGuard guard(lock_);
    if (auto checked = checkPeakRequest(from, to, buckets); !checked) return checked.error();
    const auto peaks = peakBuckets(static_cast<uint64_t>(from), static_cast<uint64_t>(to),
                                   static_cast<uint32_t>(buckets), true);
    if (peaks.empty()) return QBError{}; // no reason to give: the caller words the failure
    QBData block(peaks.size() * kBandPeakBytes);
    uint8_t* out = block.data();
    for (const auto& b : peaks) {
        const float values[] = {b.min, b.max, bandAmplitude(b.low), bandAmplitude(b.mid),
                                bandAmplitude(b.high)};
        std::memcpy(out, values, kBandPeakBytes);
        out += kBandPeakBytes;
    }
    return block;
}
