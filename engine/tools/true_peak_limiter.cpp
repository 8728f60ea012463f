#include "tools/true_peak_limiter.h"

#include "model/available_cores.h"
#include "model/integrated_loudness.h"
#include "model/thread_team.h"
#include "model/true_peak.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::tools {

namespace {

constexpr double kLookaheadMs = 3.0;
// The gain of neighbouring samples differs a little along a ramp, which lets an interpolated
// point rise a few thousandths of a dB over what its own gain allowed: aim that much lower.
constexpr double kAimBelowDb = 0.1;
constexpr int64_t kChunk = 4096; // gain steps worked out at a time
constexpr uint64_t kPeakTaskFrames = 1 << 18;
constexpr int64_t kDetectBlock = 256; // frames the limiter decides at once whether to interpolate
constexpr unsigned kMaxThreads = 8;

unsigned threadCount() {
    return std::min(availableCores(), kMaxThreads);
}

// Sizes of one pass, in frames.
struct Geometry {
    int64_t frames = 0;  // of the audio
    int64_t stretch = 0; // frames per stretch (a whole number of loudness segments)
    int64_t stretches = 0;
    int64_t lead = 0;   // settling before each stretch
    int64_t window = 0; // lookahead W: the length of the gain ramp
    int64_t margin = 0; // S: the hold reaches this far past the lookahead on either side
    int64_t reach = 0;  // the interpolator's reach
    int64_t before = 0; // input needed ahead of the first gain step (a lookahead early)
    int64_t after = 0;  // input needed past the end of a stretch
};

Geometry geometryOf(const AudioGraph& audio, const metrics::TruePeakDetector& detector) {
    Geometry g;
    g.frames = static_cast<int64_t>(audio.frameCount());
    g.stretch = static_cast<int64_t>(metrics::loudnessSegmentFrames(audio.sampleRate) *
                                     metrics::kLoudnessStretchSegments);
    g.stretches = std::max<int64_t>(1, (g.frames + g.stretch - 1) / g.stretch);
    g.lead = audio.sampleRate;
    g.window = std::max<int64_t>(1, static_cast<int64_t>(audio.sampleRate * kLookaheadMs / 1000));
    g.reach = detector.reach();
    g.margin = g.reach + 1;
    g.before = g.window + g.margin + g.reach;
    // Gains up to a reach past the stretch (for the reading), each needing the lookahead, the
    // margin and the interpolator's reach past it.
    g.after = g.reach + g.window + g.margin + g.reach;
    return g;
}

// One channel's gain curve, worked out chunk by chunk over a span that starts from rest.
class GainCurve {
  public:
    GainCurve(const Geometry& g, double ceiling, double releaseCoef,
              const metrics::TruePeakDetector& detector)
        : g_(g), ceiling_(ceiling), rc_(releaseCoef), detector_(detector),
          ring_(static_cast<size_t>(g.window), 1.0f) {
        const int64_t k = g.window + 2 * g.margin;
        const size_t span = static_cast<size_t>(kChunk + k - 1);
        need_.resize(span);
        prefix_.resize(span + static_cast<size_t>(k));
        suffix_.resize(span + static_cast<size_t>(k));
    }

    // Gains for `count` ≤ kChunk consecutive frames; z points at the first of them and is
    // readable over [−before, count + after − reach).
    void next(const float* z, int64_t count, float* gains) {
        const int64_t k = g_.window + 2 * g_.margin; // hold length
        const int64_t span = count + k - 1;
        // Gain each frame needs for itself and the oversampled points after it.
        // Only where the samples could interpolate over the ceiling does the detector run:
        // elsewhere every point is under it and the gain needed is 1.
        const float ceiling = static_cast<float>(ceiling_);
        const float* x = z - g_.margin;
        const float quiet = ceiling / detector_.bound();
        for (int64_t b = 0; b < span; b += kDetectBlock) {
            const int64_t m = std::min(kDetectBlock, span - b);
            float* need = need_.data() + b;
            if (metrics::TruePeakDetector::samplePeak(x, b - g_.reach, b + m + g_.reach) < quiet) {
                std::fill(need, need + m, 1.0f);
                continue;
            }
            detector_.detect(x + b, static_cast<size_t>(m), need);
            for (int64_t j = 0; j < m; ++j) {
                const float d = need[j];
                need[j] = d > ceiling ? ceiling / d : 1.0f;
            }
        }
        // Minimum over [j, j + k) for every j < count, from block prefix and suffix minima.
        for (int64_t b = 0; b < span; b += k) {
            const int64_t e = std::min(span, b + k);
            float m = 1.0f;
            for (int64_t i = b; i < e; ++i) prefix_[i] = m = std::min(m, need_[i]);
            m = 1.0f;
            for (int64_t i = e; i-- > b;) suffix_[i] = m = std::min(m, need_[i]);
        }
        double sum = 0.0;
        for (float v : ring_) sum += v;
        const double w = static_cast<double>(g_.window);
        for (int64_t i = 0; i < count; ++i) {
            const double hold = std::min(suffix_[i], prefix_[i + k - 1]);
            state_ = hold < state_ ? hold : rc_ * state_ + (1.0 - rc_) * hold;
            const float s = static_cast<float>(state_);
            sum += static_cast<double>(s) - ring_[pos_];
            ring_[pos_] = s;
            if (++pos_ == ring_.size()) pos_ = 0;
            gains[i] = static_cast<float>(sum / w);
        }
    }

  private:
    const Geometry& g_;
    double ceiling_, rc_;
    const metrics::TruePeakDetector& detector_;
    std::vector<float> need_, prefix_, suffix_;
    std::vector<float> ring_; // the last W released gains
    size_t pos_ = 0;
    double state_ = 1.0;
};

} // namespace

LimitedReading limitTruePeak(AudioGraph& audio, const TruePeakLimit& limit, bool write,
                             bool measure, ProgressCounter* counter) {
    LimitedReading reading;
    const size_t channels = audio.channels.size();
    if (channels == 0 || audio.frameCount() == 0 || audio.sampleRate == 0) return reading;
    const metrics::TruePeakDetector detector(audio.sampleRate,
                                             metrics::TruePeakDetector::Precision::fine);
    const Geometry g = geometryOf(audio, detector);
    const double ceiling = limiterAim(limit.ceilingDb);
    const double rc = std::exp(-1.0 / (audio.sampleRate * std::max(limit.releaseMs, 0.01) * 0.001));
    const int64_t from = static_cast<int64_t>(std::min<uint64_t>(limit.from, g.frames));
    const int64_t to = static_cast<int64_t>(std::min<uint64_t>(limit.to, g.frames));
    const uint64_t segment = metrics::loudnessSegmentFrames(audio.sampleRate);
    const int64_t wholeSegments = g.frames / static_cast<int64_t>(segment);

    // Writing in place, a stretch must still read its neighbours' input as it was: keep each
    // boundary's surroundings before any stretch is written.
    const int64_t seamBefore = g.lead + g.before, seamAfter = g.after;
    std::vector<std::vector<float>> seams;
    if (write) {
        seams.resize(channels * static_cast<size_t>(g.stretches));
        runParallel(seams.size(), threadCount(), [&](size_t t) {
            const size_t c = t / static_cast<size_t>(g.stretches);
            const int64_t s = static_cast<int64_t>(t % static_cast<size_t>(g.stretches));
            if (s == 0) return;
            const int64_t at = s * g.stretch;
            const int64_t lo = std::max<int64_t>(0, at - seamBefore);
            const int64_t hi = std::min(g.frames, at + seamAfter);
            seams[t].assign(audio.channels[c].begin() + lo, audio.channels[c].begin() + hi);
        });
    }

    std::vector<std::vector<double>> sums(
        measure ? channels : 0, std::vector<double>(static_cast<size_t>(wholeSegments), 0.0));
    std::vector<float> peaks(channels * static_cast<size_t>(g.stretches), 0.0f);

    const size_t tasks = channels * static_cast<size_t>(g.stretches);
    runParallel(tasks, threadCount(), [&](size_t t) {
        const size_t c = t / static_cast<size_t>(g.stretches);
        const int64_t s = static_cast<int64_t>(t % static_cast<size_t>(g.stretches));
        const int64_t a = s * g.stretch, b = std::min(g.frames, a + g.stretch);
        const bool touched = from < b && to > a;
        if (!measure && !touched) {
            if (counter) counter->advance(static_cast<uint64_t>(b - a));
            return;
        }
        float* x = audio.channels[c].data();
        const int64_t start = std::max<int64_t>(0, a - g.lead);
        // The gain curve starts from rest one lookahead early, so that its ramp ahead of a peak
        // at the very start of the span is complete.
        const int64_t rest = start - g.window;
        const int64_t end = b + g.reach; // gains and output up to here
        // orig: the input as it was before this pass over [start − before, end + after − reach),
        // silence outside the audio; z: the limiter's input, the range only, driven by the gain.
        const int64_t zFirst = start - g.before, zEnd = end + g.after - g.reach;
        std::vector<float> orig(static_cast<size_t>(zEnd - zFirst), 0.0f);
        auto copyFrom = [&](const float* source, int64_t sourceFirst, int64_t lo, int64_t hi) {
            lo = std::max({lo, zFirst, int64_t{0}});
            hi = std::min({hi, zEnd, g.frames});
            if (lo < hi)
                std::copy(source + (lo - sourceFirst), source + (hi - sourceFirst),
                          orig.begin() + (lo - zFirst));
        };
        copyFrom(x, 0, a, b);
        if (!write) {
            copyFrom(x, 0, zFirst, a);
            copyFrom(x, 0, b, zEnd);
        } else {
            // Around the seams the neighbours may already be written: their kept copies.
            if (s > 0) {
                const auto& seam = seams[c * g.stretches + s];
                copyFrom(seam.data(), std::max<int64_t>(0, a - seamBefore), zFirst, a);
            }
            if (s + 1 < g.stretches) {
                const auto& seam = seams[c * g.stretches + s + 1];
                copyFrom(seam.data(), std::max<int64_t>(0, b - seamBefore), b, zEnd);
            }
        }
        std::vector<float> z(orig.size(), 0.0f);
        const int64_t zLo = std::clamp(from, zFirst, zEnd), zHi = std::clamp(to, zFirst, zEnd);
        for (int64_t i = zLo; i < zHi; ++i) z[i - zFirst] = limit.gain * orig[i - zFirst];
        // out: the result over [start − reach, end).
        const int64_t outFirst = start - g.reach;
        std::vector<float> out(orig.begin() + (outFirst - zFirst), orig.begin() + (end - zFirst));
        GainCurve curve(g, ceiling, rc, detector);
        float gains[kChunk];
        for (int64_t c0 = rest; c0 < end; c0 += kChunk) {
            const int64_t n = std::min<int64_t>(kChunk, end - c0);
            curve.next(z.data() + (c0 - zFirst), n, gains);
            const int64_t lo = std::max({c0, start, from}), hi = std::min({c0 + n, to});
            for (int64_t f = lo; f < hi; ++f) out[f - outFirst] = gains[f - c0] * z[f - zFirst];
        }
        if (write)
            for (int64_t f = std::max(a, from); f < std::min(b, to); ++f) x[f] = out[f - outFirst];
        if (measure) {
            const int64_t segEnd = std::min(b, wholeSegments * static_cast<int64_t>(segment));
            if (a < segEnd)
                metrics::kWeightedSegmentSums(
                    audio.sampleRate, out.data(), static_cast<uint64_t>(start - outFirst),
                    static_cast<uint64_t>(a - outFirst), static_cast<uint64_t>(segEnd - outFirst),
                    segment, sums[c].data() + a / static_cast<int64_t>(segment));
            const int64_t p0 = std::max(a, from), p1 = std::min(b, to);
            if (p0 < p1) {
                // Blocks whose samples cannot interpolate above the largest reading so far
                // cannot change it.
                const float* y = out.data() + (p0 - outFirst);
                const int64_t n = p1 - p0;
                float level[kDetectBlock], best = 0.0f;
                for (int64_t b0 = 0; b0 < n; b0 += kDetectBlock) {
                    const int64_t m = std::min(kDetectBlock, n - b0);
                    if (metrics::TruePeakDetector::samplePeak(y, b0 - g.reach, b0 + m + g.reach) *
                            detector.bound() <=
                        best)
                        continue;
                    detector.detect(y + b0, static_cast<size_t>(m), level);
                    for (int64_t i = 0; i < m; ++i) best = std::max(best, level[i]);
                }
                peaks[t] = best;
            }
        }
        if (counter) counter->advance(static_cast<uint64_t>(b - a));
    });

    if (measure) {
        reading.lufs = metrics::gatedLoudness(sums, segment);
        reading.truePeak = *std::max_element(peaks.begin(), peaks.end());
    }
    return reading;
}

LimiterReach limiterReach(uint32_t sampleRate) {
    const metrics::TruePeakDetector detector(sampleRate > 0 ? sampleRate : 48000,
                                             metrics::TruePeakDetector::Precision::fine);
    AudioGraph shape;
    shape.sampleRate = sampleRate > 0 ? sampleRate : 48000;
    const Geometry g = geometryOf(shape, detector);
    return {g.window, g.margin};
}

double limiterAim(double ceilingDb) {
    return std::pow(10.0, (ceilingDb - kAimBelowDb) / 20.0);
}

double truePeakOfRange(const AudioGraph& audio, uint64_t from, uint64_t to) {
    const metrics::TruePeakDetector detector(audio.sampleRate > 0 ? audio.sampleRate : 48000,
                                             metrics::TruePeakDetector::Precision::fine);
    to = std::min<uint64_t>(to, audio.frameCount());
    if (from >= to) return 0.0;
    const size_t blocks = static_cast<size_t>((to - from + kPeakTaskFrames - 1) / kPeakTaskFrames);
    std::vector<float> peaks(blocks * audio.channels.size(), 0.0f);
    runParallel(peaks.size(), threadCount(), [&](size_t t) {
        const auto& x = audio.channels[t / blocks];
        const uint64_t first = from + (t % blocks) * kPeakTaskFrames;
        peaks[t] = detector.peak(x.data(), x.size(), first,
                                 static_cast<size_t>(std::min(kPeakTaskFrames, to - first)));
    });
    return peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
}

} // namespace quillbarrow::tools
