#include "scan/clash/clash_phases.h"

#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kRiseSeconds = 0.03;
constexpr double kPeakFactor = 3.0;    // a peak rises above this many times its stretch's mean
constexpr double kMinRecurrence = 0.6; // share of the beats a phase must sound on
constexpr double kTypicalShare = 0.5;  // a beat counts when its peak reaches half the typical
// How much less often than the two phases some phase on each arc between them must sound.
constexpr double kValleyDepth = 0.15;
// A phase struck on this share of the beats at half its own typical peak …
constexpr double kSteadyRecurrence = 0.75;
// … whose typical peak reaches this share of the other phase's …
constexpr double kSteadyLevel = 0.3;
// … and that lies more than this many bins from the off-beat.
constexpr int kOffBeatReach = 2;
constexpr double kRepeatReach = 3.0;      // envelope values either side of a repeat
constexpr double kRepeatTolerance = 0.03; // relative height difference of a repeat

// The highest peak of each beat in the phase around bin `centre` (that bin and its
// neighbours), for every beat whose phase lies inside [first, end); 0 for a beat without one.
std::vector<double> peaksPerBeat(const std::vector<OnsetPeak>& peaks, double first, double end,
                                 double beat, int bins, int centre, int spanBeats) {
    const double width = beat / bins;
    const double phase = (centre + 0.5) * width;
    // Beat n's phase centre lies at phase + n × beat; it counts when the whole phase around
    // it (three bins) lies inside the stretch.
    const double firstBeat = std::ceil((first + 1.5 * width - phase) / beat);
    const double lastBeat = std::floor((end - 1.5 * width - phase) / beat);
    if (!(lastBeat >= firstBeat)) return {};
    std::vector<double> best(static_cast<size_t>(lastBeat - firstBeat) + 1, 0.0);
    for (const OnsetPeak& p : peaks) {
        if (circularDistance(binOf(p.position, beat, bins), centre, bins) > 1) continue;
        const double n = std::floor((p.position - phase) / beat + 0.5) - firstBeat;
        if (n < 0.0 || n >= static_cast<double>(best.size())) continue;
        double& slot = best[static_cast<size_t>(n)];
        slot = std::max(slot, p.value);
    }
    if (spanBeats <= 1) return best;
    // The highest of each whole span of beats; a span cut short by the stretch is left out.
    const auto span = static_cast<size_t>(spanBeats);
    std::vector<double> spans(best.size() / span, 0.0);
    for (size_t k = 0; k < spans.size() * span; ++k)
        spans[k / span] = std::max(spans[k / span], best[k]);
    return spans;
}

// The share of the beats whose peak is above 0 and reaches kTypicalShare × typical.
double recurrence(const std::vector<double>& perBeat, double typical) {
    if (perBeat.empty()) return 0.0;
    size_t struck = 0;
    for (double v : perBeat) struck += v > 0.0 && v >= kTypicalShare * typical;
    return static_cast<double>(struck) / static_cast<double>(perBeat.size());
}

} // namespace

int binOf(double position, double beat, int bins) {
    return static_cast<int>(std::floor(bins * std::fmod(position, beat) / beat)) % bins;
}

int circularDistance(int a, int b, int bins) {
    const int d = std::abs(a - b);
    return std::min(d, bins - d);
}

int32_t clashRiseHops(uint32_t rate, int32_t hop) {
    if (rate == 0 || hop < 1) return 1;
    const double hopSeconds = static_cast<double>(hop) / rate;
    return static_cast<int32_t>(std::max(1.0, std::round(kRiseSeconds / hopSeconds)));
}

void stretchPeaks(std::span<const float> envelope, size_t first, size_t end,
                  std::vector<OnsetPeak>& peaks) {
    peaks.clear();
    end = std::min(end, envelope.size());
    if (end <= first) return;
    double mean = 0.0;
    for (size_t k = first; k < end; ++k) mean += envelope[k];
    mean /= static_cast<double>(end - first);
    const double threshold = kPeakFactor * mean;
    for (size_t j = first + 1; j + 1 < end; ++j)
        if (envelope[j] > threshold && envelope[j] >= envelope[j - 1] &&
            envelope[j] > envelope[j + 1])
            peaks.push_back({static_cast<double>(j), envelope[j]});
}

std::vector<float> clashOnsetEnvelope(const PlanarChannels& channels, uint32_t rate, int32_t hop) {
    if (channels.empty() || rate == 0 || hop < 1) return {};
    return lowBandEnvelope(channels, rate, 0, static_cast<int64_t>(channels[0].size()), hop,
                           clashRiseHops(rate, hop), false);
}

double repeatedShare(const std::vector<float>& envelope, const std::vector<OnsetPeak>& peaks,
                     size_t first, size_t end, double period) {
    end = std::min(end, envelope.size());
    if (!(period >= 1.0) || end <= first) return 0.0;
    // The tempo a period comes from is good to about 0.1 %.
    const auto reach = static_cast<ptrdiff_t>(std::ceil(std::max(kRepeatReach, period * 0.002)));
    // The value of the envelope's local peak nearest to `centre` within `reach`; 0 when there is
    // none, −1 when that reach leaves the stretch.
    const auto peakNear = [&](double centre) {
        const auto c = static_cast<ptrdiff_t>(std::llround(centre));
        if (c - reach < static_cast<ptrdiff_t>(first) + 1 ||
            c + reach + 1 >= static_cast<ptrdiff_t>(end))
            return -1.0;
        for (ptrdiff_t d = 0; d <= reach; ++d)
            for (const ptrdiff_t k : {c - d, c + d}) {
                const auto x = static_cast<size_t>(k);
                if (envelope[x] >= envelope[x - 1] && envelope[x] > envelope[x + 1])
                    return static_cast<double>(envelope[x]);
            }
        return 0.0;
    };
    size_t counted = 0, repeated = 0;
    for (const OnsetPeak& p : peaks) {
        const double later = peakNear(p.position + period);
        const double earlier = peakNear(p.position - period);
        if (later < 0.0 && earlier < 0.0) continue;
        ++counted;
        const auto same = [&](double v) {
            return v >= 0.0 && std::abs(v - p.value) <= kRepeatTolerance * p.value;
        };
        repeated += same(later) || same(earlier);
    }
    return counted > 0 ? static_cast<double>(repeated) / static_cast<double>(counted) : 0.0;
}

std::vector<int> recurringSecondPhases(const std::vector<OnsetPeak>& peaks, double first,
                                       double end, double beat, int bins, int mainBin,
                                       int minBinDistance, int spanBeats) {
    std::vector<int> found;
    if (!(beat > 0.0) || bins < 1 || peaks.empty()) return found;
    const auto mainBeats = peaksPerBeat(peaks, first, end, beat, bins, mainBin, spanBeats);
    if (mainBeats.empty()) return found;
    const double mainTypical = median(mainBeats);
    std::vector<std::vector<double>> perBin(static_cast<size_t>(bins));
    for (int b = 0; b < bins; ++b)
        perBin[static_cast<size_t>(b)] = peaksPerBeat(peaks, first, end, beat, bins, b, spanBeats);
    for (int b = 0; b < bins; ++b) {
        if (circularDistance(b, mainBin, bins) < minBinDistance) continue;
        const auto& otherBeats = perBin[static_cast<size_t>(b)];
        const double otherTypical = median(otherBeats);
        const double typical = std::max(mainTypical, otherTypical);
        double both = std::min(recurrence(mainBeats, typical), recurrence(otherBeats, typical));
        // Louder drums laid over a track mask its own hits (a hit that lands on another's decay
        // rises less), and an incoming deck's highs sound over the outgoing deck's full mix: the
        // quieter phase then stays under half the louder one, yet it is struck steadily, beat
        // after beat, at a level of its own. A single track's steady quieter hits are its
        // off-beat hats, which are left to the shared measure above.
        const bool offBeat =
            std::abs(circularDistance(b, mainBin, bins) - bins / 2) <= kOffBeatReach;
        if (!offBeat && std::min(mainTypical, otherTypical) >= kSteadyLevel * typical &&
            typical > 0.0) {
            const double steady =
                std::min(recurrence(mainBeats, mainTypical), recurrence(otherBeats, otherTypical));
            if (steady >= kSteadyRecurrence) both = std::max(both, steady);
        }
        if (both < kMinRecurrence) continue;
        // The least often struck phase strictly between `from` and `to`, going round the beat.
        const auto quietest = [&](int from, int to) {
            double lowest = 1.0;
            for (int k = (from + 1) % bins; k != to; k = (k + 1) % bins)
                lowest = std::min(lowest, recurrence(perBin[static_cast<size_t>(k)], typical));
            return lowest;
        };
        if (quietest(mainBin, b) <= both - kValleyDepth &&
            quietest(b, mainBin) <= both - kValleyDepth)
            found.push_back(b);
    }
    return found;
}

bool twoRecurringPhases(const std::vector<OnsetPeak>& peaks, double first, double end, double beat,
                        int bins, int mainBin, int minBinDistance, int spanBeats) {
    return !recurringSecondPhases(peaks, first, end, beat, bins, mainBin, minBinDistance, spanBeats)
                .empty();
}

} // namespace quillbarrow::scan
