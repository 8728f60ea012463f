// trim_silence: finds stretches of whole 50 ms windows below a level and removes the leading,
// trailing or interior ones. Works on the whole audio and shortens it.
#include "tools/kernels.h"

#include <cmath>
#include <vector>

namespace quillbarrow::tools {

namespace {
constexpr double kThresholdDb = -60.0;
constexpr double kMinDurationMs = 500.0;
constexpr double kScopeAll = 3.0;
constexpr double kWindowSeconds = 0.05;
constexpr double kScanShare = 0.95;     // the scan reports fractions up to 0.95
constexpr double kMinReportStep = 0.01; // a report only after the fraction grew by more

struct SilenceRun {
    uint64_t start = 0;
    uint64_t end = 0; // exclusive
};

// RMS over every channel's samples in [p, p + w) (clipped to each channel) below threshold.
bool windowIsSilent(const AudioGraph& audio, uint64_t p, uint64_t w, double threshold) {
    double sum = 0.0;
    uint64_t count = 0;
    for (const auto& ch : audio.channels) {
        const uint64_t end = std::min<uint64_t>(ch.size(), p + w);
        double blockSum = 0.0;
        for (uint64_t i = p; i < end; ++i) blockSum += static_cast<double>(ch[i]) * ch[i];
        sum += blockSum;
        count += end > p ? end - p : 0;
    }
    if (count == 0) return true;
    return std::sqrt(sum / static_cast<double>(count)) < threshold;
}

} // namespace

Expected<void> trimSilence(AudioGraph& audio, const ToolParams& params, uint64_t, uint64_t,
                           const ProgressFn& progress) {
    if (auto checked = checkParams("trim_silence", params, audio.sampleRate,
                                   {{"threshold_db", kThresholdDb, ParamKind::Number},
                                    {"min_duration_ms", kMinDurationMs, ParamKind::Time},
                                    {"scope", kScopeAll, ParamKind::Number}});
        !checked)
        return checked;
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    const double fs = audio.sampleRate;
    const uint64_t w = static_cast<uint64_t>(std::floor(fs * kWindowSeconds));
    const double threshold = std::pow(10.0, params.get("threshold_db", kThresholdDb) / 20.0);
    const double minRunFrames =
        std::floor(params.get("min_duration_ms", kMinDurationMs) * fs / 1000.0);
    const uint64_t n = audio.frameCount();
    if (w == 0 || n < w) {
        report(1.0);
        return {};
    }

    std::vector<SilenceRun> runs;
    double reported = 0.0;
    uint64_t p = 0;
    while (p + w <= n) {
        if (windowIsSilent(audio, p, w, threshold)) {
            const uint64_t start = p;
            while (p + w <= n && windowIsSilent(audio, p, w, threshold)) p += w;
            if (static_cast<double>(p - start) >= minRunFrames) runs.push_back({start, p});
        } else {
            p += w;
        }
        const double fraction = static_cast<double>(p) * kScanShare / static_cast<double>(n);
        if (fraction - reported > kMinReportStep) {
            reported = fraction;
            report(fraction);
        }
    }

    const double scope = std::trunc(params.get("scope", kScopeAll));
    std::vector<SilenceRun> remove;
    for (size_t i = 0; i < runs.size(); ++i) {
        const bool leading = i == 0 && runs[i].start == 0;
        const bool trailing = i + 1 == runs.size() && runs[i].end >= n - w;
        if (scope == 0.0   ? leading
            : scope == 1.0 ? trailing
            : scope == 2.0 ? !leading && !trailing
                           : true)
            remove.push_back(runs[i]);
    }
    // Audio that is silent throughout would be removed entirely: refuse rather than leave nothing
    // (or only a sliver shorter than one window) behind.
    if (remove.size() == 1 && remove.front().start == 0 && remove.front().end + w > n &&
        windowIsSilent(audio, remove.front().end, w, threshold))
        return fail("trim_silence: the audio is silent throughout");

    for (auto it = remove.rbegin(); it != remove.rend(); ++it) audio.cutRange(it->start, it->end);
    report(1.0);
    return {};
}

} // namespace quillbarrow::tools
