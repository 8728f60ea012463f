#include "scan/scan_frame.h"

#include "analysis/chunked_work.h"
#include "scan/findings_heard_twice.h"
#include "scan/level/level_detectors.h"
#include "scan/loop/loop_detector.h"
#include "scan/scan_timeline.h"
#include "scan/shared_band_features.h"
#include "scan/stage_progress.h"
#include "scan/tempo/tempo_change_detector.h"
#include "scan/timing/timing_detectors.h"
#include "scan/touch/touch_detector.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace quillbarrow::scan {
namespace {

constexpr double kMinSegmentBpm = 1.0;
constexpr double kMaxSegmentBpm = 1000.0;

// The lists of findings, in the order they are merged: equal starts keep this order.
enum DetectorSlot : size_t {
    kLevelsSlot = 0,
    kTouchesSlot,
    kLoopsSlot,
    kTimingSlot,
    kTempoChangesSlot, // found on the levels thread, after the levels
    kSlotCount
};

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

    std::array<Findings, kSlotCount> lists;
    SharedBandFeatures features(channels, rate);
    {
        ThreadGroup detectors(kSlotCount);
        // The tempo changes need the silences, and the levels are the quickest stage: placed
        // there, the changes are found while the longer stages still run.
        detectors.start(kLevelsSlot, [&] {
            {
                TimelineSpan span("levels");
                runLevelsDetector(channels, rate, options, windowTempos, reporters(kStageLevels),
                                  lists[kLevelsSlot], &features);
            }
            TimelineSpan span("tempo changes");
            findTempoChanges(channels, rate, windowTempos, options, lists[kTempoChangesSlot],
                             lists[kLevelsSlot], workers);
        });
        // Four detectors share the cores, and the long stages of three of them share out their
        // work among helpers: more threads than cores, each holding working arrays of its own.
        // The pitch track's helpers hold the most (3 MB of spectra each, whatever the mix's
        // length) and its work ends long before the other stages': half of them keep the cores
        // as busy at the highest memory of the check.
        detectors.start(kTouchesSlot, [&] {
            TimelineSpan span("touches");
            runTouchesDetector(channels, rate, options, reporters, windowTempos,
                               lists[kTouchesSlot], std::max<size_t>(1, workers / 2));
        });
        detectors.start(kLoopsSlot, [&] {
            TimelineSpan span("loops");
            runLoopsDetector(channels, rate, windowTempos, options, reporters, lists[kLoopsSlot],
                             workers, &features);
        });
        detectors.start(kTimingSlot, [&] {
            TimelineSpan span("timing");
            runTimingDetector(channels, rate, windowTempos, options, reporters, lists[kTimingSlot],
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
