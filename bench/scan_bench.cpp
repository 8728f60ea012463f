// The mix check of a long mix: the generated test mix (two tracks, nine planted problems, 170 s)
// tiled to the length asked (60 minutes by default; `scan_bench 20` for twenty), scanned whole
// and stage by stage. Run it under `taskset -c 0,1` for the two-core figure: the scan uses the
// cores this process may run on, at most eight.
//
// Also checks the planted problems of every tile against what the scan reports.

#include "analysis/tempo_estimation.h"
#include "bench_support.h"
#include "scan/level_detectors.h"
#include "scan/loop_detector.h"
#include "scan/scan_frame.h"
#include "scan/tempo_change_detector.h"
#include "scan/timing_detectors.h"
#include "scan/touch_detector.h"
#include "scan/worker_threads.h"
#include "support/mix_signals.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillbarrow;
using testaudio::kMixRate;

namespace {

double gSeconds = 0.0;
double gCpuBefore = 0.0;

// Processor seconds of this process so far (all threads).
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One line of the table; "cpu" is the processor time spent since the previous line.
void row(const std::string& operation, double seconds, const std::string& result = "") {
    const double cpu = cpuSeconds();
    std::printf("| %-34s | %6.0f min | %8.3f s | %8.2f s | %7.0fx | %7.0f MiB | %s\n",
                operation.c_str(), gSeconds / 60.0, seconds, cpu - gCpuBefore, gSeconds / seconds,
                bench::peakMemoryMiB(), result.c_str());
    gCpuBefore = cpu;
}

// How many of the tiles' planted problems were found with the right kind near their place.
std::string plantedFound(const scan::Findings& findings, const testaudio::MixPlan& plan,
                         size_t tiles) {
    // Tiles do not line up with the 30-s tempo windows, so a tempo change may be seen one
    // window later, and a loop or a dip measured against a window tempo that mixes two tiles.
    struct Plant {
        scan::Kind kind;
        double at;
        double tolerance;
    };
    const Plant plants[] = {
        {scan::kSilence, plan.silenceStart, 0.1}, {scan::kDropout, plan.dropoutStart, 0.1},
        {scan::kGap, plan.gapStart, 0.2},         {scan::kTempoChange, plan.tempoChangeAt, 30.0},
        {scan::kLoop, plan.loopStart(), 1.0},     {scan::kFalseStart, plan.falseStart, 1.0},
        {scan::kTimingJump, plan.jumpAt, 8.0},    {scan::kBeatClash, plan.clashStart, 4.0},
        {scan::kPitchDip, plan.dipStart, 1.0}};
    size_t found = 0, total = 0;
    std::string missing;
    for (size_t t = 0; t < tiles; ++t)
        for (const auto& p : plants) {
            const double at = static_cast<double>(t) * plan.seconds + p.at;
            ++total;
            const bool hit = std::any_of(findings.begin(), findings.end(), [&](const auto& f) {
                return f.kind == p.kind && std::abs(f.start - at) <= p.tolerance;
            });
            if (hit)
                ++found;
            else if (missing.size() < 60)
                missing += " " + std::string(scan::kindName(p.kind));
        }
    return std::to_string(found) + " of " + std::to_string(total) + " planted problems found" +
           (missing.empty() ? "" : ", missing:" + missing) + "; " +
           std::to_string(findings.size()) + " findings";
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const testaudio::MixPlan plan;
    const std::vector<float> tile = testaudio::plantedMix(plan);
    const size_t tiles = static_cast<size_t>(std::ceil(minutes * 60.0 / plan.seconds));
    std::vector<float> mono(static_cast<size_t>(minutes * 60.0 * kMixRate));
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = tile[i % tile.size()];
    gSeconds = static_cast<double>(mono.size()) / kMixRate;
    const size_t wholeTiles = static_cast<size_t>(gSeconds / plan.seconds);

    std::printf("workers: %zu (cores this process may use, at most 8)\n",
                scan::defaultWorkerCount());
    std::printf("| %-34s | %10s | %10s | %10s | %8s | %11s | result\n", "operation", "input",
                "time", "cpu", "realtime", "peak memory");
    gCpuBefore = cpuSeconds();
    (void)tiles;

    std::vector<double> segments;
    row("tempo::estimateSegments (30 s)", bench::timeSeconds([&] {
            for (const auto& s : tempo::estimateSegments(mono, 30.0)) segments.push_back(s.bpm);
        }));

    scan::Findings findings;
    const double whole = bench::timeSeconds(
        [&] { findings = scan::scanMix(mono, kMixRate, segments, scan::Options{}, nullptr); });
    row("scanMix (whole scan)", whole, plantedFound(findings, plan, wholeTiles));

    // The stages one after the other, each with all the workers it would have.
    const PlanarChannels channels{mono};
    const size_t workers = scan::defaultWorkerCount();
    const scan::Options options;
    std::vector<double> windowTempos;
    row("  stage: window tempos", bench::timeSeconds([&] {
            windowTempos = scan::runTempoDetector(channels, kMixRate, segments, nullptr, workers);
        }));
    scan::Findings levels, touches, loops, timing, changes;
    row("  stage: levels", bench::timeSeconds([&] {
            scan::runLevelsDetector(channels, kMixRate, options, windowTempos, nullptr, levels);
        }));
    row("  stage: touches", bench::timeSeconds([&] {
            scan::runTouchesDetector(channels, kMixRate, options, nullptr, windowTempos, touches,
                                     workers);
        }));
    row("  stage: loops", bench::timeSeconds([&] {
            scan::runLoopsDetector(channels, kMixRate, windowTempos, options, nullptr, loops,
                                   workers);
        }));
    row("  stage: timing jumps", bench::timeSeconds([&] {
            scan::findTimingJumps(channels, kMixRate, windowTempos, options, timing, workers);
        }));
    row("  stage: beat clashes", bench::timeSeconds([&] {
            scan::findBeatClashes(channels, kMixRate, windowTempos, options, timing);
        }));
    row("  stage: tempo changes", bench::timeSeconds([&] {
            scan::findTempoChanges(channels, kMixRate, windowTempos, options, changes, levels,
                                   workers);
        }));
    return 0;
}
