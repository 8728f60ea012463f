// apply_loudness_normalize: brings the whole audio's integrated loudness to the target under a
// true-peak ceiling. One gain drives the audio into the true-peak limiter; since limiting takes
// loudness away, the gain is corrected on the measured result of trial passes (which leave the
// audio alone) until the loudness is on target, and only then is the audio changed.
#include "model/integrated_loudness.h"
#include "model/metrics.h"
#include "model/true_peak.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"
#include "tools/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quillbarrow::tools {

namespace {
constexpr double kTargetLufs = -14.0;
constexpr double kPeakCeilingDb = -1.0;
constexpr double kMaxChangeDb = 24.0;       // the gain moves the loudness by at most ±24 dB
constexpr double kUnmeasurableLufs = -69.0; // below this the audio counts as silence (−70)
constexpr double kReleaseMs = 80.0;
constexpr uint64_t kBlockFrames = 65536;
// The limiter aims this far under the ceiling, so that interpolators other than the one it
// measures with (a player's, another meter's) read the master under the ceiling too.
constexpr double kCeilingMarginDb = 0.1;
constexpr double kAimLu = 0.2;       // a trial this close to the target is taken
constexpr double kToleranceLu = 0.3; // farther than this, the target counts as missed
constexpr int kMaxTrials = 8;
constexpr int kMaxChecks = kMaxTrials; // checks of a sampled search's gain on the whole audio
constexpr double kSampleAimLu = 0.05;  // a sampled trial this close to the target is taken
// Audio of this many loudness stretches or more is searched on a sample of one stretch in
// kSampleStretches; shorter audio on all of it.
constexpr uint64_t kSampleFromStretches = 32;
constexpr unsigned kSampleStretches = 4;
constexpr double kMaxStepDb = 6.0; // the most one trial moves the gain
constexpr double kFirstSlopeShare = 0.6;
// Shares of the progress bar: measuring up to 0.4, the trials to 0.85, the final pass to 1.0.
constexpr double kMeasuredShare = 0.4;
constexpr double kTrialsEnd = 0.85;

double gainOf(double db) {
    return std::pow(10.0, db / 20.0);
}

double dbOf(double linear) {
    return linear > 1e-12 ? 20.0 * std::log10(linear) : -240.0;
}

std::string formatDb(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Runs one pass of the limiter with its progress mapped into [lo, hi] of the bar.
LimitedReading pass(AudioGraph& audio, const TruePeakLimit& limit, bool write,
                    const ProgressFn& progress, double lo, double hi) {
    const ProgressFn mapped = [&](double f) { progress(lo + (hi - lo) * f); };
    ProgressCounter counter(progress ? mapped : ProgressFn{},
                            audio.frameCount() * audio.channels.size());
    return limitTruePeak(audio, limit, write, !write, &counter);
}

// Every how many stretches a search trial reads: 1 (all) for audio or a range shorter than
// `from` stretches.
unsigned sampleStride(const AudioGraph& audio, uint64_t rangeFrames, double from) {
    const uint64_t stretch =
        metrics::loudnessSegmentFrames(audio.sampleRate) * metrics::kLoudnessStretchSegments;
    return static_cast<double>(rangeFrames / stretch) >= from ? kSampleStretches : 1;
}

} // namespace

bool applyLoudnessNormalize(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                            std::string* error, const ProgressFn& progress) {
    if (!checkParams("apply_loudness_normalize", params, audio.sampleRate,
                     {{"target_lufs", kTargetLufs, ParamKind::Number},
                      {"true_peak_db", kPeakCeilingDb, ParamKind::Decibels}},
                     error))
        return false;
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    report(0.0);
    // The loudness of the whole audio, also for a partial range.
    const double before = params.has("__pre_lufs") ? params.get("__pre_lufs", 0.0)
                                                   : metrics::compute(audio).lufsIntegrated;
    report(kMeasuredShare);
    if (!std::isfinite(before) || before < kUnmeasurableLufs) {
        report(1.0);
        return true;
    }
    const double target = params.get("target_lufs", kTargetLufs);
    const double ceilingDb = params.get("true_peak_db", kPeakCeilingDb);
    const double lowest = -kMaxChangeDb, highest = kMaxChangeDb;
    double changeDb = std::clamp(target - before, lowest, highest);

    // Audio whose true peak stays under the ceiling after the gain needs no limiter: the gain
    // alone reaches the target exactly.
    // The true peak is never below the sample peak: a sample over the ceiling after the gain
    // settles it without interpolating the whole audio.
    std::vector<float> samplePeaks(audio.channels.size(), 0.0f);
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        samplePeaks[c] = metrics::TruePeakDetector::samplePeak(
            audio.channels[c].data(), static_cast<ptrdiff_t>(from), static_cast<ptrdiff_t>(to));
    });
    const double samplePeak =
        samplePeaks.empty() ? 0.0 : *std::max_element(samplePeaks.begin(), samplePeaks.end());
    if (dbOf(samplePeak) + changeDb <= ceilingDb - kCeilingMarginDb &&
        dbOf(truePeakOfRange(audio, from, to)) + changeDb <= ceilingDb - kCeilingMarginDb) {
        const float gain = static_cast<float>(gainOf(changeDb));
        ++audio.revision;
        const ProgressFn mapped = [&](double f) {
            report(kMeasuredShare + (1.0 - kMeasuredShare) * f);
        };
        ProgressCounter counter(progress ? mapped : ProgressFn{},
                                (to - from) * audio.channels.size());
        forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
            float* x = audio.channels[c].data();
            for (uint64_t b = from; b < to; b += kBlockFrames) {
                const uint64_t e = std::min(to, b + kBlockFrames);
                for (uint64_t i = b; i < e; ++i) x[i] *= gain;
                counter.advance(e - b);
            }
        });
        return true;
    }

    // Trials: each measures what a gain and limiter ceiling would give, without writing. On long
    // audio they read a sample of it (every few stretches), offset by how much the sample's
    // loudness differs from the whole's, and the gain they settle on is checked on the whole
    // audio; a check that misses corrects the offset and the search goes on from there.
    TruePeakLimit limit{ceilingDb - kCeilingMarginDb, kReleaseMs, 1.0f, from, to};
    const ProgressFn quiet;
    // "__sample_from_stretches" moves the length from which the search samples (for tests).
    const unsigned stride = sampleStride(
        audio, to - from,
        params.get("__sample_from_stretches", static_cast<double>(kSampleFromStretches)));
    double offset = 0.0; // what the whole audio reads above the sample, limited alike
    struct Trial {
        double changeDb, limiterDb, lufs;
    };
    // Audio too short to measure (under one 400 ms block) keeps the first gain, unchecked.
    bool unmeasured = false;
    // The gain reaches its bound with the loudness still short of the target.
    bool capped = false;
    // Trials of the current stride from `changeDb` on; the one closest to the target.
    auto search = [&](double share0, double share1) {
        std::optional<Trial> best, last;
        double share = share0;
        capped = false;
        for (int k = 0; k < kMaxTrials; ++k) {
            limit.gain = static_cast<float>(gainOf(changeDb));
            limit.stride = stride;
            const double next = share + (share1 - share) / 2;
            const LimitedReading r =
                pass(audio, limit, false, stride > 1 ? quiet : progress, share, next);
            share = next;
            if (progress && stride > 1) progress(share);
            const double peakDb = dbOf(r.truePeak);
            if (peakDb > ceilingDb - kCeilingMarginDb / 2) {
                // The gain ramps let a point slip over: aim the limiter lower by the overshoot.
                limit.ceilingDb -= peakDb - (ceilingDb - kCeilingMarginDb);
                continue;
            }
            const double lufs = r.lufs + offset;
            const double miss = target - lufs;
            const Trial trial{changeDb, limit.ceilingDb, lufs};
            if (r.lufs < kUnmeasurableLufs) { // shorter than one 400 ms block
                best = trial;
                unmeasured = true;
                break;
            }
            if (!best || std::abs(miss) < std::abs(target - best->lufs)) best = trial;
            if (std::abs(miss) <= (stride > 1 ? kSampleAimLu : kAimLu)) break;
            if (changeDb >= highest && miss > 0) { // the limiter holds it back at +24 dB
                capped = true;
                break;
            }
            // The loudness rises more slowly than the gain once the limiter works: step by the
            // slope the last two trials show. After the first, guess it from how much the gain
            // raised the loudness on average: the rise flattens as the limiter works harder, so
            // the slope at the end is lower than the average.
            double slope = 1.0;
            if (last && std::abs(changeDb - last->changeDb) > 1e-6)
                slope = std::clamp((lufs - last->lufs) / (changeDb - last->changeDb), 0.1, 1.0);
            else if (std::abs(changeDb) > 0.5)
                slope = std::clamp(kFirstSlopeShare * (lufs - before) / changeDb, 0.1, 1.0);
            last = trial;
            changeDb = std::clamp(changeDb + std::clamp(miss / slope, -kMaxStepDb, kMaxStepDb),
                                  lowest, highest);
        }
        return best;
    };

    std::optional<Trial> best;
    if (stride == 1) {
        best = search(kMeasuredShare, kTrialsEnd);
    } else {
        // The first check takes the first guess on the whole audio, which is often close
        // enough. Otherwise the sample, its offset set by reading it at that same gain, finds
        // the next gain; later checks step by the slope the last two checks show.
        double share = kMeasuredShare;
        std::vector<Trial> checks;
        bool sampleReads = false;
        for (int check = 0; check < kMaxChecks; ++check) {
            double tryDb = changeDb;
            std::optional<double> estimated; // the sample's reading of the loudness at tryDb
            std::optional<Trial> estimate;
            if (checks.size() == 1 && sampleReads) {
                const double searched = share + (kTrialsEnd - share) / 4;
                estimate = search(share, searched);
                share = searched;
            }
            if (estimate) {
                tryDb = estimate->changeDb;
                limit.ceilingDb = estimate->limiterDb;
                estimated = estimate->lufs;
            } else if (!checks.empty()) {
                const Trial& b = checks.back();
                double slope = 1.0;
                if (checks.size() >= 2) {
                    const Trial& a = checks[checks.size() - 2];
                    if (std::abs(b.changeDb - a.changeDb) > 1e-6)
                        slope = std::clamp((b.lufs - a.lufs) / (b.changeDb - a.changeDb), 0.1, 1.0);
                }
                tryDb = std::clamp(
                    b.changeDb + std::clamp((target - b.lufs) / slope, -kMaxStepDb, kMaxStepDb),
                    lowest, highest);
            }
            const double next = share + (kTrialsEnd - share) / 2;
            limit.gain = static_cast<float>(gainOf(tryDb));
            limit.stride = 1;
            const LimitedReading r = pass(audio, limit, false, progress, share, next);
            share = next;
            changeDb = tryDb;
            const double peakDb = dbOf(r.truePeak);
            if (peakDb > ceilingDb - kCeilingMarginDb / 2) {
                // The gain ramps let a point slip over: aim the limiter lower by the overshoot.
                limit.ceilingDb -= peakDb - (ceilingDb - kCeilingMarginDb);
                continue;
            }
            const Trial whole{tryDb, limit.ceilingDb, r.lufs};
            checks.push_back(whole);
            if (!best || std::abs(target - r.lufs) < std::abs(target - best->lufs)) best = whole;
            if (std::abs(target - r.lufs) <= kAimLu) break;
            if (r.lufs < target && (tryDb >= highest || (estimated && capped))) break;
            if (estimated) {
                // The sample misjudged the whole by this much at this gain.
                offset += r.lufs - *estimated;
            } else if (checks.size() == 1) {
                limit.stride = stride;
                const LimitedReading sampled = pass(audio, limit, false, quiet, 0, 0);
                // A silent sample says nothing: the checks go on by themselves.
                sampleReads = sampled.lufs >= kUnmeasurableLufs;
                offset = r.lufs - sampled.lufs;
            }
        }
    }
    const bool wholeAudio = from == 0 && to == audio.frameCount();
    if (!best || (wholeAudio && !unmeasured && std::abs(target - best->lufs) > kToleranceLu)) {
        const std::string reached =
            best ? "; limited to that ceiling it reaches " + formatDb(best->lufs) + " LUFS" : "";
        return fail(error, "The loudness target of " + formatDb(target) +
                               " LUFS cannot be reached under the " + formatDb(ceilingDb) +
                               " dBTP ceiling" + reached +
                               ". Lower the target or raise the ceiling.");
    }

    ++audio.revision;
    limit.gain = static_cast<float>(gainOf(best->changeDb));
    limit.ceilingDb = best->limiterDb;
    limit.stride = 1;
    pass(audio, limit, true, progress, kTrialsEnd, 1.0);
    return true;
}

} // namespace quillbarrow::tools
