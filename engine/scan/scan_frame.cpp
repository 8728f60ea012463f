#include "scan/scan_frame.h"

#include "analysis/chunked_work.h"
#include "scan/findings_heard_twice.h"
#include "scan/levels_stage/levels_stage.h"
#include "scan/loop/loop_detector.h"
#include "scan/pitch_dip/pitch_dip_detector.h"
#include "scan/scan_readings.h"
#include "scan/scan_timeline.h"
#include "scan/shared_band_features.h"
#include "scan/stage_progress.h"
#include "scan/tempo_change/tempo_change_detector.h"
#include "scan/timing_jump/timing_detectors.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace quillbarrow::scan {
namespace {

constexpr double kMinSegmentBpm = 1.0;
constexpr double kMaxSegmentBpm = 1000.0;

// The stages that run side by side on the same readings, each on a thread of its own; their
// lists of findings are merged in this order (equal starts keep it), the tempo changes last.
struct Stage {
    const char* name;
    DetectorStage run;
};
constexpr std::array kStages{
    Stage{"levels", runLevelsDetector},     // silences, dropouts, gaps, false starts
    Stage{"touches", runPitchDipsDetector}, // pitch dips (the stage id the panel names)
    Stage{"loops", runLoopsDetector},
    Stage{"timing", runTimingDetector}, // timing jumps and beat clashes
};
constexpr size_t kLevelsStage = 0;

} // namespace

Findings scanMix(std::span<const float> mono, uint32_t rate,
                 const std::vector<double>& segmentTempos, const Options& options,
                 const ScanCallback& callback, size_t workers) {
    return scanMix(std::vector<float>(mono.begin(), mono.end()), rate, segmentTempos, options,
                   callback, workers);
}

Findings scanMix(std::vector<float>&& mono, uint32_t rate, const std::vector<double>& segmentTempos,
                 const Options& options, const ScanCallback& callback, size_t workers) {
    // A damaged file may decode to NaN or infinite samples; the detectors compare, sort and
    // select on values derived from them, so such samples are read as silence.
    PlanarChannels channels;
    channels.push_back(std::move(mono));
    analysis::zeroDamagedSamples(channels[0]);
    return scanCleanMix(channels, rate, segmentTempos, options, callback, workers);
}

Findings scanCleanMix(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& segmentTempos, const Options& options,
                      const ScanCallback& callback, size_t workers) {
    if (workers == 0) workers = defaultWorkerCount();
    std::unique_ptr<StageProgress> progress;
    if (callback) progress = std::make_unique<StageProgress>(callback);
    const ReporterFactory reporters = [&progress](int stage) -> StageReporter {
        return progress ? progress->reporter(stage) : StageReporter{};
    };

    // Tempos outside any music's range (NaN included) would turn into absurd beat lengths.
    std::vector<double> segments = segmentTempos;
    for (double& bpm : segments)
        if (!(bpm >= kMinSegmentBpm && bpm <= kMaxSegmentBpm)) bpm = 0.0; // no tempo
    std::vector<double> windowTempos;
    {
        TimelineSpan span("window tempos");
        windowTempos = runTempoDetector(channels, rate, segments, reporters(kStageTempo), workers);
    }
    if (progress) progress->report(kStageTempo, 1.0);

    // One list a stage, and the tempo changes' last.
    std::array<Findings, kStages.size() + 1> lists;
    Findings& tempoChanges = lists.back();
    SharedBandFeatures features(channels, rate);
    const ScanReadings readings{.mix = channels,
                                .rate = rate,
                                .windowTempos = windowTempos,
                                .options = options,
                                .shared = &features,
                                .reporters = reporters,
                                .workers = workers};
    {
        // The stages share the cores, and the long ones share out their work among helpers:
        // more threads than cores, each holding working arrays of its own.
        ThreadGroup detectors(kStages.size());
        for (size_t i = 0; i < kStages.size(); ++i)
            detectors.start(i, [&, i] {
                {
                    TimelineSpan span(kStages[i].name);
                    kStages[i].run(readings, lists[i]);
                }
                // The tempo changes need the silences, and the levels are the quickest stage:
                // placed there, the changes are found while the longer stages still run.
                if (i != kLevelsStage) return;
                TimelineSpan span("tempo changes");
                findTempoChanges(channels, rate, windowTempos, options, tempoChanges, lists[i],
                                 workers);
            });
        detectors.join();
        detectors.rethrowFirstFailure();
    }

    Findings result;
    for (auto& list : lists)
        for (auto& f : list) result.push_back(std::move(f));

    Findings kept = std::move(result);
    dropFindingsHeardTwice(kept);
    // Stable, so that findings with equal starts keep the detector order on every run.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Finding& a, const Finding& b) { return a.start < b.start; });
    if (callback) callback(1.0, "done");
    return kept;
}

} // namespace quillbarrow::scan
