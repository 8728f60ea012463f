#include "analysis/tempo_estimation.h"

#include "analysis/chunked_work.h"
#include "analysis/spectrum_magnitudes.h"
#include "analysis/tempo_metre.h"
#include "analysis/tempo_octaves.h"
#include "model/audio_graph.h"
#include "model/fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>
#include <utility>

namespace quillbarrow::tempo {

namespace {

constexpr size_t kFftSize = 1024;      // samples per onset frame (93 ms)
constexpr size_t kBins = kFftSize / 2; // magnitude entries per frame
constexpr size_t kHop = 256;           // samples between frames: 43.07 values per second
constexpr size_t kMinSamples = 8192;   // less audio has no tempo
constexpr size_t kMinEnvelope = 16;    // fewer envelope values are not normalised
constexpr size_t kMinLag = 12;         // envelope frames per beat: 215.3 BPM
constexpr size_t kMaxLag = 43;         // envelope frames per beat: 60.1 BPM
// The beat's period is the one whose first four multiples (beat, half bar, three beats, bar)
// repeat the envelope best together: a syncopated lag where some hits line up (five sixteenths,
// six) finds no repetition at the bar, the beat does. Periods are tried in steps this fine.
constexpr size_t kCombMultiples = 4;
constexpr double kCombStep = 0.05;
constexpr size_t kMaxCombLag = kCombMultiples * kMaxLag + 2;
constexpr size_t kMinEnvelopeForLags = kMaxCombLag + 1; // the longest lag needs this many values
// Audio whose envelope repeats at the beat by less than this share of its variance (a held tone,
// noise, a hum) has no beat.
constexpr double kLeastRepetition = 0.1;
constexpr size_t kRivalDistance = 8;              // lags this far from the peak may be rivals
constexpr double kFlatCurvature = 1e-12;          // parabola too flat to move the peak
constexpr double kBpmPerInverseLag = 2583.984375; // 60 × 11025 ÷ 256
constexpr double kFoldLowBpm = 70.0;
constexpr double kFoldHighBpm = 180.0;
constexpr double kRangeSlack = 0.02; // tempos this close outside the range are at its end
constexpr double kMinWindowSeconds = 5.0;
constexpr size_t kFramesPerChunk = 4096; // envelope frames per piece of parallel work (95 s)
constexpr size_t kFluxLanes = 8;         // partial sums of the spectral flux
// Bands of the flux, in groups of eight bins (10.77 Hz each): the kicks below 161 Hz, the drums
// that carry a groove (kicks, snares, claps, toms) below 1.46 kHz, above which hats and rides
// ring.
constexpr size_t kKickGroups = 2;
constexpr size_t kDrumGroups = 17;
// The chosen beat period is measured again at the whole number of beats nearest this many
// envelope frames (2 s): a parabola through the autocorrelation there is that many times finer.
constexpr double kLongLagFrames = 88.0;
constexpr double kLongLagSlack = 0.01; // the long lag's period stays this close to the short one

// An onset is a kick by as much as its kick band's flux exceeds this share of its flux above the
// drum band (a kick has little there), and a snare by its flux above the drum band up to this
// many times its body's (its flux in the drum band above the kick band): broadband noise over a
// body.
constexpr float kKickBrightness = 0.25f;
constexpr float kSnareBody = 2.0f;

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

// The onset envelopes of a stretch, one value per frame: the spectral flux of the whole band,
// of the drum band and of the kick band (see kDrumGroups).
struct Envelopes {
    std::vector<float> full, drums, kicks;
    explicit Envelopes(size_t n) : full(n), drums(n), kicks(n) {}
};

// Spectral flux of frames [first, last) of `samples` into entries first … last − 1 of the
// envelopes. The flux of a frame depends only on it and the frame before, so any split of the
// frames gives the same values as one pass. Damaged audio (NaN or infinite samples) gives no
// onset: a frame that holds such a sample, and the frame after it, have flux 0.
void onsetEnvelope(std::span<const float> samples, size_t first, size_t last, Envelopes& out) {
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
        float full = 0.0f, drums = 0.0f, kicks = 0.0f;
        if (usable && previousUsable) {
            // Eight running sums per group of eight bins, added pairwise: the loop vectorises,
            // and the order of additions is fixed, so the value does not depend on the machine.
            std::array<float, kFluxLanes> lanes{};
            for (size_t k = 0; k < kBins; k += kFluxLanes) {
                for (size_t l = 0; l < kFluxLanes; ++l)
                    lanes[l] += std::max(0.0f, current[k + l] - previous[k + l]);
                const size_t groups = k / kFluxLanes + 1;
                if (groups == kKickGroups || groups == kDrumGroups) {
                    const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                                      ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
                    (groups == kKickGroups ? kicks : drums) = sum;
                }
            }
            full = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                   ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        }
        // Absurd levels overflow the squares.
        out.full[j] = std::isfinite(full) ? full : 0.0f;
        out.drums[j] = std::isfinite(drums) ? drums : 0.0f;
        out.kicks[j] = std::isfinite(kicks) ? kicks : 0.0f;
        previousUsable = usable;
        std::swap(previous, current);
    }
}

double foldedBpm(double bpm) {
    while (bpm < kFoldLowBpm) bpm *= 2.0;
    while (bpm > kFoldHighBpm) bpm /= 2.0;
    return bpm;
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

// The autocorrelation at a fractional lag, read between the whole lags around it.
double acfAt(const std::array<double, kMaxCombLag + 1>& acf, double lag) {
    const auto k = static_cast<size_t>(lag);
    if (k + 1 > kMaxCombLag) return acf[kMaxCombLag];
    return std::max(acf[k], acf[k + 1]);
}

// The beat period (envelope frames, kMinLag … kMaxLag) whose first multiples repeat the
// envelope best together (see kCombMultiples), and that repetition.
std::pair<double, double> combPeriod(const std::array<double, kMaxCombLag + 1>& acf) {
    double best = double(kMinLag), bestValue = -1e300;
    for (double lag = double(kMinLag); lag <= double(kMaxLag); lag += kCombStep) {
        // The beat is itself a period at which the envelope repeats: a peak of the
        // autocorrelation at the nearest whole lag. Otherwise a slower pattern (chords changing
        // every two seconds) could make a lag beside the beat win through its multiples alone.
        const auto k = static_cast<size_t>(std::lround(lag));
        if (!(acf[k] >= acf[k - 1] && acf[k] >= acf[k + 1])) continue;
        double v = 0.0;
        for (size_t m = 1; m <= kCombMultiples; ++m) v += acfAt(acf, double(m) * lag);
        if (v > bestValue) best = lag, bestValue = v;
    }
    return {best, bestValue / double(kCombMultiples)};
}

// The lag of the autocorrelation peak at whole lag k, refined by a parabola through it and its
// neighbours.
double peakLag(const std::array<double, kMaxCombLag + 1>& acf, size_t k) {
    double lag = double(k);
    if (k > 0 && k < kMaxCombLag) {
        const double y0 = acf[k - 1], y1 = acf[k], y2 = acf[k + 1];
        const double d = y0 - 2.0 * y1 + y2;
        if (std::fabs(d) > kFlatCurvature) lag += std::clamp((y0 - y2) * 0.5 / d, -1.0, 1.0);
    }
    return lag;
}

// The beat's lag measured again at the bar (its largest comb multiple), where a parabola is that
// many times finer: the autocorrelation peak within a frame of four beats, when there is one and
// it agrees with the beat's own peak (see kLongLagSlack); the beat's own lag otherwise.
double refinedAtBar(const std::array<double, kMaxCombLag + 1>& acf, double lag) {
    const auto centre = static_cast<size_t>(std::lround(double(kCombMultiples) * lag));
    if (centre < 2 || centre + 2 > kMaxCombLag) return lag;
    size_t top = centre - 1;
    for (size_t k = centre; k <= centre + 1; ++k)
        if (acf[k] > acf[top]) top = k;
    if (!(acf[top] > acf[top - 1] && acf[top] >= acf[top + 1])) return lag;
    const double refined = peakLag(acf, top) / double(kCombMultiples);
    return std::fabs(refined / lag - 1.0) <= kLongLagSlack ? refined : lag;
}

// Beat period from the onset envelopes (modified in place: the full one centred and scaled,
// the others lifted onto their local floors).
TempoEstimate tempoFromEnvelopes(Envelopes& envelopes) {
    std::vector<float>& e = envelopes.full;
    const size_t m = e.size();
    if (m < kMinEnvelope) return {};
    // Kicks and snares told apart by their spectra: a kick's onset has little above the drum
    // band, a snare's rings through the drum band with broadband noise above it.
    std::vector<float> kickShaped(m), snareShaped(m);
    for (size_t i = 0; i < m; ++i) {
        const float high = std::max(0.0f, e[i] - envelopes.drums[i]);
        const float body = std::max(0.0f, envelopes.drums[i] - envelopes.kicks[i]);
        kickShaped[i] = std::max(0.0f, envelopes.kicks[i] - kKickBrightness * high);
        snareShaped[i] = std::min(high, kSnareBody * body);
    }
    // A kick's flux grows over the frames its attack takes to enter the window; its onset is
    // where that growth is, so a kick just before a snare adds nothing at the snare.
    for (size_t i = m; i-- > 1;) kickShaped[i] = std::max(0.0f, kickShaped[i] - kickShaped[i - 1]);
    kickShaped[0] = 0.0f;
    liftOnsets(kickShaped, kickShaped);
    liftOnsets(snareShaped, snareShaped);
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
    std::array<double, kMaxCombLag + 1> acf{};
    for (size_t k = 0; k <= kMaxCombLag; ++k) {
        double s = 0.0;
        for (size_t i = 0; i + k < m; ++i) s += double(e[i]) * double(e[i + k]);
        acf[k] = s / double(m - k);
    }
    const auto [combLag, repetition] = combPeriod(acf);
    if (!(acf[0] > 0.0) || repetition < kLeastRepetition * acf[0]) return {};

    // Confidence: how far the strongest beat-range lag stands out from its rivals.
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
    const double confidence = rival == 0.0 ? 1.0 : std::clamp(1.0 - rival / peakValue, 0.0, 1.0);

    // The comb chose the autocorrelation peak of the beat; measured finely, the drums choose
    // its octave.
    std::vector<float> drums(m), kicks(m), snares(m);
    for (size_t i = 0; i < m; ++i) snares[i] = envelopes.drums[i] - envelopes.kicks[i];
    liftOnsets(snares, snares);
    liftOnsets(envelopes.drums, drums);
    liftOnsets(envelopes.kicks, kicks);
    const double beat =
        metricalBeat(drums, kicks, snares, kickShaped, snareShaped,
                     refinedAtBar(acf, peakLag(acf, static_cast<size_t>(std::lround(combLag)))));

    // A tempo at the very ends of the range measures a little outside it as often as not: it is
    // folded only when it lies clearly outside, and the refinement keeps it inside.
    double bpm = kBpmPerInverseLag / beat;
    if (bpm > kFoldHighBpm * (1.0 + kRangeSlack) || bpm < kFoldLowBpm / (1.0 + kRangeSlack))
        bpm = foldedBpm(bpm);
    bpm = std::clamp(refineOverBeats(e, bpm), kFoldLowBpm, kFoldHighBpm);
    return {bpm, confidence};
}

// Tempo of a stretch; with `parallel` the envelope is computed in pieces over worker threads
// (the values are the same either way).
TempoEstimate estimateStretch(std::span<const float> samples, bool parallel) {
    if (samples.size() < kMinSamples) return {};
    const size_t frames = envelopeLength(samples.size());
    Envelopes envelopes(frames);
    const size_t chunks = (frames + kFramesPerChunk - 1) / kFramesPerChunk;
    auto fillChunk = [&](size_t c) {
        const size_t first = c * kFramesPerChunk;
        const size_t last = std::min(first + kFramesPerChunk, frames);
        onsetEnvelope(samples, first, last, envelopes);
    };
    if (parallel) {
        analysis::runChunks(chunks, fillChunk);
    } else {
        for (size_t c = 0; c < chunks; ++c) fillChunk(c);
    }
    return tempoFromEnvelopes(envelopes);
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
    std::vector<TempoEstimate> segments = analysis::windowedEstimates<TempoEstimate>(
        mono, windowSeconds, kMinWindowSeconds,
        [](std::span<const float> window) { return estimateStretch(window, false); });
    std::vector<double> bpms;
    for (const TempoEstimate& e : segments) bpms.push_back(e.bpm);
    agreeOctaves(bpms, kFoldLowBpm, kFoldHighBpm);
    for (size_t k = 0; k < segments.size(); ++k) segments[k].bpm = bpms[k];
    return segments;
}

} // namespace quillbarrow::tempo
