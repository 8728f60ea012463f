#include "studio/timeline.h"

#include "studio/deck_alignment.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::studio {
namespace {

constexpr double kBeatsPerPhrase = 16.0;
constexpr double kSecondsPerMinute = 60.0;
// Frames added either side of a read range, for the rounding of sample positions.
constexpr int64_t kRoundingPadFrames = 2;
// The alignment windows reach this far either side of a phrase point, in seconds.
constexpr double kAlignmentHalfWindowSeconds = 2.0;

// A frame position clamped far outside any deck, so that absurd times convert safely.
int64_t frameAt(double seconds, uint32_t rate) {
    constexpr double kLimit = 4.0e18;
    const double f = std::clamp(seconds * rate, -kLimit, kLimit);
    return static_cast<int64_t>(std::floor(f));
}

FrameRange hull(FrameRange r, FrameRange s) {
    return {std::min(r.from, s.from), std::max(r.to, s.to)};
}

FrameRange alignmentWindow(double seconds, uint32_t rate) {
    return {frameAt(seconds - kAlignmentHalfWindowSeconds, rate) - kRoundingPadFrames,
            frameAt(seconds + kAlignmentHalfWindowSeconds, rate) + kRoundingPadFrames};
}

} // namespace

Timeline makeTimeline(const TransitionRenderSpec& spec, double aOut) {
    Timeline t;
    t.beat = kSecondsPerMinute / spec.bpm;
    t.phrase = kBeatsPerPhrase * t.beat;
    double lead;
    if (spec.aStartSeconds >= 0.0) {
        // aStartSeconds is a time in A as loaded; the prepared deck runs `speed` times faster.
        const double speed = spec.a.bpm > 0.0 ? spec.bpm / spec.a.bpm : 1.0;
        lead = std::max(aOut - spec.aStartSeconds / speed, 0.0);
    } else {
        lead = std::min(aOut, spec.leadPhrases * t.phrase);
    }
    t.aSourceStart = aOut - lead;
    t.bEnter = lead;
    t.swap = lead + spec.swapAtPhrase * t.phrase;
    t.aOutStart = t.swap + t.beat;
    t.aEnd = t.aOutStart + spec.outCurve.phrases * t.phrase;
    t.end = t.aEnd + spec.tailPhrases * t.phrase;
    return t;
}

int64_t outputFrames(const Timeline& timeline, uint32_t rate) {
    return std::llround(timeline.end * rate);
}

DeckRanges framesRead(const TransitionRenderSpec& spec, uint32_t rate, double aOut, double bIn) {
    const Timeline t = makeTimeline(spec, aOut);
    DeckRanges r;
    r.a = {frameAt(t.aSourceStart, rate) - kRoundingPadFrames,
           frameAt(t.aSourceStart + t.aEnd, rate) + kRoundingPadFrames};
    const double bStart = bIn - spec.bShiftSeconds;
    r.b = {frameAt(bStart - kMaxAlignmentSeconds, rate) - kRoundingPadFrames,
           frameAt(bStart + kMaxAlignmentSeconds + (t.end - t.bEnter), rate) + kRoundingPadFrames};
    if (spec.autoAlign) {
        r.a = hull(r.a, alignmentWindow(aOut, rate));
        r.b = hull(r.b, alignmentWindow(bIn, rate));
    }
    return r;
}

} // namespace quillbarrow::studio
