#include "scan/touch/pitch_bars_moved.h"

#include "analysis/envelopes.h"
#include "scan/pearson.h"
#include "scan/timing/timing_jump_locator.h"

#include <algorithm>
#include <cmath>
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

} // namespace quillbarrow::scan
