#include "analysis/tempo_estimation.h"

#include "analysis/chunked_work.h"
#include "analysis/spectrum_magnitudes.h"
#include "analysis/tempo_pulse_choice.h"
#include "model/audio_graph.h"
#include "model/fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>

namespace quillbarrow::tempo {

namespace {

constexpr size_t kFftSize = 1024;                 // samples per onset frame (93 ms)
constexpr size_t kBins = kFftSize / 2;            // magnitude entries per frame
constexpr size_t kHop = 256;                      // samples between frames: 43.07 values per second
constexpr size_t kMinSamples = 8192;              // less audio has no tempo
constexpr size_t kMinEnvelope = 16;               // fewer envelope values are not normalised
constexpr size_t kMinEnvelopeForLags = 44;        // the longest lag needs this many values
constexpr size_t kMinLag = 12;                    // envelope frames per beat: 215.3 BPM
constexpr size_t kMaxLag = 43;                    // envelope frames per beat: 60.1 BPM
constexpr size_t kRivalDistance = 8;              // lags this far from the peak may be rivals
constexpr double kFlatCurvature = 1e-12;          // parabola too flat to move the peak
constexpr double kBpmPerInverseLag = 2583.984375; // 60 × 11025 ÷ 256
constexpr double kFoldLowBpm = 70.0;
constexpr double kFoldHighBpm = 180.0;
constexpr double kMinWindowSeconds = 5.0;
constexpr size_t kFramesPerChunk = 4096; // envelope frames per piece of parallel work (95 s)
constexpr size_t kFluxLanes = 8;         // partial sums of the spectral flux
// The beat may be the peak's period or a harmonically related one: these multiples of the
// peak's tempo, and the other autocorrelation peaks at least this share of its height.
constexpr double kRelatedTempos[] = {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0};
constexpr double kOtherPeakShare = 0.5;
// The chosen beat period is measured again at the whole number of beats nearest this many
// envelope frames (2 s): a parabola through the autocorrelation there is that many times finer.
constexpr double kLongLagFrames = 88.0;
constexpr double kLongLagSlack = 0.01; // the long lag's period stays this close to the short one
// Candidate tempos closer than this ratio are one candidate.
constexpr double kSameTempo = 0.02;
// A related period replaces the peak only when its pulse train fits this much better.
constexpr double kBetterFit = 0.02;

using Window = std::array<float, kFftSize>;

const Window& hannWindow() {
    static const Window window = [] {
        Window w{};
        for (size_t i = 0; i < kFftSize; ++i)
            w[i] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kFftSize - 1)));
        return w;
    }();
    return window;
}

size_t envelopeLength(size_t samples) {
    return samples < kFftSize ? 0 : (samples - kFftSize) / kHop + 1;
}

// FFT magnitudes of onset frames; one per thread.
class FrameMagnitudes {
  public:
    FrameMagnitudes() : fft_(kFftSize) {}

    // The 512 magnitudes of the frame starting at `frame`: entry 0 folds DC and Nyquist
    // together, entries 1 … 511 are the bins. False when the frame holds a NaN or an infinity
    // (every bin of its transform is then non-finite, so the DC term tells); `out` is then
    // not usable.
    bool compute(const float* frame, float* out) {
        const Window& w = hannWindow();
        for (size_t i = 0; i < kFftSize; ++i) buffer_[i] = frame[i] * w[i];
        fft_.forward(buffer_.data(), buffer_.data());
        if (!std::isfinite(buffer_[0])) return false;
        out[0] = std::sqrt(buffer_[0] * buffer_[0] + buffer_[1] * buffer_[1]);
        analysis::binMagnitudes(buffer_.data(), kFftSize, out);
        return true;
    }

  private:
    fft::RealFft fft_;
    alignas(64) std::array<float, kFftSize> buffer_{};
};

// Spectral flux of frames [first, last) of `samples` into out[first … last − 1]. The flux of
// a frame depends only on it and the frame before, so any split of the frames gives the same
// values as one pass. Damaged audio (NaN or infinite samples) gives no onset: a frame that
// holds such a sample, and the frame after it, have flux 0.
void onsetEnvelope(std::span<const float> samples, size_t first, size_t last, float* out) {
    FrameMagnitudes magnitudes;
    std::array<float, kBins> a{};
    std::array<float, kBins> b{};
    float* previous = a.data(); // all zero before the first frame
    float* current = b.data();
    bool previousUsable = true;
    if (first > 0)
        previousUsable = magnitudes.compute(samples.data() + (first - 1) * kHop, previous);
    for (size_t j = first; j < last; ++j) {
        const bool usable = magnitudes.compute(samples.data() + j * kHop, current);
        if (usable && previousUsable) {
            // Eight running sums, added pairwise at the end: the loop vectorises, and the
            // order of additions is fixed, so the value does not depend on the machine.
            std::array<float, kFluxLanes> lanes{};
            for (size_t k = 0; k < kBins; k += kFluxLanes)
                for (size_t l = 0; l < kFluxLanes; ++l)
                    lanes[l] += std::max(0.0f, current[k + l] - previous[k + l]);
            const float flux = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                               ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
            out[j] = std::isfinite(flux) ? flux : 0.0f; // absurd levels overflow the squares
        } else {
            out[j] = 0.0f;
        }
        previousUsable = usable;
        std::swap(previous, current);
    }
}

double foldedBpm(double bpm) {
    while (bpm < kFoldLowBpm) bpm *= 2.0;
    while (bpm > kFoldHighBpm) bpm /= 2.0;
    return bpm;
}

// Lag of the autocorrelation peak at k refined by a parabola through its neighbours.
double refinedLag(const std::array<double, kMaxLag + 1>& acf, size_t k) {
    double lag = double(k);
    if (k > kMinLag && k < kMaxLag) {
        const double y0 = acf[k - 1], y1 = acf[k], y2 = acf[k + 1];
        const double d = y0 - 2.0 * y1 + y2;
        if (std::fabs(d) > kFlatCurvature) lag += std::clamp((y0 - y2) * 0.5 / d, -1.0, 1.0);
    }
    return lag;
}

// Autocorrelation of the (centred) envelope at lag k, as in the peak search.
double autocorrelation(const std::vector<float>& e, size_t k) {
    if (k >= e.size()) return 0.0;
    double s = 0.0;
    for (size_t i = 0; i + k < e.size(); ++i) s += double(e[i]) * double(e[i + k]);
    return s / double(e.size() - k);
}

// The tempo of `bpm` measured over several beats: the autocorrelation peak nearest to the lag
// of as many whole beats as fit in about two seconds, refined by a parabola and divided by the
// number of beats. The short-lag estimate stands when the envelope is too short for that lag
// or the long lag finds no peak close to it.
double refineOverBeats(const std::vector<float>& e, double bpm) {
    const double lag = kBpmPerInverseLag / bpm;
    const double beats = std::floor(kLongLagFrames / lag);
    if (beats < 2.0) return bpm;
    const auto centre = static_cast<size_t>(std::lround(beats * lag));
    if (centre + 3 >= e.size() / 2) return bpm;
    std::array<double, 7> a{};
    for (size_t j = 0; j < a.size(); ++j) a[j] = autocorrelation(e, centre - 3 + j);
    size_t top = 1;
    for (size_t j = 2; j + 1 < a.size(); ++j)
        if (a[j] > a[top]) top = j;
    if (!(a[top] > a[top - 1] && a[top] >= a[top + 1])) return bpm;
    double refined = double(centre - 3 + top);
    const double d = a[top - 1] - 2.0 * a[top] + a[top + 1];
    if (std::fabs(d) > kFlatCurvature)
        refined += std::clamp((a[top - 1] - a[top + 1]) * 0.5 / d, -1.0, 1.0);
    const double longLag = refined / beats;
    if (std::fabs(longLag / lag - 1.0) > kLongLagSlack) return bpm;
    return kBpmPerInverseLag / longLag;
}

// The tempo among those related to the peak's (`peakBpm`, already folded) whose pulse train
// best explains the onsets of the envelope `e`; the peak's own tempo unless another fits
// clearly better. Related tempos outside 70 … 180 BPM are not candidates.
double bestPulseTrain(const std::vector<float>& e, const std::array<double, kMaxLag + 1>& acf,
                      size_t peak, double peakBpm) {
    std::vector<double> candidates;
    auto offer = [&](double bpm) {
        // A tempo at the very ends of the range measures a little outside it as often as not.
        bpm = kFoldLowBpm / bpm - 1.0 < kSameTempo ? std::max(bpm, kFoldLowBpm) : bpm;
        bpm = bpm / kFoldHighBpm - 1.0 < kSameTempo ? std::min(bpm, kFoldHighBpm) : bpm;
        if (!(bpm >= kFoldLowBpm && bpm <= kFoldHighBpm)) return;
        for (double c : candidates)
            if (std::fabs(c / bpm - 1.0) < kSameTempo) return;
        candidates.push_back(bpm);
    };
    for (double ratio : kRelatedTempos) offer(peakBpm * ratio);
    for (size_t k = kMinLag + 1; k < kMaxLag; ++k)
        if (k != peak && acf[k] >= kOtherPeakShare * acf[peak] && acf[k] > acf[k - 1] &&
            acf[k] >= acf[k + 1])
            offer(foldedBpm(kBpmPerInverseLag / refinedLag(acf, k)));
    if (candidates.size() < 2) return peakBpm;

    std::vector<float> onsets(e.size());
    liftOnsets(e, onsets);
    const double peakFit = pulseTrainFit(onsets, kBpmPerInverseLag / peakBpm);
    double best = peakBpm, bestFit = peakFit + kBetterFit;
    for (size_t i = 1; i < candidates.size(); ++i) {
        const double fit = pulseTrainFit(onsets, kBpmPerInverseLag / candidates[i]);
        if (fit > bestFit) best = candidates[i], bestFit = fit;
    }
    return best;
}

// Beat period from the onset envelope (modified in place: centred and scaled).
TempoEstimate tempoFromEnvelope(std::vector<float>& e) {
    const size_t m = e.size();
    if (m < kMinEnvelope) return {};
    double sum = 0.0;
    for (float v : e) sum += v;
    const double mean = sum / double(m);
    float largest = 0.0f;
    for (float& v : e) {
        v = static_cast<float>(double(v) - mean);
        largest = std::max(largest, std::fabs(v));
    }
    if (largest > 0.0f)
        for (float& v : e) v /= largest;
    if (m < kMinEnvelopeForLags) return {};

    // Products summed in double: over an hour of envelope a float sum drifts visibly.
    std::array<double, kMaxLag + 1> acf{};
    for (size_t k = kMinLag; k <= kMaxLag; ++k) {
        double s = 0.0;
        for (size_t i = 0; i + k < m; ++i) s += double(e[i]) * double(e[i + k]);
        acf[k] = s / double(m - k);
    }

    size_t peak = kMinLag;
    for (size_t k = kMinLag + 1; k <= kMaxLag; ++k)
        if (acf[k] > acf[peak]) peak = k;
    double rival = 0.0;
    for (size_t k = kMinLag; k <= kMaxLag; ++k) {
        const size_t distance = k > peak ? k - peak : peak - k;
        if (distance >= kRivalDistance) rival = std::max(rival, acf[k]);
    }
    const double peakValue = acf[peak];
    if (peakValue <= 0.0) return {};

    const double lag = refinedLag(acf, peak);

    double bpm = foldedBpm(kBpmPerInverseLag / lag);
    // The refinements move a tempo at the ends of the range by a hair at most: it stays inside.
    bpm = std::clamp(refineOverBeats(e, bestPulseTrain(e, acf, peak, bpm)), kFoldLowBpm,
                     kFoldHighBpm);

    const double confidence = rival == 0.0 ? 1.0 : std::clamp(1.0 - rival / peakValue, 0.0, 1.0);
    return {bpm, confidence};
}

// Tempo of a stretch; with `parallel` the envelope is computed in pieces over worker threads
// (the values are the same either way).
TempoEstimate estimateStretch(std::span<const float> samples, bool parallel) {
    if (samples.size() < kMinSamples) return {};
    std::vector<float> envelope(envelopeLength(samples.size()));
    const size_t chunks = (envelope.size() + kFramesPerChunk - 1) / kFramesPerChunk;
    auto fillChunk = [&](size_t c) {
        const size_t first = c * kFramesPerChunk;
        const size_t last = std::min(first + kFramesPerChunk, envelope.size());
        onsetEnvelope(samples, first, last, envelope.data());
    };
    if (parallel) {
        analysis::runChunks(chunks, fillChunk);
    } else {
        for (size_t c = 0; c < chunks; ++c) fillChunk(c);
    }
    return tempoFromEnvelope(envelope);
}

} // namespace

// The estimators report no failure: when the transform or the memory for the work cannot be
// had, there is no estimate, as for too little audio.
TempoEstimate estimate(std::span<const float> mono) {
    try {
        return estimateStretch(mono, true);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<TempoEstimate> estimateSegments(std::span<const float> mono, double windowSeconds) {
    return analysis::windowedEstimates<TempoEstimate>(
        mono, windowSeconds, kMinWindowSeconds,
        [](std::span<const float> window) { return estimateStretch(window, false); });
}

} // namespace quillbarrow::tempo
