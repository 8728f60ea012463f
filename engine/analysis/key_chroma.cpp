#include "analysis/key_chroma.h"

#include "analysis/spectrum_magnitudes.h"
#include "model/audio_graph.h"
#include "model/fft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quillbarrow::key {

namespace {

constexpr size_t kFftSize = 4096;      // samples per chroma frame (372 ms)
constexpr size_t kBins = kFftSize / 2; // bins 0 … 2047; DC and Nyquist are not used
constexpr size_t kHop = 2048;          // half-overlapping frames
constexpr double kLowestHz = 27.0;     // bins outside 27 … 4200 Hz carry no pitch class
constexpr double kHighestHz = 4200.0;
// Odd harmonics taken out of the peaks (see removeOddOvertones), and how far (a share of the
// frequency, about a quarter of a semitone) a peak may lie from one.
constexpr double kOddOvertones[] = {3.0, 5.0};
constexpr double kOvertoneTolerance = 0.015;
// Under C2 kicks ring, tuned to any note; a kick is near a sine (or, clipped, holds odd
// harmonics only), while a bass note sounds its octave too. A peak down there adds to its pitch
// class only when a peak of at least this share of it lies at its octave.
constexpr double kLowestCountedHz = 65.0;
constexpr double kOctaveShare = 0.1;
// Hats, snares and claps spread their energy over every bin, and each ripple of that noise is a
// local maximum of its own: summed, they would fill every pitch class. A peak counts only by
// what it stands above the noise around it, taken as this many times the median magnitude of
// the bins within kFloorBins either side (about 22 Hz: wider than a note's peak, narrower than
// the space between the lowest notes' harmonics).
constexpr double kFloorFactor = 2.0;
constexpr size_t kFloorBins = 8;
// Between a key and its relative major or minor the chords above often leave the choice open,
// and the bass most often names the tonic: peaks under this frequency count this many times when
// the profiles choose among the keys of a signature. They count once when the signature is
// chosen, where a bass that dwells on one chord's root would add a fifth above the key.
constexpr double kBassHz = 130.0;
constexpr double kBassWeight = 3.0;

struct Tables {
    std::array<float, kFftSize> window{};
    std::array<int8_t, kBins> pitchClass{}; // −1: bin not used
    size_t firstBin = 0, endBin = 0;        // the used bins, one run of them: [first, end)
};

const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        for (size_t i = 0; i < kFftSize; ++i)
            t.window[i] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kFftSize - 1)));
        for (size_t k = 0; k < kBins; ++k) {
            const double hz = double(k) * kAnalysisRate / double(kFftSize);
            if (hz < kLowestHz || hz > kHighestHz) {
                t.pitchClass[k] = -1;
                continue;
            }
            const long midi = std::lround(12.0 * std::log2(hz / 440.0) + 69.0);
            t.pitchClass[k] = static_cast<int8_t>(((midi % 12) + 12) % 12);
            if (t.firstBin == 0 && k > 0) t.firstBin = k;
            t.endBin = k + 1;
        }
        return t;
    }();
    return t;
}

struct Peak {
    double hz, magnitude;
};

// Median magnitude of the bins within kFloorBins of bin k: the level of the noise under a peak.
float noiseFloor(const std::array<float, kBins>& magnitude, size_t k,
                 std::array<float, 2 * kFloorBins + 1>& scratch) {
    const size_t from = k > kFloorBins ? k - kFloorBins : 0;
    const size_t to = std::min(kBins, k + kFloorBins + 1);
    const auto end =
        std::copy(magnitude.begin() + static_cast<std::ptrdiff_t>(from),
                  magnitude.begin() + static_cast<std::ptrdiff_t>(to), scratch.begin());
    const auto middle = scratch.begin() + (end - scratch.begin()) / 2;
    std::nth_element(scratch.begin(), middle, end);
    return *middle;
}

// Whether `level` stands above kFloorFactor times noiseFloor(magnitude, k): the level passes the
// median when more than half of the window's bins lie below it, which is counted without
// sorting. Most local maxima are ripples of the noise and fail here.
bool standsAboveFloor(const std::array<float, kBins>& magnitude, size_t k, float level) {
    const size_t from = k > kFloorBins ? k - kFloorBins : 0;
    const size_t to = std::min(kBins, k + kFloorBins + 1);
    size_t below = 0;
    for (size_t i = from; i < to; ++i)
        below += kFloorFactor * double(magnitude[i]) < double(level) ? 1 : 0;
    return below > (to - from) / 2;
}

// The third and fifth harmonics of a note sound a fifth and a major third above it (an octave
// and more up): a bass line or a saw lead that moves through the chords' roots would otherwise
// add the fifth of every root it plays, and the key a fifth up wins. A peak lying within
// kOvertoneTolerance of three or five times a louder peak's frequency is taken for its
// overtone and loses what that harmonic of the louder peak could hold (the louder peak's
// magnitude over the harmonic number); what is left over is a note of its own. Peaks are in
// ascending frequency.
void removeOddOvertones(std::vector<Peak>& peaks) {
    for (size_t i = peaks.size(); i-- > 0;) {
        Peak& p = peaks[i];
        for (const double harmonic : kOddOvertones) {
            const double fundamental = p.hz / harmonic;
            const auto it =
                std::lower_bound(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(i),
                                 fundamental * (1.0 - kOvertoneTolerance),
                                 [](const Peak& q, double hz) { return q.hz < hz; });
            for (auto q = it; q != peaks.begin() + static_cast<std::ptrdiff_t>(i) &&
                              q->hz <= fundamental * (1.0 + kOvertoneTolerance);
                 ++q)
                if (q->magnitude > p.magnitude)
                    p.magnitude = std::max(0.0, p.magnitude - q->magnitude / harmonic);
        }
    }
}

// Whether a peak of at least kOctaveShare of `p` lies an octave above it (peaks ascending).
bool octaveSounds(const std::vector<Peak>& peaks, const Peak& p) {
    const double octave = 2.0 * p.hz;
    auto it = std::lower_bound(peaks.begin(), peaks.end(), octave * (1.0 - kOvertoneTolerance),
                               [](const Peak& q, double hz) { return q.hz < hz; });
    for (; it != peaks.end() && it->hz <= octave * (1.0 + kOvertoneTolerance); ++it)
        if (it->magnitude >= kOctaveShare * p.magnitude) return true;
    return false;
}

// The magnitudes of frame j into `magnitude`; false (and `magnitude` unusable) when the frame
// holds a NaN or an infinite sample, which makes every bin non-finite, or levels so absurd that
// they overflow the squares of the magnitudes.
bool frameMagnitudes(std::span<const float> samples, size_t j, fft::RealFft& fft,
                     std::array<float, kFftSize>& buffer, std::array<float, kBins>& magnitude) {
    const Tables& t = tables();
    const float* frame = samples.data() + j * kHop;
    for (size_t i = 0; i < kFftSize; ++i) buffer[i] = frame[i] * t.window[i];
    fft.forward(buffer.data(), buffer.data());
    if (!std::isfinite(buffer[0])) return false;
    analysis::binMagnitudes(buffer.data(), kFftSize, magnitude.data());
    int overflow = 0;
    for (size_t k = 1; k < kBins; ++k)
        overflow |= !(magnitude[k] <= std::numeric_limits<float>::max());
    return !overflow;
}

} // namespace

size_t frameCount(size_t samples) {
    return samples < kFftSize ? 0 : (samples - kFftSize) / kHop + 1;
}

// The spectral peaks of frames [first, last) of `samples` summed by pitch class and distance
// from the equal-tempered pitch, on the calling thread. A peak is a bin above its lower and not
// below its upper neighbour; its frequency is refined by a parabola through the three log
// magnitudes, and it counts by what it stands above the noise floor. Sums are in double: over
// an hour a float sum loses the small pitch classes.
ChromaSums chromaOfFrames(std::span<const float> samples, size_t first, size_t last) {
    const Tables& t = tables();
    fft::RealFft fft(kFftSize);
    alignas(64) std::array<float, kFftSize> buffer{};
    std::array<float, kBins> magnitude{};
    // The frame before: a peak counts by as much of it as was already sounding there, so the
    // hits of drums (kicks, toms and cymbals tuned to no note) hardly count, held notes fully.
    std::array<float, kBins> previous{};
    if (first > 0 && !frameMagnitudes(samples, first - 1, fft, buffer, previous)) previous.fill(0);
    ChromaSums sums;
    std::vector<Peak> peaks;
    std::array<float, 2 * kFloorBins + 1> scratch{};
    constexpr double kBinHz = kAnalysisRate / double(kFftSize);
    for (size_t j = first; j < last; ++j) {
        if (!frameMagnitudes(samples, j, fft, buffer, magnitude)) {
            previous.fill(0.0f);
            sums.frames.emplace_back();
            continue;
        }
        double all = std::fabs(buffer[0]), pitched = 0.0;
        for (size_t k = 1; k < kBins; ++k) all += magnitude[k];
        for (size_t k = t.firstBin; k < t.endBin; ++k) pitched += magnitude[k];
        sums.all += all;
        sums.pitched += pitched;
        peaks.clear();
        for (size_t k = t.firstBin + 1; k + 1 < t.endBin; ++k) {
            const float m = magnitude[k];
            if (!(m > magnitude[k - 1] && m >= magnitude[k + 1])) continue;
            const float held = std::max({previous[k - 1], previous[k], previous[k + 1]});
            const float level = std::min(m, held);
            if (!standsAboveFloor(magnitude, k, level)) continue;
            // Positive: standsAboveFloor has counted the level past the floor.
            const double above =
                double(level) - kFloorFactor * double(noiseFloor(magnitude, k, scratch));
            const double a = std::log(double(magnitude[k - 1]) + 1e-30);
            const double b = std::log(double(m));
            const double c = std::log(double(magnitude[k + 1]) + 1e-30);
            const double d = a - 2.0 * b + c;
            const double offset = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            peaks.push_back({(double(k) + offset) * kBinHz, above});
        }
        previous = magnitude;
        removeOddOvertones(peaks);
        PeakGrid& frame = sums.frames.emplace_back(); // all zero
        for (const Peak& p : peaks) {
            if (!(p.magnitude > 0.0) || (p.hz < kLowestCountedHz && !octaveSounds(peaks, p)))
                continue;
            const double midi = 12.0 * std::log2(p.hz / 440.0) + 69.0;
            const double nearest = std::round(midi);
            const int bin = std::clamp(static_cast<int>((midi - nearest + 0.5) * kDeviationBins), 0,
                                       kDeviationBins - 1);
            const int pc = ((static_cast<int>(nearest) % 12) + 12) % 12;
            sums.peaks[pc][bin] += p.magnitude;
            frame[pc][bin] += static_cast<float>(p.magnitude);
            if (p.hz < kBassHz) sums.bass[pc][bin] += p.magnitude;
        }
    }
    return sums;
}

TunedChroma tunedChroma(const ChromaSums& sums) {
    std::array<double, kDeviationBins> byDeviation{};
    for (const auto& row : sums.peaks)
        for (int b = 0; b < kDeviationBins; ++b) byDeviation[b] += row[b];
    int tuningBin = 0;
    double most = -1.0;
    for (int b = 0; b < kDeviationBins; ++b) {
        const double v = byDeviation[(b + kDeviationBins - 1) % kDeviationBins] +
                         2.0 * byDeviation[b] + byDeviation[(b + 1) % kDeviationBins];
        if (v > most) most = v, tuningBin = b;
    }
    // Each deviation bin's weight and the pitch-class step taking the tuning out.
    std::array<int, kDeviationBins> shift{};
    std::array<double, kDeviationBins> weight{};
    for (int b = 0; b < kDeviationBins; ++b) {
        double distance = double(b - tuningBin) / kDeviationBins;
        if (distance > 0.5) distance -= 1.0, shift[b] = 1;
        if (distance < -0.5) distance += 1.0, shift[b] = -1;
        const double w = std::cos(std::numbers::pi * distance);
        weight[b] = w * w;
    }
    auto to = [&](int pc, int b) { return (pc + shift[b] + kPitchClasses) % kPitchClasses; };
    TunedChroma chroma{};
    for (int b = 0; b < kDeviationBins; ++b)
        for (int pc = 0; pc < kPitchClasses; ++pc) {
            chroma.notes[to(pc, b)] += sums.peaks[pc][b] * weight[b];
            chroma.bass[to(pc, b)] += sums.bass[pc][b] * weight[b];
            chroma.bassWeighed[to(pc, b)] +=
                (sums.peaks[pc][b] + (kBassWeight - 1.0) * sums.bass[pc][b]) * weight[b];
        }
    chroma.frames.resize(sums.frames.size());
    for (size_t j = 0; j < sums.frames.size(); ++j)
        for (int b = 0; b < kDeviationBins; ++b)
            for (int pc = 0; pc < kPitchClasses; ++pc)
                chroma.frames[j][to(pc, b)] +=
                    sums.frames[j][pc][b] * static_cast<float>(weight[b]);
    return chroma;
}

} // namespace quillbarrow::key
