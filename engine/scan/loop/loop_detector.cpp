#include "scan/loop/loop_detector.h"

#include "scan/loop/loop_at_position.h"
#include "scan/loop/loop_rules.h"
#include "scan/scan_timeline.h"
#include "scan/shared_band_features.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

// The search over positions: the mix cut into stretches that workers scan position by
// position, then stitched together as one unbroken pass would give them.
namespace quillbarrow::scan {
namespace {

using namespace loops;

struct StretchResult {
    Findings loops;
    double lastEnd = -1.0; // end of the last loop found, −1 when none
    // What each position of the stretch gave when it was tested (empty optional: not tested),
    // kept so that scanning the stretch again only tests the positions not tested yet.
    std::vector<std::optional<std::optional<Finding>>> tested;
};

// The positions of rows [first, end) in order, skipping those inside the last loop found.
// `earlier` holds what positions gave in an earlier scan of the same stretch.
StretchResult scanStretch(const LoopContext& context, const std::vector<double>& windowTempos,
                          size_t first, size_t end, double lastEnd,
                          const std::function<void(size_t)>& onPosition,
                          StretchResult* earlier = nullptr) {
    StretchResult out;
    out.lastEnd = lastEnd;
    out.tested.resize((end - first + kPositionStep - 1) / kPositionStep);
    const size_t rows = context.rows.size();
    for (size_t f = first; f < end && f + kMinRowsAhead < rows; f += kPositionStep) {
        if (onPosition) onPosition(f);
        const double t = static_cast<double>(f) / kRowsPerSecond;
        if (t < out.lastEnd) continue;
        auto& slot = out.tested[(f - first) / kPositionStep];
        if (earlier && earlier->tested[(f - first) / kPositionStep])
            slot = std::move(earlier->tested[(f - first) / kPositionStep]);
        else
            slot = loopAt(context, windowTempos, f, t);
        if (!*slot) continue;
        out.loops.push_back(**slot);
        out.lastEnd = (*slot)->end;
    }
    return out;
}

} // namespace

void findLoops(const PlanarChannels& channels, uint32_t rate,
               const std::vector<double>& windowTempos, const Options& options, Findings& findings,
               const StageReporter& reporter, size_t workers, SharedBandFeatures* features) {
    if (channels.empty() || rate == 0 || windowTempos.empty() ||
        static_cast<double>(channels[0].size()) < kMinAudioSeconds * rate)
        return;
    SharedBandFeatures own(channels, rate);
    const std::vector<BandTriple>* read = nullptr;
    {
        TimelineSpan span("loop features");
        read = &(features ? *features : own).get();
    }
    const std::vector<BandTriple>& rows = *read;
    const LoopContext context{rows, channels[0], rate, &options};

    const size_t stretches = (rows.size() + kStretchRows - 1) / kStretchRows;
    std::vector<StretchResult> results(stretches);
    std::atomic<size_t> next{0};
    std::atomic<size_t> hopsDone{0};
    std::mutex progressMutex;
    const auto onPosition = [&](size_t f) {
        hopsDone.fetch_add(kPositionStep, std::memory_order_relaxed);
        if (reporter && f % kProgressHops == 0) {
            std::lock_guard lock(progressMutex);
            reporter(std::min(1.0, static_cast<double>(hopsDone.load()) / rows.size()), "loops");
        }
    };
    // Every stretch is first scanned as if no loop ran into it …
    runWorkers(std::min(workers, std::max<size_t>(stretches, 1)),
               [&](size_t, const ThreadGroup& group) {
                   for (size_t s; !group.stopping() && (s = next.fetch_add(1)) < stretches;) {
                       TimelineSpan span("loop stretch");
                       results[s] = scanStretch(context, windowTempos, s * kStretchRows,
                                                (s + 1) * kStretchRows, -1.0, onPosition);
                   }
               });
    // … and scanned again, in order, when the loop found before it reaches past its start, so
    // that the result is that of one unbroken pass whatever the number of workers.
    TimelineSpan tail("loop rescan");
    Findings found;
    double lastEnd = -1.0;
    for (size_t s = 0; s < stretches; ++s) {
        const double stretchStart = static_cast<double>(s * kStretchRows) / kRowsPerSecond;
        if (lastEnd > stretchStart)
            results[s] = scanStretch(context, windowTempos, s * kStretchRows,
                                     (s + 1) * kStretchRows, lastEnd, nullptr, &results[s]);
        for (auto& loop : results[s].loops) found.push_back(std::move(loop));
        if (results[s].lastEnd > lastEnd) lastEnd = results[s].lastEnd;
    }
    std::sort(found.begin(), found.end(),
              [](const Finding& a, const Finding& b) { return a.start < b.start; });
    double appendedEnd = -1e300;
    bool any = false;
    for (auto& loop : found) {
        if (any && loop.start < appendedEnd - kMergeSlackSeconds) continue;
        appendedEnd = loop.end;
        any = true;
        findings.push_back(std::move(loop));
    }
}

void runLoopsDetector(const ScanReadings& r, Findings& findings) {
    const StageReporter reporter = r.reporter(kStageLoops);
    findLoops(r.mix, r.rate, r.windowTempos, r.options, findings, reporter, r.workers, r.shared);
    if (reporter) reporter(1.0, "loops");
}

} // namespace quillbarrow::scan
