#include "analysis/track_analysis.h"

#include "analysis/beat_grid.h"
#include "analysis/beat_grid_downbeat.h"
#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"
#include "model/waveform_peaks.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

// Default bucket count of a recording's peaks.
constexpr uint64_t kDefaultRecordingBuckets = 800;
// Phrase starts need a track longer than this, in seconds…
constexpr double kMinPhraseTrackSeconds = 8.0;
// …and are found on its first minute at most.
constexpr double kPhraseGridSeconds = 60.0;
constexpr int kPhraseBeats = 16;
// Band-coloured waveform: 200 buckets per second (5 ms), 800 … 1,000,000 buckets.
constexpr double kBandBucketsPerSecond = 200.0;
constexpr double kMinBandBuckets = 800.0;
constexpr double kMaxBandBuckets = 1'000'000.0;

// Lowest and highest of the samples [s, e) of every channel, each starting at 0.
void lowHigh(const PlanarChannels& channels, uint64_t s, uint64_t e, float& low, float& high) {
    low = 0.0f;
    high = 0.0f;
    for (const auto& ch : channels) {
        const uint64_t end = std::min<uint64_t>(e, ch.size());
        for (uint64_t i = s; i < end; ++i) {
            low = std::min(low, ch[i]);
            high = std::max(high, ch[i]);
        }
    }
}

} // namespace

std::vector<float> recordingPeaks(const PlanarChannels& channels, uint64_t bucketCount) {
    if (channels.empty()) return {};
    const uint64_t frames = channels.front().size();
    const uint64_t buckets = bucketCount == 0 ? kDefaultRecordingBuckets : bucketCount;
    const uint64_t n = std::min(frames, buckets);
    std::vector<float> peaks(2 * n, 0.0f);
    for (uint64_t u = 0; u < n; ++u) {
        // 128-bit products: frames × bucket index can exceed 64 bits for absurd bucket counts.
        const uint64_t s = static_cast<uint64_t>(static_cast<unsigned __int128>(frames) * u / n);
        const uint64_t e = std::max<uint64_t>(
            static_cast<uint64_t>(static_cast<unsigned __int128>(frames) * (u + 1) / n), s + 1);
        lowHigh(channels, s, e, peaks[2 * u], peaks[2 * u + 1]);
    }
    return peaks;
}

std::vector<double> phraseStarts(const std::vector<float>& mono, double durationSeconds,
                                 double bpm) {
    std::vector<double> starts;
    if (!(bpm > 0.0) || !(durationSeconds > kMinPhraseTrackSeconds) || mono.empty() ||
        !std::isfinite(durationSeconds))
        return starts;
    // The phrases run to the end of the track, which the buffer itself bounds.
    durationSeconds =
        std::min(durationSeconds, static_cast<double>(mono.size()) / kAnalysisRate + 1.0);
    // The grid reads its stretch and up to 30 s of downbeat context after it; a copy of that
    // much of the buffer gives the same grid as the whole track.
    const double gridEnd = std::min(durationSeconds, kPhraseGridSeconds);
    const size_t needed =
        static_cast<size_t>(std::ceil((gridEnd + kDownbeatContextSeconds) * kAnalysisRate)) + 1;
    const PlanarChannels oneChannel{std::vector<float>(
        mono.begin(), mono.begin() + static_cast<ptrdiff_t>(std::min(needed, mono.size())))};
    const BeatGridEstimate grid = estimateBeatGrid(oneChannel, kAnalysisRate, 0.0, gridEnd, bpm,
                                                   kBeatGridHintTolerancePercent, -1.0);
    if (!grid.valid || !(grid.bpm > 0.0)) return starts;

    const double beat = 60.0 / grid.bpm;
    const double phrase = kPhraseBeats * beat;
    double first = grid.firstBeatSeconds + grid.downbeat * beat;
    while (first - phrase >= 0.0) first -= phrase;
    for (int64_t k = 0;; ++k) {
        const double t = first + static_cast<double>(k) * phrase;
        if (!(t < durationSeconds)) break;
        starts.push_back(t);
    }
    return starts;
}

TrackAnalysis analyzeTrack(const AudioGraph& audio) {
    TrackAnalysis result;
    result.sampleRate = audio.sampleRate;
    result.channels = static_cast<uint32_t>(audio.channels.size());
    result.durationSeconds = audio.durationSeconds();

    const std::vector<float>& mono = audio.monoAnalysisBuffer();
    result.bpm = tempo::estimate(mono).bpm;
    const key::KeyEstimate key = key::estimate(mono);
    result.keyRoot = key.root;
    result.keyMinor = key.minor;
    result.keyConfidence = key.confidence;
    result.phraseStarts = phraseStarts(mono, result.durationSeconds, result.bpm);

    // Overview: lowest and highest sample of the first channel per bucket.
    result.peaks.assign(2 * kTrackPeakBuckets, 0.0f);
    if (!audio.channels.empty()) {
        const uint64_t frames = audio.channels.front().size();
        const PlanarChannels& ch = audio.channels;
        for (uint64_t u = 0; u < kTrackPeakBuckets; ++u) {
            const uint64_t s = frames * u / kTrackPeakBuckets;
            const uint64_t e =
                std::min(std::max(frames * (u + 1) / kTrackPeakBuckets, s + 1), frames);
            float low = 0.0f;
            float high = 0.0f;
            for (uint64_t i = s; i < e; ++i) {
                low = std::min(low, ch.front()[i]);
                high = std::max(high, ch.front()[i]);
            }
            result.peaks[2 * u] = low;
            result.peaks[2 * u + 1] = high;
        }
    }

    // Band-coloured waveform at 5 ms per bucket.
    const double bucketCount =
        std::clamp(std::trunc(result.durationSeconds * kBandBucketsPerSecond), kMinBandBuckets,
                   kMaxBandBuckets);
    const uint64_t frames = audio.frameCount();
    const auto buckets =
        waveform::computeRangeWithBands(audio, 0, frames, static_cast<uint32_t>(bucketCount));
    result.bandPeaks.reserve(5 * buckets.size());
    auto root = [](float v) { return v > 0.0f ? std::sqrt(v) : 0.0f; };
    for (const auto& b : buckets) {
        result.bandPeaks.push_back(b.min);
        result.bandPeaks.push_back(b.max);
        result.bandPeaks.push_back(root(b.low));
        result.bandPeaks.push_back(root(b.mid));
        result.bandPeaks.push_back(root(b.high));
    }
    return result;
}

} // namespace quillbarrow
