// apply_loudness_normalize: brings the whole audio's integrated loudness to the target under a
// true-peak ceiling. One gain drives the audio into the true-peak limiter; since limiting takes
// loudness away, the gain is corrected on the measured result of trial passes (which leave the
// audio alone) until the loudness is on target, and only then is the audio changed.
#include "model/metrics.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"
#include "tools/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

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
    const double inputPeak = truePeakOfRange(audio, from, to);
    if (dbOf(inputPeak) + changeDb <= ceilingDb - kCeilingMarginDb) {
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

    // Trials: each measures what a gain and limiter ceiling would give, without writing.
    TruePeakLimit limit{ceilingDb - kCeilingMarginDb, kReleaseMs, 1.0f, from, to};
    struct Trial {
        double changeDb, limiterDb, lufs;
    };
    std::optional<Trial> best, last;
    // Audio too short to measure (under one 400 ms block) keeps the first gain, unchecked.
    bool unmeasured = false;
    double share = kMeasuredShare;
    for (int k = 0; k < kMaxTrials; ++k) {
        limit.gain = static_cast<float>(gainOf(changeDb));
        const double next = share + (kTrialsEnd - share) / 2;
        const LimitedReading r = pass(audio, limit, false, progress, share, next);
        share = next;
        const double peakDb = dbOf(r.truePeak);
        if (peakDb > ceilingDb - kCeilingMarginDb / 2) {
            // The gain ramps let a point slip over: aim the limiter lower by the overshoot.
            limit.ceilingDb -= peakDb - (ceilingDb - kCeilingMarginDb);
            continue;
        }
        const double miss = target - r.lufs;
        const Trial trial{changeDb, limit.ceilingDb, r.lufs};
        if (r.lufs < kUnmeasurableLufs) { // shorter than one 400 ms block: the first gain stands
            best = trial;
            unmeasured = true;
            break;
        }
        if (!best || std::abs(miss) < std::abs(target - best->lufs)) best = trial;
        if (std::abs(miss) <= kAimLu) break;
        if (changeDb >= highest && miss > 0) break; // the limiter holds it back at +24 dB
        // The loudness rises more slowly than the gain once the limiter works: step by the
        // slope the last two trials show. After the first, guess it from how much the gain
        // raised the loudness on average: the rise flattens as the limiter works harder, so the
        // slope at the end is lower than the average.
        double slope = 1.0;
        if (last && std::abs(changeDb - last->changeDb) > 1e-6)
            slope = std::clamp((r.lufs - last->lufs) / (changeDb - last->changeDb), 0.1, 1.0);
        else if (std::abs(changeDb) > 0.5)
            slope = std::clamp(kFirstSlopeShare * (r.lufs - before) / changeDb, 0.1, 1.0);
        last = trial;
        changeDb = std::clamp(changeDb + std::clamp(miss / slope, -kMaxStepDb, kMaxStepDb), lowest,
                              highest);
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
    pass(audio, limit, true, progress, kTrialsEnd, 1.0);
    return true;
}

} // namespace quillbarrow::tools
