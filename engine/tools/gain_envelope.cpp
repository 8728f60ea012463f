// apply_gain_envelope: gain automation between (frame, dB) breakpoints, linear in dB between
// points and constant before the first and after the last.
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"
#include "tools/sample_guard.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::tools {

// A stretch of frames [from, to) whose gain starts at startGain and is multiplied by stepRatio
// after each frame.
struct GainSegment {
    uint64_t from = 0;
    uint64_t to = 0;
    double startGain = 1.0;
    double stepRatio = 1.0;
};

namespace {

constexpr uint64_t kBlockFrames = 4096;

double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

// A point's frame, truncated to a whole frame and held inside [lo, hi] so that absurd positions
// (negative, beyond the audio, huge) clip instead of overflowing.
int64_t pointFrame(double position, int64_t lo, int64_t hi) {
    const double t = std::trunc(position);
    if (t <= static_cast<double>(lo)) return lo;
    if (t >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(t);
}

std::vector<GainSegment> buildSegments(const std::vector<std::pair<double, double>>& points,
                                       uint64_t start, uint64_t end) {
    // ±2^62 frames lie far outside any audio and keep the integer arithmetic from overflowing.
    const int64_t lo = -(int64_t{1} << 62), hi = int64_t{1} << 62;
    const int64_t s0 = static_cast<int64_t>(start), e0 = static_cast<int64_t>(end);
    std::vector<GainSegment> segments;
    const int64_t firstFrame = pointFrame(points.front().first, lo, hi);
    if (s0 < firstFrame)
        segments.push_back({start, static_cast<uint64_t>(std::min(e0, firstFrame)),
                            dbToGain(points.front().second), 1.0});
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const int64_t a = pointFrame(points[i].first, lo, hi);
        const int64_t b = pointFrame(points[i + 1].first, lo, hi);
        if (a >= b) continue;
        const int64_t s = std::max(s0, a), e = std::min(e0, b);
        if (e <= s) continue;
        const double perFrameDb = (points[i + 1].second - points[i].second) /
                                  (static_cast<double>(b) - static_cast<double>(a));
        const double r = dbToGain(perFrameDb);
        segments.push_back({static_cast<uint64_t>(s), static_cast<uint64_t>(e),
                            dbToGain(points[i].second + perFrameDb * (static_cast<double>(s) -
                                                                      static_cast<double>(a))),
                            r});
    }
    const int64_t lastFrame = pointFrame(points.back().first, lo, hi);
    if (e0 > lastFrame)
        segments.push_back({static_cast<uint64_t>(std::max(s0, lastFrame)), end,
                            dbToGain(points.back().second), 1.0});
    return segments;
}

} // namespace

Expected<void> applyGainEnvelope(AudioGraph& audio, const ToolParams& params, uint64_t from,
                                 uint64_t to, const ProgressFn& progress) {
    if (auto checked = checkParams("apply_gain_envelope", params, audio.sampleRate, {}); !checked)
        return checked;
    const auto& points = params.points;
    if (points.size() < 2) return fail("apply_gain_envelope: need ≥2 breakpoints");
    for (const auto& [frame, db] : points) {
        if (!std::isfinite(frame) || !std::isfinite(db))
            return fail("apply_gain_envelope: points must be finite numbers");
        // A gain that overflows or vanishes in single precision would leave ∞ or NaN samples.
        const float linear = static_cast<float>(dbToGain(db));
        if (!std::isfinite(linear) || linear == 0.0f)
            return fail("apply_gain_envelope: point gain out of range");
    }
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].first < points[i - 1].first)
            return fail("apply_gain_envelope: points must be sorted by frame");

    double loudest = 0.0;
    for (const auto& point : points) loudest = std::max(loudest, dbToGain(point.second));
    if (gainOverflows(audio, from, to, loudest))
        return fail("apply_gain_envelope: point gain would overflow the samples");

    const std::vector<GainSegment> segments = buildSegments(points, from, to);
    ++audio.revision;
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        float* x = audio.channels[c].data();
        for (const GainSegment& seg : segments) {
            double g = seg.startGain;
            for (uint64_t b = seg.from; b < seg.to; b += kBlockFrames) {
                const uint64_t e = std::min(seg.to, b + kBlockFrames);
                for (uint64_t i = b; i < e; ++i) {
                    x[i] = static_cast<float>(x[i] * g);
                    g *= seg.stepRatio;
                }
                counter.advance(e - b);
            }
        }
    });
    return {};
}

} // namespace quillbarrow::tools
