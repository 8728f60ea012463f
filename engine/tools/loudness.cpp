// apply_loudness_normalize: brings the whole audio's integrated loudness to the target under a
// true-peak ceiling. One gain drives the audio into the true-peak limiter; since limiting takes
// loudness away, the gain is searched on a model of the limited loudness and checked on the
// measured result of real passes (which leave the audio alone) until the loudness is on target,
// and only then is the audio changed.
#include "model/integrated_loudness.h"
#include "model/metrics.h"
#include "model/true_peak.h"
#include "tools/kernels.h"
#include "tools/limited_loudness_model.h"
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
constexpr double kAimLu = 0.1;       // a check this close to the target is taken
constexpr double kToleranceLu = 0.3; // farther than this, the target counts as missed
constexpr int kMaxChecks = 6;        // real passes at the gains the model finds
// The model is read for limiter ceilings down to this far under the first one (a check whose
// points slip over lowers the ceiling by a fraction of a dB).
constexpr double kLowestAimBelowDb = 3.0;
constexpr double kFirstBracketDb = 0.5; // the least first step of the bracket
constexpr double kSolvedLu = 0.002; // the model's reading this close to the target ends a search
constexpr double kSolvedDb = 1e-4;  // a bracket this narrow too
constexpr int kMaxSolveSteps = 40;
// The model must reach this much above the target at the largest gain for the gain it finds to
// be written without a check first.
constexpr double kRoomLu = 1.0;
constexpr int kMaxMends = 4; // passes that mend what the writing pass missed
constexpr double kMaxStepDb = 6.0;
// Shares of the progress bar: measuring up to 0.4, the model to 0.55; then either the writing
// pass to 0.9 and its mends to 1.0, or the checks to 0.85 and the final pass to 1.0.
constexpr double kMeasuredShare = 0.4;
constexpr double kModelledShare = 0.55;
constexpr double kFirstWriteEnd = 0.9;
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
LimitedReading pass(AudioGraph& audio, const TruePeakLimit& limit, bool write, bool measure,
                    const ProgressFn& progress, double lo, double hi) {
    const ProgressFn mapped = [&](double f) { progress(lo + (hi - lo) * f); };
    ProgressCounter counter(progress ? mapped : ProgressFn{},
                            audio.frameCount() * audio.channels.size());
    return limitTruePeak(audio, limit, write, measure, &counter);
}

// Multiplies frames [from, to) by `gain`, with its progress mapped into [lo, hi] of the bar.
void scaleRange(AudioGraph& audio, uint64_t from, uint64_t to, float gain,
                const ProgressFn& progress, double lo, double hi) {
    const ProgressFn mapped = [&](double f) { progress(lo + (hi - lo) * f); };
    ProgressCounter counter(progress ? mapped : ProgressFn{}, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        float* x = audio.channels[c].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const uint64_t e = std::min(to, b + kBlockFrames);
            for (uint64_t i = b; i < e; ++i) x[i] *= gain;
            counter.advance(e - b);
        }
    });
}

} // namespace

Expected<void> applyLoudnessNormalize(AudioGraph& audio, const ToolParams& params, uint64_t from,
                                      uint64_t to, const ProgressFn& progress) {
    if (auto checked = checkParams("apply_loudness_normalize", params, audio.sampleRate,
                                   {{"target_lufs", kTargetLufs, ParamKind::Number},
                                    {"true_peak_db", kPeakCeilingDb, ParamKind::Decibels}});
        !checked)
        return checked;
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
        return {};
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
        ++audio.revision;
        scaleRange(audio, from, to, static_cast<float>(gainOf(changeDb)), report, kMeasuredShare,
                   1.0);
        return {};
    }

    // The gain is searched on a model of the limited loudness (read once, then cheap at any
    // gain); the real limiter passes correct it by what it misread.
    TruePeakLimit limit{ceilingDb - kCeilingMarginDb, kReleaseMs, 1.0f, from, to};
    const LimitedLoudnessModel model = [&] {
        const ProgressFn mapped = [&](double f) {
            report(kMeasuredShare + (kModelledShare - kMeasuredShare) * f);
        };
        ProgressCounter counter(progress ? mapped : ProgressFn{},
                                audio.frameCount() * audio.channels.size());
        return LimitedLoudnessModel(audio, from, to, kReleaseMs, gainOf(highest),
                                    ceilingDb - kCeilingMarginDb - kLowestAimBelowDb, &counter);
    }();
    // What the real pass reads above the model; "__model_error_lu" misleads the model (for tests).
    double offset = -params.get("__model_error_lu", 0.0);
    // The change the model, corrected, expects to reach the target; `capped` when even the
    // largest change falls short of it.
    bool capped = false;
    auto solve = [&](double startDb) {
        capped = false;
        auto miss = [&](double db) {
            return model.lufs(gainOf(db), limit.ceilingDb) + offset - target;
        };
        double a = std::clamp(startDb, lowest, highest), fa = miss(a);
        if (fa + target - offset < kUnmeasurableLufs) return a; // nothing the model can measure
        if (std::abs(fa) < kSolvedLu) return a;
        // Bracket the target, stepping the way it lies: the loudness rises with the gain.
        const bool up = fa < 0;
        double b = a, fb = fa;
        for (double step = std::max(std::abs(fa), kFirstBracketDb); (fb < 0) == up; step *= 2) {
            a = b, fa = fb;
            const double next = std::clamp(up ? b + step : b - step, lowest, highest);
            if (next == b) {
                capped = up;
                return b;
            }
            b = next, fb = miss(b);
        }
        // False position, halving the reading of an end that stays put twice (Illinois), so
        // that both ends close in.
        int side = 0;
        for (int k = 0; k < kMaxSolveSteps && std::abs(b - a) > kSolvedDb; ++k) {
            const double x = b - fb * (b - a) / (fb - fa);
            const double fx = miss(x);
            if (std::abs(fx) < kSolvedLu) return x;
            if ((fx < 0) == (fb < 0)) {
                b = x, fb = fx;
                if (side == -1) fa /= 2;
                side = -1;
            } else {
                a = x, fa = fx;
                if (side == 1) fb /= 2;
                side = 1;
            }
        }
        return std::abs(fa) < std::abs(fb) ? a : b;
    };
    changeDb = solve(changeDb);
    if (!capped && model.lufs(gainOf(highest), limit.ceilingDb) + offset >= target + kRoomLu) {
        // Well within what the ceiling allows, the gain the model found is written at once and
        // the writing pass measures the result; a miss is then mended on the written audio: by
        // a gain alone when it came out too loud or a point slipped over the ceiling, by a
        // little more gain into the limiter when too quiet.
        ++audio.revision;
        limit.gain = static_cast<float>(gainOf(changeDb));
        double share = kModelledShare;
        LimitedReading r = pass(audio, limit, true, true, progress, share, kFirstWriteEnd);
        share = kFirstWriteEnd;
        for (int k = 0; k < kMaxMends && r.lufs >= kUnmeasurableLufs; ++k) {
            const double next = share + (1.0 - share) / 2;
            const double overDb = dbOf(r.truePeak) - (ceilingDb - kCeilingMarginDb);
            double downDb = 0.0;
            if (overDb > kCeilingMarginDb / 2)
                downDb = overDb;
            else if (r.lufs > target + kAimLu)
                downDb = r.lufs - target;
            if (downDb > 0.0) {
                // Exact on the whole audio: the loudness and the peaks fall by the gain.
                scaleRange(audio, from, to, static_cast<float>(gainOf(-downDb)), report, share,
                           next);
                r.lufs -= downDb;
                r.truePeak *= gainOf(-downDb);
                share = next;
                continue;
            }
            const double shortLu = target - r.lufs;
            if (shortLu <= kAimLu) break;
            // The rise the model shows for one more dB at this gain.
            const double slope = std::clamp(model.lufs(gainOf(changeDb + 1.0), limit.ceilingDb) -
                                                model.lufs(gainOf(changeDb), limit.ceilingDb),
                                            0.1, 1.0);
            const double upDb = std::min(shortLu / slope, kMaxStepDb);
            changeDb += upDb;
            limit.gain = static_cast<float>(gainOf(upDb));
            r = pass(audio, limit, true, true, progress, share, next);
            share = next;
        }
        report(1.0);
        return {};
    }

    // Near what the ceiling allows, a target it forbids has to be refused before a sample
    // changes: gains are checked on passes that leave the audio alone, and only the one taken
    // is written.
    struct Trial {
        double changeDb, limiterDb, lufs;
    };
    std::optional<Trial> best;
    // Audio too short to measure (under one 400 ms block) keeps the first gain, unchecked.
    bool unmeasured = false;
    double share = kModelledShare;
    for (int check = 0; check < kMaxChecks; ++check) {
        if (check > 0) changeDb = solve(changeDb);
        limit.gain = static_cast<float>(gainOf(changeDb));
        const double next = share + (kTrialsEnd - share) / 2;
        const LimitedReading r = pass(audio, limit, false, true, progress, share, next);
        share = next;
        const double peakDb = dbOf(r.truePeak);
        if (peakDb > ceilingDb - kCeilingMarginDb / 2) {
            // The gain ramps let a point slip over: aim the limiter lower by the overshoot.
            limit.ceilingDb -= peakDb - (ceilingDb - kCeilingMarginDb);
            continue;
        }
        const Trial trial{changeDb, limit.ceilingDb, r.lufs};
        if (r.lufs < kUnmeasurableLufs) {
            best = trial;
            unmeasured = true;
            break;
        }
        if (!best || std::abs(target - r.lufs) < std::abs(target - best->lufs)) best = trial;
        if (std::abs(target - r.lufs) <= kAimLu) break;
        if (capped && r.lufs < target) break; // the limiter holds it back at +24 dB
        offset = r.lufs - model.lufs(gainOf(changeDb), limit.ceilingDb);
    }
    const bool wholeAudio = from == 0 && to == audio.frameCount();
    if (!best || (wholeAudio && !unmeasured && std::abs(target - best->lufs) > kToleranceLu)) {
        const std::string reached =
            best ? "; limited to that ceiling it reaches " + formatDb(best->lufs) + " LUFS" : "";
        return fail("The loudness target of " + formatDb(target) +
                    " LUFS cannot be reached under the " + formatDb(ceilingDb) + " dBTP ceiling" +
                    reached + ". Lower the target or raise the ceiling.");
    }

    ++audio.revision;
    limit.gain = static_cast<float>(gainOf(best->changeDb));
    limit.ceilingDb = best->limiterDb;
    pass(audio, limit, true, false, progress, kTrialsEnd, 1.0);
    return {};
}

} // namespace quillbarrow::tools
