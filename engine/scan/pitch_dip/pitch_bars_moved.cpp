#include "scan/pitch_dip/pitch_bars_moved.h"

#include "analysis/envelopes.h"
#include "scan/grid/bar_fold.h"
#include "scan/pearson.h"
#include "scan/timing_jump/jump_bands.h"
#include "scan/timing_jump/timing_jump_locator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr int32_t kEnvelopeWindowHops = 10;
constexpr int kBarBins = 192;  // about 10 ms a bin at 120 BPM
constexpr int kSmoothBins = 1; // each bin is read with its neighbours: grids a little off
// A side must hold this many bars to fold: fewer say little of the bar's pattern.
constexpr double kMinSideBars = 2.0;
// The bars either side of a bend the beats confirm fold alike at its move at 0.58 or more (most
// over 0.85, less where the pattern varies from bar to bar); where the grids misread a change of
// the pattern as a move, at 0.2 or less.
constexpr double kMinAlike = 0.4;
// Nor do bars that line up better unmoved: the music did not move, and the grids read another
// part over it (a second track coming in). A true move leaves the unmoved folds at least 0.05
// less alike than the moved ones; music read through another part, 0.14 more.
constexpr double kRestLead = 0.1;
// The band folds' reading: each side 4.5 bars (8 to 12 s) half a second clear of the stretch,
// the bar searched within 3 % of four beats. The bands mixed must match across at this, and
// the move must lift their match clearly over the unmoved one; two bands matching at least
// loosely on their own must read the move within 4 ms.
constexpr double kFoldClearSeconds = 0.5;
constexpr double kFoldSideBars = 4.5;
constexpr double kFoldMinSideSeconds = 8.0;
constexpr double kFoldMaxSideSeconds = 12.0;
constexpr double kFoldBarReach = 0.03;
constexpr double kFoldMinMatch = 0.4;
constexpr double kFoldMoveLead = 0.05;
constexpr double kFoldBandMatch = 0.25;
constexpr double kFoldBandAgreementMs = 4.0;
constexpr int kFoldBands = 2;
constexpr double kFoldMinMoveMs = 5.0;
constexpr double kFoldHalfBeatMs = 8.0;

// The bar fold of the onset envelope over [from, to) s: bin b holds the mean envelope of the
// instants whose phase (t - shift) on the bar lies in it. Empty when the stretch yields nothing.
std::vector<double> barFold(const PlanarChannels& channels, uint32_t rate, double from, double to,
                            double bar, double shift) {
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const auto first = static_cast<int64_t>(std::floor(std::max(0.0, from) * rate));
    const auto envelope = lowBandEnvelope(channels, rate, first, static_cast<int64_t>(to * rate),
                                          hop, kEnvelopeWindowHops, false);
    if (envelope.empty()) return {};
    std::vector<double> sum(kBarBins, 0.0), count(kBarBins, 0.0);
    // The first values measure no rise yet.
    for (size_t k = kEnvelopeWindowHops; k < envelope.size(); ++k) {
        const double t = static_cast<double>(first + static_cast<int64_t>(k) * hop) / rate - shift;
        double phase = std::fmod(t, bar);
        if (phase < 0.0) phase += bar;
        const int bin = std::min(kBarBins - 1, static_cast<int>(phase / bar * kBarBins));
        sum[size_t(bin)] += envelope[k];
        count[size_t(bin)] += 1.0;
    }
    std::vector<double> fold(kBarBins, 0.0);
    for (int b = 0; b < kBarBins; ++b) {
        double s = 0.0, c = 0.0;
        for (int d = -kSmoothBins; d <= kSmoothBins; ++d) {
            const auto i = size_t((b + d + kBarBins) % kBarBins);
            s += sum[i];
            c += count[i];
        }
        if (c == 0.0) return {};
        fold[size_t(b)] = s / c;
    }
    return fold;
}

} // namespace

BarsAcross barsAcross(const PlanarChannels& channels, uint32_t rate, double from, double to,
                      double beatSeconds, double lateSeconds, double sideSeconds,
                      double gapSeconds) {
    BarsAcross out;
    if (channels.empty() || channels[0].empty() || rate == 0 || !(beatSeconds > 0.0) ||
        !std::isfinite(lateSeconds) || !(to >= from))
        return out;
    const double audio = static_cast<double>(channels[0].size()) / rate;
    const double bar = 4.0 * beatSeconds;
    const double beforeFrom = std::max(0.0, from - gapSeconds - sideSeconds);
    const double beforeTo = from - gapSeconds;
    const double afterFrom = to + gapSeconds;
    const double afterTo = std::min(audio, to + gapSeconds + sideSeconds);
    if (beforeTo - beforeFrom < kMinSideBars * bar || afterTo - afterFrom < kMinSideBars * bar)
        return out;
    const auto before = barFold(channels, rate, beforeFrom, beforeTo, bar, 0.0);
    const auto moved = barFold(channels, rate, afterFrom, afterTo, bar, lateSeconds);
    const auto rest = barFold(channels, rate, afterFrom, afterTo, bar, 0.0);
    if (before.empty() || moved.empty() || rest.empty()) return out;
    // A flat side (no onsets) says nothing.
    const auto atMove = pearson(before, moved), atRest = pearson(before, rest);
    if (!atMove || !atRest) return out;
    out.atMove = *atMove;
    out.atRest = *atRest;
    out.valid = true;
    return out;
}

bool barsDisagreeWithMove(const BarsAcross& bars) {
    return bars.valid && (bars.atMove < kMinAlike || bars.atRest >= bars.atMove + kRestLead);
}

double lateAcrossBars(const PlanarChannels& channels, uint32_t rate, double from, double to,
                      double bpm) {
    const TimingJump jump = locateTimingJump(channels, rate, from, to, bpm);
    return jump.valid && jump.acrossMatch > 0.0 ? jump.step * 1000.0 : std::nan("");
}

double lateAcrossBandFolds(const PlanarChannels& channels, uint32_t rate, double from, double to,
                           double bpm) {
    if (channels.empty() || channels[0].empty() || rate == 0 || !(bpm > 0.0) ||
        !std::isfinite(from) || !std::isfinite(to) || !(to >= from))
        return std::nan("");
    const double length = static_cast<double>(channels[0].size()) / rate;
    const double beat = 60.0 / bpm;
    const double bar = 4.0 * beat;
    const double side = std::clamp(kFoldSideBars * bar, kFoldMinSideSeconds, kFoldMaxSideSeconds);
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const double unit = static_cast<double>(hop) / rate;
    const double envFrom = std::max(0.0, from - kFoldClearSeconds - side);
    const double envTo = std::min(length, to + kFoldClearSeconds + side);
    const auto first = static_cast<int64_t>(envFrom * rate);
    const auto last = static_cast<int64_t>(envTo * rate);
    const std::vector<float> mixed =
        lowBandEnvelope(channels, rate, first, last, hop, kEnvelopeWindowHops, false);
    const BandEnvelopes bands =
        jumpBandEnvelopes(channels, rate, first, last, hop, kEnvelopeWindowHops);
    // The values of [a, b) seconds, and their position from the envelope's start.
    const auto indexAt = [&](double t) {
        return std::clamp<std::ptrdiff_t>(
            static_cast<std::ptrdiff_t>(std::floor((t - envFrom) / unit)), 0,
            static_cast<std::ptrdiff_t>(mixed.size()));
    };
    const std::ptrdiff_t b0 = indexAt(envFrom), b1 = indexAt(from - kFoldClearSeconds);
    const std::ptrdiff_t a0 = indexAt(to + kFoldClearSeconds), a1 = indexAt(envTo);
    const auto minValues = static_cast<std::ptrdiff_t>(2.0 * bar / unit);
    if (b1 - b0 < minValues || a1 - a0 < minValues) return std::nan("");
    const auto spanOf = [](const std::vector<float>& v, std::ptrdiff_t i0, std::ptrdiff_t i1) {
        return std::span<const float>(v).subspan(static_cast<size_t>(i0),
                                                 static_cast<size_t>(i1 - i0));
    };
    const std::span<const float> sides[] = {spanOf(mixed, b0, b1), spanOf(mixed, a0, a1)};
    const RepeatPeriod repeat = repeatPeriod(sides, bar / unit, kFoldBarReach);
    const double period = std::isnan(repeat.period) ? bar / unit : repeat.period;
    const auto lagOf = [&](const std::vector<float>& v) {
        if (v.size() != mixed.size()) return FoldedLag{};
        return foldedLag(spanOf(v, b0, b1), static_cast<double>(b0), spanOf(v, a0, a1),
                         static_cast<double>(a0), period);
    };
    const FoldedLag all = lagOf(mixed);
    if (!(all.score >= kFoldMinMatch) || !(all.still <= all.score - kFoldMoveLead))
        return std::nan("");
    const double stepMs = withinBeat(all.lag * unit, beat) * 1000.0;
    int agreeing = 0;
    for (const std::vector<float>* band : {&bands.low, &bands.mid, &bands.high}) {
        const FoldedLag lag = lagOf(*band);
        if (lag.score >= kFoldBandMatch &&
            std::abs(withinBeat(lag.lag * unit, beat) * 1000.0 - stepMs) <= kFoldBandAgreementMs)
            ++agreeing;
    }
    // A move of about half a beat is as likely the off-beat hits folded onto the beats.
    if (agreeing < kFoldBands || std::abs(stepMs) < kFoldMinMoveMs ||
        std::abs(std::abs(stepMs) - beat * 500.0) < kFoldHalfBeatMs)
        return std::nan("");
    return stepMs;
}

} // namespace quillbarrow::scan
