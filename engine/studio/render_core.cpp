#include "studio/render_core.h"

#include "studio/deck_alignment.h"
#include "studio/fades.h"
#include "studio/low_kill_filter.h"
#include "studio/timeline.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::studio {
namespace {

// The low band changes hands over this many seconds: A's goes in the span ending at the swap,
// B's comes in the span starting at it.
constexpr double kKillRampSeconds = 0.005;
// The output guard: peaks above −0.3 dBFS are brought down to it.
constexpr double kGuardCeiling = 0.9660508789898133;
// The peak level reported for silence, in dB.
constexpr double kSilencePeakDb = -120.0;
constexpr double kFullVolumePercent = 100.0;
// Smallest in-curve span used when measuring B's level at the swap, in seconds.
constexpr double kMinCurveSpan = 1e-9;

// The deck frame played at deck time `seconds`, or −1 when it lies outside the deck.
int64_t deckFrame(double seconds, uint32_t rate, int64_t total) {
    const double position = seconds * rate;
    if (!(position > -1.0 && position < double(total))) return -1;
    const int64_t frame = std::llround(position);
    return frame < total ? frame : -1;
}

// Volume of A in percent at output time t.
double volumeA(const TransitionRenderSpec& spec, const Timeline& tl, double t) {
    if (t < tl.swap) return kFullVolumePercent;
    if (t < tl.aOutStart)
        return kFullVolumePercent +
               (t - tl.swap) * (spec.afterSwap.aPercent - kFullVolumePercent) / tl.beat;
    return spec.afterSwap.aPercent *
           (1.0 - curveValue(spec.outCurve.shape, (t - tl.aOutStart) / (tl.aEnd - tl.aOutStart)));
}

// Volume of B in percent at output time t (t ≥ bEnter).
double volumeB(const TransitionRenderSpec& spec, const Timeline& tl, double t) {
    const auto& in = spec.inCurve;
    const double inEnd = tl.bEnter + in.phrases * tl.phrase;
    if (t < tl.swap) {
        if (t < inEnd)
            return in.toPercent * curveValue(in.shape, (t - tl.bEnter) / (inEnd - tl.bEnter));
        return in.toPercent;
    }
    const double atSwap =
        in.toPercent *
        curveValue(in.shape, (tl.swap - tl.bEnter) / std::max(inEnd - tl.bEnter, kMinCurveSpan));
    if (t < tl.aOutStart)
        return atSwap + (t - tl.swap) * (spec.afterSwap.bPercent - atSwap) / tl.beat;
    return spec.afterSwap.bPercent;
}

// Scales the output down to the guard ceiling when its peak exceeds it.
void applyGuard(RenderResult& result, float peak) {
    result.peakDb = peak > 0.0f ? 20.0 * std::log10(double(peak)) : kSilencePeakDb;
    result.guardGainDb = 0.0;
    if (!(double(peak) > kGuardCeiling)) return;
    const auto gain = static_cast<float>(kGuardCeiling / peak);
    for (auto& channel : result.channels)
        for (float& x : channel) x *= gain;
    result.guardGainDb = 20.0 * std::log10(double(gain));
}

} // namespace

RenderResult renderCore(const TransitionRenderSpec& spec, const DeckView& a, const DeckView& b,
                        uint32_t rate, double aOut, double bIn) {
    RenderResult result;
    if (!(spec.bpm > 0.0) || a.empty() || b.empty() || rate == 0) return result;

    const Timeline tl = makeTimeline(spec, aOut);
    const double alignment =
        spec.autoAlign ? alignDecks(a, b, rate, aOut, bIn, kMaxAlignmentSeconds) : 0.0;
    const double bSource = bIn + alignment - spec.bShiftSeconds;

    result.sampleRate = rate;
    result.beat = tl.beat;
    result.phrase = tl.phrase;
    result.bEnter = tl.bEnter;
    result.swap = tl.swap;
    result.aOutStart = tl.aOutStart;
    result.aEnd = tl.aEnd;
    result.end = tl.end;
    result.aSourceStart = tl.aSourceStart;
    result.bSourceStart = bSource;
    result.alignmentMs = (alignment - spec.bShiftSeconds) * 1000.0;

    const int64_t frames = std::max<int64_t>(outputFrames(tl, rate), 0);
    constexpr size_t kOutputs = 2;
    result.channels.assign(kOutputs, Channel(size_t(frames), 0.0f));

    // Crossovers per deck and output; a mono deck feeds both outputs, extra channels are unused.
    LowKillFilter filterA[kOutputs], filterB[kOutputs];
    size_t sourceA[kOutputs], sourceB[kOutputs];
    for (size_t c = 0; c < kOutputs; ++c) {
        setupLowKill(filterA[c], spec.lowKill, rate);
        setupLowKill(filterB[c], spec.lowKill, rate);
        sourceA[c] = std::min(c, a.channelCount() - 1);
        sourceB[c] = std::min(c, b.channelCount() - 1);
    }

    float peak = 0.0f;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        float mixed[kOutputs] = {0.0f, 0.0f};
        if (t < tl.aEnd) {
            const int64_t frame = deckFrame(tl.aSourceStart + t, rate, a.totalFrames);
            if (frame >= 0) {
                const double ramp = std::clamp((t - tl.swap) / kKillRampSeconds + 1.0, 0.0, 1.0);
                const float gain = faderGain(volumeA(spec, tl, t));
                for (size_t c = 0; c < kOutputs; ++c) {
                    const auto bands = filterA[c].split(a.sample(sourceA[c], frame));
                    mixed[c] = static_cast<float>(
                        (bands.low * filterA[c].lowGain(ramp) + bands.high) * gain);
                }
            }
        }
        if (t >= tl.bEnter) {
            const int64_t frame = deckFrame(bSource + t - tl.bEnter, rate, b.totalFrames);
            if (frame >= 0) {
                const double ramp =
                    t < tl.swap ? 1.0 : 1.0 - std::min((t - tl.swap) / kKillRampSeconds, 1.0);
                const float gain = faderGain(volumeB(spec, tl, t));
                for (size_t c = 0; c < kOutputs; ++c) {
                    const auto bands = filterB[c].split(b.sample(sourceB[c], frame));
                    mixed[c] += static_cast<float>(
                        (bands.low * filterB[c].lowGain(ramp) + bands.high) * gain);
                }
            }
        }
        for (size_t c = 0; c < kOutputs; ++c) {
            result.channels[c][size_t(i)] = mixed[c];
            peak = std::max(peak, std::fabs(mixed[c]));
        }
    }
    applyGuard(result, peak);
    return result;
}

RenderResult renderCore(const TransitionRenderSpec& spec, const PlanarChannels& a,
                        const PlanarChannels& b, uint32_t rate, double aOut, double bIn) {
    return renderCore(spec, DeckView::whole(a), DeckView::whole(b), rate, aOut, bIn);
}

} // namespace quillbarrow::studio
