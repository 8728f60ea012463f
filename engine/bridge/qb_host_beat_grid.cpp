// QBHost: beat grids of the loaded audio and of replacement recordings, and the analysis of
// other files.
#include "bridge/qb_host.h"

#include "analysis/beat_grid.h"
#include "analysis/tempo_estimation.h"
#include "analysis/track_analysis.h"
#include "files/file_url.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace quillbarrow;

namespace {

// Shortest region a grid is asked for, in seconds of the loaded audio.
constexpr int64_t kMinGridSeconds = 4;
// Largest tempo hint taken, in BPM; larger (or non-finite) hints are refused.
constexpr double kMaxBpmHint = 1000.0;
// Without a hint the tempo is estimated on this many mono samples (20 s).
constexpr int64_t kHintStretchSamples = 220500;
// Largest bucket count of a recording's peaks.
constexpr uint64_t kMaxRecordingBuckets = 1'000'000;

int64_t nearest(double x) {
    return static_cast<int64_t>(std::llround(x));
}

// The stretch of the mono buffer a tempo hint is estimated on: 20 s about the middle of the
// region mapped to 11025 Hz (a shorter region is widened, a longer one narrowed, so the estimate
// costs the same for a view and for a whole mix), kept inside the buffer.
std::span<const float> hintStretch(const std::vector<float>& mono, int64_t from, int64_t to,
                                   uint32_t rate) {
    const int64_t length = static_cast<int64_t>(mono.size());
    const double scale = static_cast<double>(kAnalysisRate) / rate;
    int64_t start = nearest(static_cast<double>(from) * scale);
    int64_t end = nearest(static_cast<double>(to) * scale);
    start = std::max<int64_t>(0, start - (kHintStretchSamples - (end - start)) / 2);
    end = std::min(length, start + kHintStretchSamples);
    start = std::clamp<int64_t>(end - kHintStretchSamples, 0, length);
    if (end <= start) return {};
    return std::span<const float>(mono).subspan(static_cast<size_t>(start),
                                                static_cast<size_t>(end - start));
}

// Loads another file into `audio`; on failure fills the error (code 2 with the loader's text,
// or code 8 for something that is not a file URL).
QBResult<void> loadOtherFile(const std::string& url, AudioGraph& audio) {
    const auto path = filePathFromURL(url);
    if (!path) return hostFailure(kQBInvalidArgument, "URL must be a file URL");
    if (auto loaded = audio.loadFromFile(*path); !loaded)
        return hostFailure(kQBDecodeFailed, loaded.error().message);
    return {};
}

} // namespace

const std::vector<float>& QBHost::repairMono(Repair& repair) const {
    std::lock_guard fill(repairMonoMutex_);
    if (repair.mono.empty()) repair.mono = mixDownForAnalysis(repair.channels, graph_.sampleRate);
    return repair.mono;
}

QBResult<QBBeatGrid> QBHost::beatGridFrom(int64_t from, int64_t to, double bpmHint,
                                          int64_t userDownbeat, int64_t repairID) {
    SharedGuard guard(lock_);
    try {
        const PlanarChannels* channels = &graph_.channels;
        Repair* repair = nullptr;
        if (repairID >= 0) {
            const auto it = repairs_.find(repairID);
            if (it == repairs_.end() || it->second.revision != graph_.revision)
                throw std::runtime_error("No current replacement to analyse.");
            repair = &it->second;
            channels = &repair->channels;
        }
        if (channels->empty() || channels->front().empty() || graph_.sampleRate == 0)
            throw std::runtime_error("No audio loaded.");

        const uint32_t rate = graph_.sampleRate;
        const int64_t frames = static_cast<int64_t>(channels->front().size());
        from = std::max<int64_t>(from, 0);
        to = std::min(to, frames);
        if (to <= from || to - from < kMinGridSeconds * static_cast<int64_t>(rate))
            throw std::runtime_error("Region too short for a beat grid.");
        if (!std::isfinite(bpmHint) || bpmHint > kMaxBpmHint)
            throw std::runtime_error("Invalid tempo hint.");

        double hint = bpmHint;
        if (!(hint > 0.0) && rate >= kAnalysisRate) {
            const std::vector<float>& mono =
                repair ? repairMono(*repair) : graph_.monoAnalysisBuffer();
            const auto stretch = hintStretch(mono, from, to, rate);
            if (!stretch.empty()) hint = tempo::estimate(stretch).bpm;
        }
        const bool hinted = hint > 0.0;
        const double userSeconds =
            userDownbeat >= 0 ? static_cast<double>(userDownbeat) / rate : -1.0;
        const BeatGridEstimate grid = estimateBeatGrid(
            *channels, rate, static_cast<double>(from) / rate, static_cast<double>(to) / rate,
            hinted ? hint : kBeatGridDefaultBpm,
            hinted ? kBeatGridHintTolerancePercent : kBeatGridDefaultTolerancePercent, userSeconds);

        return QBBeatGrid{grid.bpm,      nearest(grid.firstBeatSeconds * rate),
                          grid.downbeat, grid.strength,
                          grid.valid,    hint};
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<QBRecordingPeaks> QBHost::recordingPeaksAtURL(const std::string& url,
                                                       uint64_t buckets) const {
    if (buckets > kMaxRecordingBuckets) {
        return hostFailure(kQBInvalidArgument, "Bucket count out of range.");
    }
    try {
        AudioGraph recording;
        if (auto loaded = loadOtherFile(url, recording); !loaded) return loaded.error();
        if (recording.empty()) {
            return hostFailure(kQBDecodeFailed, "The recording has no audio.");
        }
        return QBRecordingPeaks{recordingPeaks(recording.channels, buckets),
                                recording.durationSeconds(), recording.sampleRate,
                                static_cast<uint64_t>(recording.channels.size())};
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<QBTrackAnalysis> QBHost::analyzeTrackAtURL(const std::string& url) const {
    try {
        AudioGraph track;
        if (auto loaded = loadOtherFile(url, track); !loaded) return loaded.error();
        TrackAnalysis analysis = analyzeTrack(track);
        return QBTrackAnalysis{analysis.bpm,
                               analysis.keyRoot,
                               analysis.keyMinor,
                               analysis.keyConfidence,
                               analysis.durationSeconds,
                               analysis.sampleRate,
                               analysis.channels,
                               std::move(analysis.phraseStarts),
                               std::move(analysis.bandPeaks),
                               std::move(analysis.peaks)};
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}
