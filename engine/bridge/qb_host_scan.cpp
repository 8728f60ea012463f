// QBHost: the mix check and the measurement of one timing jump.
#include "bridge/qb_host.h"

#include "analysis/tempo_estimation.h"
#include "model/freed_memory.h"
#include "scan/scan_frame.h"
#include "scan/scan_input.h"
#include "scan/scan_types.h"
#include "scan/timing_jump/timing_jump_locator.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr double kSegmentSeconds = 30.0;    // tempo windows of the scan
constexpr double kLocateLeadSeconds = 14.0; // excerpt around a flag: 14 s before …
constexpr double kLocateTailSeconds = 18.0; // … to 18 s after
constexpr size_t kMinLocateSamples = 88200; // 8 s at the analysis rate

static_assert(static_cast<int32_t>(QBFindingKind::silence) == scan::kSilence &&
              static_cast<int32_t>(QBFindingKind::dropout) == scan::kDropout &&
              static_cast<int32_t>(QBFindingKind::gap) == scan::kGap &&
              static_cast<int32_t>(QBFindingKind::loop) == scan::kLoop &&
              static_cast<int32_t>(QBFindingKind::timingJump) == scan::kTimingJump &&
              static_cast<int32_t>(QBFindingKind::beatClash) == scan::kBeatClash &&
              static_cast<int32_t>(QBFindingKind::pitchDip) == scan::kPitchDip &&
              static_cast<int32_t>(QBFindingKind::tempoChange) == scan::kTempoChange &&
              static_cast<int32_t>(QBFindingKind::falseStart) == scan::kFalseStart);

QBFinding bridgeFinding(scan::Finding f) {
    return QBFinding{static_cast<QBFindingKind>(f.kind),
                     f.start,
                     f.end,
                     f.confidence,
                     std::move(f.note),
                     f.magnitude,
                     f.period,
                     f.repeats};
}

// A sample index of the analysis buffer for a time, clamped to [0, length].
size_t analysisSample(double seconds, size_t length) {
    const double s = std::floor(seconds * kAnalysisRate);
    if (!(s > 0.0)) return 0;
    if (s >= static_cast<double>(length)) return length;
    return static_cast<size_t>(s);
}

} // namespace

const char* qbFindingKindName(QBFindingKind kind) {
    return scan::kindName(static_cast<int32_t>(kind));
}

QBResult<std::vector<QBFinding>> QBHost::scanMixProblems() {
    return scanMixProblemsWithProgress(nullptr);
}

QBResult<std::vector<QBFinding>> QBHost::scanMixProblemsWithProgress(
    const std::function<void(double, const std::string&)>& progress) {
    scan::SharedScanInput input;
    {
        SharedGuard guard(lock_);
        if (noAudio()) {
            return hostFailure(kQBInvalidArgument, "no audio loaded");
        }
        try {
            // The scan holds the analysis buffer itself (an edit meanwhile refills a new one);
            // only a mix with damaged samples (NaN or infinite, read as silence) is copied. The
            // window tempos are estimated under the shared lock: edits wait for them.
            input =
                scan::prepareSharedScanInput(graph_.sharedMonoAnalysisChannels(), kSegmentSeconds);
        } catch (const std::exception& e) {
            return hostFailure(kQBInvalidArgument, e.what());
        }
    }
    // The scan runs without the lock, on the buffer it holds: other reads and edits of the audio
    // are not held up.
    try {
        scan::ScanCallback callback;
        if (progress)
            callback = [&progress](double fraction, const char* stage) {
                progress(fraction, std::string(stage));
            };
        auto findings = scan::scanCleanMix(*input.channels, kAnalysisRate, input.segmentTempos,
                                           scan::Options{}, callback);
        releaseFreedMemory(); // the detectors' working arrays, on many threads
        std::vector<QBFinding> result;
        result.reserve(findings.size());
        for (auto& f : findings) result.push_back(bridgeFinding(std::move(f)));
        return result;
    } catch (const std::exception& e) {
        // A detector that failed (or a worker that could not be started) after every thread of
        // the scan has been joined.
        return hostFailure(kQBInvalidArgument, e.what());
    } catch (...) {
        return hostFailure(kQBInvalidArgument, "The mix check failed.");
    }
}

QBResult<QBTimingJump> QBHost::locateTimingJumpFrom(double from, double to, double bpmHint) {
    SharedGuard guard(lock_);
    try {
        if (noAudio()) throw std::runtime_error("No audio loaded.");
        if (!std::isfinite(from) || !std::isfinite(to))
            throw std::runtime_error("Flag times must be finite numbers.");
        const auto& mono = graph_.monoAnalysisBuffer();
        const double excerptStart = std::max(from - kLocateLeadSeconds, 0.0);
        const size_t first = analysisSample(excerptStart, mono.size());
        const size_t end = analysisSample(to + kLocateTailSeconds, mono.size());
        if (first + kMinLocateSamples >= end)
            throw std::runtime_error("Too little audio around the flag.");
        PlanarChannels excerpt{std::vector<float>(mono.begin() + static_cast<ptrdiff_t>(first),
                                                  mono.begin() + static_cast<ptrdiff_t>(end))};
        for (float& x : excerpt[0]) // a damaged file may hold NaN or infinite samples
            if (!std::isfinite(x)) x = 0.0f;
        double hint = std::isfinite(bpmHint) ? bpmHint : 0.0;
        if (hint <= 0.0) hint = tempo::estimate(excerpt[0]).bpm;
        const scan::TimingJump jump = scan::locateTimingJump(
            excerpt, kAnalysisRate, from - excerptStart, to - excerptStart, hint);
        const double rate = static_cast<double>(graph_.sampleRate);
        return QBTimingJump{jump.valid && jump.located,
                            std::llround((excerptStart + jump.at) * rate),
                            std::llround(jump.step * rate), std::llround(jump.beat * rate)};
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}
