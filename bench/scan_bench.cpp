// The mix check of a long mix: the generated test mix (two tracks, nine planted problems, 170 s)
// tiled to the length asked, each tile 0.5 BPM faster than the one before, checked whole as the
// bridge runs it (window tempos, then the scan) and stage by stage.
//
//   scan_bench [minutes]   the whole check and every stage (60 minutes unless told)
//   scan_bench cores       the hour's whole check pinned to 1, 2, 4 and 8 cores
//   scan_bench cores stages  the same, each followed by every stage on its own
//   scan_bench pairs [n]   the hour's whole check on 2 and 8 cores in turn, n times each (3
//                          unless told): the best of each and their ratio, for a busy machine
//   scan_bench lengths     the whole check of 15, 30, 60 and 120 minutes
//   scan_bench whole [minutes] [n]  the whole check alone, n times (60 minutes and once unless
//                          told): for a profiler, which should see no stage run on its own
//   scan_bench timeline    the hour's whole check on 2 and 8 cores, with what each thread ran
//                          when: every stage's span, each thread's busy time and the idle share
//   scan_bench file PATH [n]  an audio file decoded as an open decodes it, checked whole n times
//                          (once unless told): each check's time and findings, and the timeline
//                          of the fastest
//   scan_bench memory [minutes]  the whole check (60 minutes unless told) with its resident
//                          memory sampled: how far it rises above the mix, when, which spans
//                          ran at its peak and how much the allocator had handed out and kept
//                          freed then
//
// The scan uses the cores this process may run on, at most eight; `cores` pins the process
// itself (cores 0 … n − 1). Every whole check prints a fingerprint of its findings (every field,
// bit for bit), which must be the same for any number of cores, and how many of the tiles'
// planted problems it found.

#include "analysis/tempo_estimation.h"
#include "bench_support.h"
#include "files/decode.h"
#include "model/audio_graph.h"
#include "model/freed_memory.h"
#include "scan/beat_clash/beat_clash_detector.h"
#include "scan/levels_stage/levels_stage.h"
#include "scan/loop/loop_detector.h"
#include "scan/pitch_dip/pitch_dip_detector.h"
#include "scan/scan_frame.h"
#include "scan/scan_input.h"
#include "scan/scan_timeline.h"
#include "scan/tempo_change/tempo_change_detector.h"
#include "scan/timing_jump/timing_detectors.h"
#include "scan/worker_threads.h"
#include "scan_timeline_table.h"
#include "support/mix_signals.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace quillbarrow;
using testaudio::kMixRate;

namespace {

double gSeconds = 0.0;
constexpr double kFirstTileBpm = 118.0;
constexpr double kTileBpmStep = 0.5;        // each tile this much faster than the one before
constexpr double kTileTempoChangeBpm = 2.0; // the planted tempo change
double gCpuBefore = 0.0;

// Processor seconds of this process so far (all threads).
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void header() {
    std::printf("| %-34s | %5s | %10s | %10s | %10s | %8s | %11s | result\n", "operation", "cores",
                "input", "time", "cpu", "realtime", "peak memory");
}

// One line of the table; "cpu" is the processor time spent since the previous line.
void row(const std::string& operation, double seconds, const std::string& result = "") {
    const double cpu = cpuSeconds();
    std::printf("| %-34s | %5zu | %6.0f min | %8.3f s | %8.2f s | %7.0fx | %7.0f MiB | %s\n",
                operation.c_str(), scan::defaultWorkerCount(), gSeconds / 60.0, seconds,
                cpu - gCpuBefore, gSeconds / seconds, bench::peakMemoryMiB(), result.c_str());
    std::fflush(stdout);
    gCpuBefore = cpu;
}

void mix(uint64_t& hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
}

// FNV-1a over every field of every finding, in order.
std::string fingerprint(const scan::Findings& findings) {
    uint64_t hash = 14695981039346656037ull;
    for (const auto& f : findings) {
        mix(hash, &f.kind, sizeof f.kind);
        for (double v : {f.start, f.end, f.confidence, f.magnitude, f.period})
            mix(hash, &v, sizeof v);
        mix(hash, &f.repeats, sizeof f.repeats);
        mix(hash, f.note.data(), f.note.size());
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// How many of the tiles' planted problems were found with the right kind near their place.
std::string plantedFound(const scan::Findings& findings,
                         const std::vector<testaudio::MixPlan>& plans, size_t tiles) {
    // Tiles do not line up with the 30-s tempo windows, so a tempo change may be seen one
    // window later, and a loop or a dip measured against a window tempo that mixes two tiles.
    struct Plant {
        scan::Kind kind;
        double at;
        double tolerance;
    };
    const auto plantsOf = [](const testaudio::MixPlan& plan) {
        return std::vector<Plant>{{scan::kSilence, plan.silenceStart, 0.1},
                                  {scan::kDropout, plan.dropoutStart, 0.1},
                                  {scan::kGap, plan.gapStart, 0.2},
                                  {scan::kTempoChange, plan.tempoChangeAt, 30.0},
                                  {scan::kLoop, plan.loopStart(), 1.0},
                                  {scan::kFalseStart, plan.falseStart, 1.0},
                                  {scan::kTimingJump, plan.jumpAt, 8.0},
                                  {scan::kBeatClash, plan.clashStart, 4.0},
                                  {scan::kPitchDip, plan.dipStart, 1.0}};
    };
    size_t found = 0, total = 0;
    std::string missing;
    for (size_t t = 0; t < tiles; ++t)
        for (const auto& p : plantsOf(plans[t])) {
            const double at = static_cast<double>(t) * plans[t].seconds + p.at;
            ++total;
            const bool hit = std::any_of(findings.begin(), findings.end(), [&](const auto& f) {
                return f.kind == p.kind && std::abs(f.start - at) <= p.tolerance;
            });
            if (hit)
                ++found;
            else if (missing.size() < 60)
                missing.append(" ").append(scan::kindName(p.kind));
        }
    return std::to_string(found) + " of " + std::to_string(total) + " planted found" +
           (missing.empty() ? "" : ", missing:" + missing) + "; " +
           std::to_string(findings.size()) + " findings " + fingerprint(findings);
}

struct Mix {
    std::vector<testaudio::MixPlan> plans;          // one a tile
    std::shared_ptr<const PlanarChannels> channels; // the mix, as the audio model hands it out
    size_t wholeTiles = 0;
    const std::vector<float>& mono() const { return channels->front(); }
};

// Each tile a little faster than the one before: a mix never plays the same minutes twice, and
// the check reads a stretch it hears again, band for band, as a record's own.
Mix tiledMix(double minutes) {
    Mix m;
    std::vector<float> mono(static_cast<size_t>(minutes * 60.0 * kMixRate));
    for (size_t from = 0; from < mono.size();) {
        testaudio::MixPlan plan;
        plan.bpm = kFirstTileBpm + kTileBpmStep * static_cast<double>(m.plans.size());
        plan.bpmAfter = plan.bpm + kTileTempoChangeBpm;
        const std::vector<float> tile = testaudio::plantedMix(plan);
        const size_t n = std::min(tile.size(), mono.size() - from);
        std::copy_n(tile.begin(), n, mono.begin() + static_cast<std::ptrdiff_t>(from));
        from += n;
        m.plans.push_back(plan);
    }
    gSeconds = static_cast<double>(mono.size()) / kMixRate;
    m.wholeTiles = static_cast<size_t>(gSeconds / m.plans.front().seconds);
    // Moved in, not listed: a braced list would copy the hour once more, and that copy, not the
    // check, would be the process's peak.
    auto channels = std::make_shared<PlanarChannels>(1);
    channels->front() = std::move(mono);
    m.channels = std::move(channels);
    return m;
}

// The whole check as the bridge runs it on the mono analysis buffer: the buffer held where it
// lies (a copy only of a damaged one) with its 30-s window tempos, then the scan of it.
scan::Findings checkAsTheBridge(std::shared_ptr<const PlanarChannels> mono, uint32_t rate) {
    const scan::SharedScanInput input = scan::prepareSharedScanInput(std::move(mono), 30.0);
    return scan::scanCleanMix(*input.channels, rate, input.segmentTempos, scan::Options{}, nullptr);
}

scan::Findings checkAsTheBridge(const Mix& m) {
    return checkAsTheBridge(m.channels, kMixRate);
}

// How many findings of each kind, and the fingerprint of them all.
std::string foundInFile(const scan::Findings& findings) {
    std::string text = std::to_string(findings.size()) + " findings";
    for (int32_t kind = scan::kSilence; kind <= scan::kFalseStart; ++kind) {
        const auto n = std::count_if(findings.begin(), findings.end(),
                                     [&](const auto& f) { return f.kind == kind; });
        if (n > 0) text += " " + std::string(scan::kindName(kind)) + " " + std::to_string(n);
    }
    return text + "; " + fingerprint(findings);
}

// An audio file decoded as an open decodes it, its mono analysis buffer checked whole `rounds`
// times as the bridge checks it, each followed by the bridge's release of the freed memory; the
// timeline of the fastest round.
int checkFile(const std::string& path, int rounds) {
    AudioGraph graph;
    if (const auto loaded = decode::loadIntoGraph(graph, path); !loaded) {
        std::printf("cannot open %s: %s\n", path.c_str(), loaded.error().message.c_str());
        return 1;
    }
    const std::shared_ptr<const PlanarChannels> mono = graph.sharedMonoAnalysisChannels();
    releaseFreedMemory();
    gSeconds = static_cast<double>(mono->front().size()) / kAnalysisRate;
    gCpuBefore = cpuSeconds();
    std::vector<scan::TimelineEntry> fastest;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        scan::ScanTimeline timeline;
        scan::setScanTimeline(&timeline);
        scan::Findings findings;
        const double seconds = bench::timeSeconds([&] {
            findings = checkAsTheBridge(mono, kAnalysisRate);
            releaseFreedMemory();
        });
        scan::setScanTimeline(nullptr);
        row("whole mix check", seconds, foundInFile(findings));
        if (seconds < best) best = seconds, fastest = timeline.entries();
    }
    std::printf("best of %d: %.3f s\n", rounds, best);
    bench::printTimeline(fastest, best);
    return 0;
}

// The whole check; returns its time. The peak memory column is the process's (building the
// tiled mix included); the result adds how far the check itself rose above the resident mix.
double wholeCheck(const Mix& m) {
    scan::Findings findings;
    const double before = bench::residentMemoryMiB();
    bench::resetPeakMemory();
    const double seconds = bench::timeSeconds([&] { findings = checkAsTheBridge(m); });
    char adds[64];
    std::snprintf(adds, sizeof adds, "; the check adds %.0f MiB",
                  bench::peakMemorySinceResetMiB() - before);
    row("whole mix check", seconds, plantedFound(findings, m.plans, m.wholeTiles) + adds);
    return seconds;
}

// One stage on its own: its time, and how far the resident memory rose above where it began.
void stageRow(const std::string& operation, const std::function<void()>& body) {
    const double before = bench::residentMemoryMiB();
    bench::resetPeakMemory();
    const double seconds = bench::timeSeconds(body);
    char rise[48];
    std::snprintf(rise, sizeof rise, "rises %.0f MiB", bench::peakMemorySinceResetMiB() - before);
    row(operation, seconds, rise);
}

// The whole check, then every stage on its own; returns the whole check's time.
double stages(const Mix& m) {
    const double whole = wholeCheck(m);
    const auto& mono = m.mono();
    std::vector<double> segments;
    stageRow("  tempo::estimateSegments (30 s)", [&] {
        for (const auto& s : tempo::estimateSegments(mono, 30.0)) segments.push_back(s.bpm);
    });
    // The stages one after the other, each with all the workers it would have.
    const PlanarChannels& channels = *m.channels;
    const size_t workers = scan::defaultWorkerCount();
    const scan::Options options;
    std::vector<double> windowTempos;
    stageRow("  stage: window tempos", [&] {
        windowTempos = scan::runTempoDetector(channels, kMixRate, segments, nullptr, workers);
    });
    scan::Findings levels, touches, loops, timing, changes;
    std::vector<scan::PassingPhase> passing;
    const scan::ScanReadings readings{.mix = channels,
                                      .rate = kMixRate,
                                      .windowTempos = windowTempos,
                                      .options = options,
                                      .workers = workers};
    stageRow("  stage: levels", [&] { scan::runLevelsDetector(readings, levels); });
    stageRow("  stage: touches", [&] { scan::runPitchDipsDetector(readings, touches); });
    stageRow("  stage: loops", [&] { scan::runLoopsDetector(readings, loops); });
    stageRow("  stage: timing jumps", [&] {
        scan::findTimingJumps(channels, kMixRate, windowTempos, options, timing, workers, &passing);
    });
    stageRow("  stage: beat clashes",
             [&] { scan::findBeatClashes(channels, kMixRate, windowTempos, options, timing); });
    stageRow("  stage: tempo changes", [&] {
        scan::findTempoChanges(channels, kMixRate, windowTempos, options, changes, levels, workers);
    });
    return whole;
}

// The whole check with its resident memory read every few milliseconds on a thread of its own:
// the rise over the resident mix through the check, and the spans that were running at its peak.
void memoryOfCheck(const Mix& m) {
    const double before = bench::residentMemoryMiB();
    scan::ScanTimeline timeline;
    const auto origin = scan::ScanTimeline::Clock::now();
    std::vector<std::pair<double, double>> samples; // seconds since the start, MiB resident
    struct Heap {
        double used = 0.0; // MiB the allocator has handed out
        double idle = 0.0; // MiB freed into its heaps and not handed back
    };
    std::vector<Heap> heaps; // at each sample
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        constexpr double kMiB = 1 << 20;
        while (!done.load()) {
            const double t =
                std::chrono::duration<double>(scan::ScanTimeline::Clock::now() - origin).count();
            const struct mallinfo2 info = mallinfo2();
            heaps.push_back(
                {double(info.uordblks + info.hblkhd) / kMiB, double(info.fordblks) / kMiB});
            samples.emplace_back(t, bench::residentMemoryMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    scan::setScanTimeline(&timeline);
    scan::Findings findings;
    const double seconds = bench::timeSeconds([&] { findings = checkAsTheBridge(m); });
    scan::setScanTimeline(nullptr);
    done.store(true);
    sampler.join();
    row("whole mix check", seconds, plantedFound(findings, m.plans, m.wholeTiles));
    if (samples.empty()) return;
    const auto highest = std::max_element(samples.begin(), samples.end(),
                                          [](auto a, auto b) { return a.second < b.second; });
    const auto peak = *highest;
    const auto peakIndex = highest - samples.begin();
    std::printf("  resident mix %.0f MiB; the check rises %.0f MiB above it, highest at %.2f s of "
                "%.2f s\n",
                before, peak.second - before, peak.first, seconds);
    const Heap& atPeak = heaps[static_cast<size_t>(peakIndex)];
    std::printf("  at the peak the allocator has handed out %.0f MiB and keeps %.0f MiB freed\n",
                atPeak.used, atPeak.idle);
    constexpr int kSteps = 20;
    std::printf("  rise each %.0f %% of the wall (MiB):", 100.0 / kSteps);
    for (int k = 0; k < kSteps; ++k) {
        double most = 0.0;
        for (const auto& [t, mib] : samples)
            if (t >= seconds * k / kSteps && t < seconds * (k + 1) / kSteps)
                most = std::max(most, mib - before);
        std::printf(" %.0f", most);
    }
    std::printf("\n  running at the peak:");
    std::vector<std::string> open;
    for (const auto& e : timeline.entries())
        if (e.start <= peak.first && peak.first < e.end &&
            std::find(open.begin(), open.end(), e.name) == open.end())
            open.push_back(e.name);
    for (const auto& name : open) std::printf(" [%s]", name.c_str());
    std::printf("\n");
}

bool pinToCores(size_t count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t c = 0; c < count; ++c) CPU_SET(static_cast<int>(c), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // As every process that holds audio has it (the engine's host sets it): without it, the
    // allocator keeps the detectors' freed arrays resident and the memory read is not the app's.
    returnLargeFreedBlocks();
    header();
    gCpuBefore = cpuSeconds();
    if (mode == "cores") {
        const Mix m = tiledMix(60.0);
        gCpuBefore = cpuSeconds();
        double two = 0.0, eight = 0.0;
        for (size_t cores : {1, 2, 4, 8}) {
            if (!pinToCores(cores)) {
                std::printf("cannot pin to %zu cores\n", cores);
                return 1;
            }
            const double seconds =
                argc > 2 && std::strcmp(argv[2], "stages") == 0 ? stages(m) : wholeCheck(m);
            if (cores == 2) two = seconds;
            if (cores == 8) eight = seconds;
        }
        std::printf("whole mix check, 2 cores against 8: %.2fx faster on 8\n", two / eight);
    } else if (mode == "pairs") {
        const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
        if (rounds < 1) {
            std::printf("usage: scan_bench pairs [rounds]\n");
            return 2;
        }
        const Mix m = tiledMix(60.0);
        gCpuBefore = cpuSeconds();
        double best[2] = {1e300, 1e300};
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < 2; ++k) {
                const size_t cores = k == 0 ? 2 : 8;
                if (!pinToCores(cores)) {
                    std::printf("cannot pin to %zu cores\n", cores);
                    return 1;
                }
                best[k] = std::min(best[k], wholeCheck(m));
            }
        std::printf("best whole mix check: %.3f s on 2 cores, %.3f s on 8: %.2fx faster on 8\n",
                    best[0], best[1], best[0] / best[1]);
    } else if (mode == "timeline") {
        const Mix m = tiledMix(60.0);
        for (size_t cores : {2, 8}) {
            if (!pinToCores(cores)) {
                std::printf("cannot pin to %zu cores\n", cores);
                return 1;
            }
            gCpuBefore = cpuSeconds();
            scan::ScanTimeline timeline;
            scan::setScanTimeline(&timeline);
            scan::Findings findings;
            const double seconds = bench::timeSeconds([&] { findings = checkAsTheBridge(m); });
            scan::setScanTimeline(nullptr);
            row("whole mix check", seconds, plantedFound(findings, m.plans, m.wholeTiles));
            bench::printTimeline(timeline.entries(), seconds);
        }
    } else if (mode == "memory") {
        const double minutes = argc > 2 ? std::atof(argv[2]) : 60.0;
        if (!(minutes > 0.0)) {
            std::printf("usage: scan_bench memory [minutes]\n");
            return 2;
        }
        const Mix m = tiledMix(minutes);
        gCpuBefore = cpuSeconds();
        memoryOfCheck(m);
    } else if (mode == "whole") {
        const double minutes = argc > 2 ? std::atof(argv[2]) : 60.0;
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
        if (!(minutes > 0.0) || rounds < 1) {
            std::printf("usage: scan_bench whole [minutes] [rounds]\n");
            return 2;
        }
        const Mix m = tiledMix(minutes);
        gCpuBefore = cpuSeconds();
        for (int r = 0; r < rounds; ++r) wholeCheck(m);
    } else if (mode == "file") {
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
        if (argc < 3 || rounds < 1) {
            std::printf("usage: scan_bench file PATH [rounds]\n");
            return 2;
        }
        return checkFile(argv[2], rounds);
    } else if (mode == "lengths") {
        for (double minutes : {15.0, 30.0, 60.0, 120.0}) {
            const Mix m = tiledMix(minutes);
            gCpuBefore = cpuSeconds();
            wholeCheck(m);
        }
    } else {
        const double minutes = mode.empty() ? 60.0 : std::atof(mode.c_str());
        if (!(minutes > 0.0)) {
            std::printf("usage: scan_bench [minutes | cores | pairs | lengths | timeline | whole | "
                        "memory | file PATH]\n");
            return 2;
        }
        const Mix m = tiledMix(minutes);
        gCpuBefore = cpuSeconds();
        stages(m);
    }
    return 0;
}
