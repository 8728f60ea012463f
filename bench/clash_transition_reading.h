#pragma once

// A reading of beat clashes across DJ transitions, for clash_transition_bench: the music before a
// moment and after it, each folded on its own beat counted from the moment, and how far the two
// differ in timbre. A record keeps its beat and a DJ brings the next record in on it, so the after
// side's onsets fall where the before side's did; an incoming deck dropped half a beat off (or
// left fast, drifting) lands them elsewhere. A record's timing jump, pitch dip or tempo change
// moves its beat too, but the same record plays on both sides: the bands' balance and the notes
// stay. Onsets and timbre come from one pass of short spectra.

#include "model/fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <span>
#include <vector>

namespace clashreading {

using namespace quillbarrow;

// What the clash measure reads of a mix's spectrum, in one pass of short spectra: how sharply
// each of three bands rises hop by hop (the onsets a beat is folded from), and the mix's timbre
// block by block (which record is playing: the balance of its bands and the notes it sounds).

inline constexpr int kOnsetBands = 3;   // kick and bass, the middle, hats and snares
inline constexpr int kTimbreBands = 16; // log-spaced bands of the timbre
inline constexpr int kPitchClasses = 12;

struct MixSpectrum {
    double hopSeconds = 0.0; // onsets are read this often
    // Per hop, per band: the rise of the band's log spectrum over the hop before (half-wave).
    std::vector<std::array<float, kOnsetBands>> onsets;
    double blockSeconds = 0.0; // timbre rows are read this often
    // Per block: the mean log energy of each timbre band, dB, and the energy of each pitch class.
    std::vector<std::array<float, kTimbreBands>> bands;
    std::vector<std::array<float, kPitchClasses>> chroma;
};

namespace spectrumdetail {

// One short spectrum's span (a power of two covering it), s.
inline constexpr double kFrameSeconds = 0.09;
inline constexpr double kHopSeconds = 0.0116; // onsets are read this often (1/40 of a 130-BPM beat)
inline constexpr int kHopsPerBlock = 43;      // timbre rows are about half a second
inline constexpr double kOnsetEdgesHz[kOnsetBands + 1] = {30.0, 150.0, 2000.0, 5000.0};
inline constexpr double kTimbreLowHz = 60.0, kTimbreHighHz = 5000.0;
inline constexpr double kChromaLowHz = 100.0, kChromaHighHz = 2000.0;
// Levels are log(1 + k·amplitude): a rise out of near silence is small.
inline constexpr double kCompression = 100.0;
inline constexpr double kSilentPower = 1e-10;

} // namespace spectrumdetail

// The spectrum readings of `mono` at `rate`; empty for an empty signal or a rate of 0. Damaged
// samples (NaN, infinite) read as silence.
inline MixSpectrum readMixSpectrum(std::span<const float> mono, uint32_t rate) {
    using namespace spectrumdetail;
    MixSpectrum out;
    if (mono.empty() || rate == 0) return out;
    const size_t n = fft::powerOfTwoCovering(kFrameSeconds, rate, 64);
    const auto hop = std::max<size_t>(1, static_cast<size_t>(std::lround(kHopSeconds * rate)));
    out.hopSeconds = static_cast<double>(hop) / rate;
    out.blockSeconds = out.hopSeconds * kHopsPerBlock;
    const size_t bins = n / 2 + 1;
    const double binHz = static_cast<double>(rate) / static_cast<double>(n);
    // Each bin's onset band, timbre band and pitch class (-1: none).
    std::vector<int> onsetBand(bins, -1), timbreBand(bins, -1), pitchClass(bins, -1);
    for (size_t k = 1; k < bins; ++k) {
        const double hz = static_cast<double>(k) * binHz;
        for (int b = 0; b < kOnsetBands; ++b)
            if (hz >= kOnsetEdgesHz[b] && hz < kOnsetEdgesHz[b + 1]) onsetBand[k] = b;
        if (hz >= kTimbreLowHz && hz < kTimbreHighHz)
            timbreBand[k] = static_cast<int>(kTimbreBands * std::log(hz / kTimbreLowHz) /
                                             std::log(kTimbreHighHz / kTimbreLowHz));
        if (hz >= kChromaLowHz && hz < kChromaHighHz)
            pitchClass[k] =
                static_cast<int>(std::lround(12.0 * std::log2(hz / 440.0)) % 12 + 12) % 12;
    }
    fft::RealFft transform(n);
    std::vector<float> window(n), frame(n), power(bins), level(bins), previous(bins, 0.0f);
    fft::periodicHann(window);
    const double scale = 2.0 / static_cast<double>(n); // a full-scale sine's bin reads about 1
    const size_t hops = mono.size() >= n ? (mono.size() - n) / hop + 1 : 0;
    out.onsets.resize(hops);
    std::array<double, kTimbreBands> bandSum{};
    std::array<double, kPitchClasses> chromaSum{};
    for (size_t h = 0; h < hops; ++h) {
        for (size_t i = 0; i < n; ++i) {
            const float x = mono[h * hop + i];
            frame[i] = std::isfinite(x) ? x * window[i] : 0.0f;
        }
        transform.power(frame.data(), power.data());
        std::array<float, kOnsetBands> rise{};
        for (size_t k = 1; k < bins; ++k) {
            const double amplitude = std::sqrt(static_cast<double>(power[k])) * scale;
            level[k] = static_cast<float>(std::log1p(kCompression * amplitude));
            if (onsetBand[k] >= 0 && h > 0)
                rise[static_cast<size_t>(onsetBand[k])] += std::max(0.0f, level[k] - previous[k]);
            const double p = static_cast<double>(power[k]) * scale * scale;
            if (timbreBand[k] >= 0) bandSum[static_cast<size_t>(timbreBand[k])] += p;
            if (pitchClass[k] >= 0) chromaSum[static_cast<size_t>(pitchClass[k])] += p;
        }
        out.onsets[h] = rise;
        std::swap(level, previous);
        if ((h + 1) % kHopsPerBlock == 0) {
            std::array<float, kTimbreBands> bands{};
            std::array<float, kPitchClasses> chroma{};
            for (int b = 0; b < kTimbreBands; ++b)
                bands[static_cast<size_t>(b)] = static_cast<float>(
                    10.0 *
                    std::log10(bandSum[static_cast<size_t>(b)] / kHopsPerBlock + kSilentPower));
            for (int c = 0; c < kPitchClasses; ++c)
                chroma[static_cast<size_t>(c)] =
                    static_cast<float>(chromaSum[static_cast<size_t>(c)] / kHopsPerBlock);
            out.bands.push_back(bands);
            out.chroma.push_back(chroma);
            bandSum = {}, chromaSum = {};
        }
    }
    return out;
}

// A clash across a transition: the music before a moment and the music after it, each folded on
// its own beat counted from the moment, and how much they differ in timbre. A record keeps its
// beat, and a DJ brings the next record in on it, so the after side's onsets fall where the before
// side's did; an incoming deck dropped half a beat off (or left fast, drifting) lands them
// elsewhere. A record's timing jump, pitch dip or tempo change moves its beat too, but the same
// record plays on both sides: the bands' balance and the notes stay.

inline constexpr int kFoldPlaces = 32; // places of the beat a side's onsets are folded into
using OnsetFold = std::array<double, kFoldPlaces>;

// Where the sides lie either side of the moment, s.
struct TransitionSides {
    double near = 12.0, far = 36.0;
};

struct TransitionReading {
    bool read = false;
    double beatBefore = 0.0, beatAfter = 0.0; // each side's own beat, s
    // How much better the after side's fold matches the before side's moved an eighth of a beat
    // or more than in place (correlations), all bands together and band by band; and the lag.
    double move = 0.0;
    std::array<double, kOnsetBands> bandMove{};
    int lag = 0;
    // How far the sides differ in timbre beyond how far each side's halves differ: the bands'
    // balance (dB, root mean square) and the notes (1 less the cosine of the pitch classes).
    double balanceChange = 0.0, noteChange = 0.0;
    // How far each side's half-second blocks lie from the nearest block of the other side,
    // beyond how far from the nearest block of their own side 4 s or more away (balance dB plus
    // kNoteWeight times the notes' distance): whether what plays after was heard before.
    double blockChange = 0.0;
    // The window around the moment (4 s either way) fitted as the two sides' folds together
    // (least squares, each fold less its mean and of length 1): the smaller share. Both decks
    // heard at once reads well above 0; one record before or after a jump reads about 0.
    double both = 0.0;
    // How many 4-s stretches (every 2 s between the sides) fit both folds at 0.3 or more each.
    int bothHeard = 0;
};

namespace transitiondetail {

inline constexpr double kTempoSearchFraction =
    0.015; // a side's beat is searched this far either way
inline constexpr int kTempoSearchSteps = 30;
inline constexpr int kInPlaceBins = 2; // a match within this many places is in place
inline constexpr int kMinMoveBins = 4; // a move is an eighth of a beat or more

struct Side {
    size_t first = 0, last = 0; // hops [first, last)
    std::array<double, kOnsetBands> mean{};
};

// The onsets of the side, each band over its mean there, summed.
inline double onsetAt(const MixSpectrum& s, const Side& side, size_t h) {
    double v = 0.0;
    for (int b = 0; b < kOnsetBands; ++b)
        if (side.mean[static_cast<size_t>(b)] > 0.0)
            v += s.onsets[h][static_cast<size_t>(b)] / side.mean[static_cast<size_t>(b)];
    return v;
}

// The beat near 60 ÷ bpm on which the side's onsets gather most (the beat's and the half beat's
// harmonics together).
inline double sideBeat(const MixSpectrum& s, const Side& side, double bpm) {
    std::vector<double> onset(side.last - side.first);
    for (size_t h = side.first; h < side.last; ++h) onset[h - side.first] = onsetAt(s, side, h);
    const double mean = std::accumulate(onset.begin(), onset.end(), 0.0) / onset.size();
    double best = -1.0, bestBeat = 60.0 / bpm;
    for (int step = -kTempoSearchSteps; step <= kTempoSearchSteps; ++step) {
        const double beat = 60.0 / (bpm * (1.0 + kTempoSearchFraction * step / kTempoSearchSteps));
        double c1 = 0, s1 = 0, c2 = 0, s2 = 0;
        for (size_t i = 0; i < onset.size(); ++i) {
            const double phase =
                2.0 * std::numbers::pi * static_cast<double>(side.first + i) * s.hopSeconds / beat;
            const double v = onset[i] - mean;
            c1 += v * std::cos(phase), s1 += v * std::sin(phase);
            c2 += v * std::cos(2 * phase), s2 += v * std::sin(2 * phase);
        }
        const double strength = c1 * c1 + s1 * s1 + c2 * c2 + s2 * s2;
        if (strength > best) best = strength, bestBeat = beat;
    }
    return bestBeat;
}

// The side's onsets of band `band` (or all bands when -1) folded on `beat` from `moment`.
inline OnsetFold fold(const MixSpectrum& s, const Side& side, double beat, double moment,
                      int band) {
    OnsetFold f{};
    for (size_t h = side.first; h < side.last; ++h) {
        const double v = band < 0 ? onsetAt(s, side, h) : s.onsets[h][static_cast<size_t>(band)];
        const double beats = (static_cast<double>(h) * s.hopSeconds - moment) / beat;
        const auto place =
            static_cast<size_t>((beats - std::floor(beats)) * kFoldPlaces) % kFoldPlaces;
        for (size_t d = kFoldPlaces - 1; d <= kFoldPlaces + 1; ++d)
            f[(place + d) % kFoldPlaces] += v;
    }
    return f;
}

inline double correlation(const OnsetFold& a, const OnsetFold& b, int lag) {
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / kFoldPlaces;
    const double mb = std::accumulate(b.begin(), b.end(), 0.0) / kFoldPlaces;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < kFoldPlaces; ++i) {
        const double x = a[static_cast<size_t>(i)] - ma;
        const double y =
            b[static_cast<size_t>(((i + lag) % kFoldPlaces + kFoldPlaces) % kFoldPlaces)] - mb;
        ab += x * y, aa += x * x, bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// How much better `b` matches `a` moved than in place; `lag` receives the move.
inline double moveOf(const OnsetFold& a, const OnsetFold& b, int& lag) {
    double inPlace = -1.0, moved = -1.0;
    for (int l = -kInPlaceBins; l <= kInPlaceBins; ++l)
        inPlace = std::max(inPlace, correlation(a, b, l));
    for (int l = kMinMoveBins; l <= kFoldPlaces - kMinMoveBins; ++l)
        if (const double c = correlation(a, b, l); c > moved) moved = c, lag = l;
    return moved - inPlace;
}

struct Timbre {
    std::array<double, kTimbreBands> balance{}; // dB less the bands' mean
    std::array<double, kPitchClasses> notes{};  // unit length
};

inline Timbre timbreOf(const MixSpectrum& s, double from, double to) {
    Timbre t;
    const auto first = static_cast<size_t>(std::max(0.0, from / s.blockSeconds));
    const auto last = std::min(s.bands.size(), static_cast<size_t>(to / s.blockSeconds));
    if (last <= first) return t;
    for (size_t k = first; k < last; ++k)
        for (int b = 0; b < kTimbreBands; ++b) t.balance[b] += s.bands[k][b];
    for (int c = 0; c < kPitchClasses; ++c)
        for (size_t k = first; k < last; ++k) t.notes[c] += s.chroma[k][c];
    const double mean = std::accumulate(t.balance.begin(), t.balance.end(), 0.0) /
                        (kTimbreBands * static_cast<double>(last - first));
    for (double& b : t.balance) b = b / static_cast<double>(last - first) - mean;
    double norm = 0.0;
    for (double n : t.notes) norm += n * n;
    for (double& n : t.notes) n = norm > 0.0 ? n / std::sqrt(norm) : 0.0;
    return t;
}

inline double balanceApart(const Timbre& a, const Timbre& b) {
    double d = 0.0;
    for (int k = 0; k < kTimbreBands; ++k) d += std::pow(a.balance[k] - b.balance[k], 2);
    return std::sqrt(d / kTimbreBands);
}

inline double notesApart(const Timbre& a, const Timbre& b) {
    return 1.0 - std::inner_product(a.notes.begin(), a.notes.end(), b.notes.begin(), 0.0);
}

inline constexpr double kNoteWeight = 10.0;  // dB a whole note distance counts as
inline constexpr size_t kOwnApartBlocks = 8; // a side's own blocks compared 4 s or more apart

inline double blockApart(const Timbre& a, const Timbre& b) {
    return balanceApart(a, b) + kNoteWeight * notesApart(a, b);
}

// The mean distance of each block of `from` to its nearest in `to` (to itself: 4 s or more away).
inline double nearestBlocks(const std::vector<Timbre>& from, const std::vector<Timbre>& to,
                            bool own) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        double best = 1e30;
        for (size_t j = 0; j < to.size(); ++j)
            if (!own || (i > j ? i - j : j - i) >= kOwnApartBlocks)
                best = std::min(best, blockApart(from[i], to[j]));
        if (best < 1e30) sum += best, ++n;
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

inline std::vector<Timbre> blocksOf(const MixSpectrum& s, double from, double to) {
    std::vector<Timbre> out;
    for (double t = from; t + s.blockSeconds <= to; t += s.blockSeconds)
        out.push_back(timbreOf(s, t, t + s.blockSeconds));
    return out;
}

} // namespace transitiondetail

// The reading around `moment` from the window tempos either side; not read where a side reaches
// outside the audio's `duration` or a tempo is not positive.
inline TransitionReading readTransition(const MixSpectrum& spectrum, double bpmBefore,
                                        double bpmAfter, double moment, double duration,
                                        const TransitionSides& sides = {}) {
    using namespace transitiondetail;
    TransitionReading r;
    if (!(spectrum.hopSeconds > 0.0) || !(bpmBefore > 0.0) || !(bpmAfter > 0.0)) return r;
    const double b0 = moment - sides.far, b1 = moment - sides.near;
    const double a0 = moment + sides.near, a1 = moment + sides.far;
    if (b0 < 0.0 || a1 > duration) return r;
    const auto sideOf = [&](double from, double to) {
        Side side;
        side.first = static_cast<size_t>(from / spectrum.hopSeconds);
        side.last = std::min(spectrum.onsets.size(), static_cast<size_t>(to / spectrum.hopSeconds));
        for (size_t h = side.first; h < side.last; ++h)
            for (int b = 0; b < kOnsetBands; ++b)
                side.mean[b] += spectrum.onsets[h][b] / static_cast<double>(side.last - side.first);
        return side;
    };
    const Side before = sideOf(b0, b1), after = sideOf(a0, a1);
    if (after.last <= after.first + 16 || before.last <= before.first + 16) return r;
    r.beatBefore = sideBeat(spectrum, before, bpmBefore);
    r.beatAfter = sideBeat(spectrum, after, bpmAfter);
    r.move = moveOf(fold(spectrum, before, r.beatBefore, moment, -1),
                    fold(spectrum, after, r.beatAfter, moment, -1), r.lag);
    for (int b = 0; b < kOnsetBands; ++b) {
        int lag = 0;
        r.bandMove[b] = moveOf(fold(spectrum, before, r.beatBefore, moment, b),
                               fold(spectrum, after, r.beatAfter, moment, b), lag);
    }
    {
        const Side centre = sideOf(moment - 4.0, moment + 4.0);
        const auto unit = [](OnsetFold f) {
            const double mean = std::accumulate(f.begin(), f.end(), 0.0) / kFoldPlaces;
            double norm = 0.0;
            for (double& v : f) v -= mean, norm += v * v;
            for (double& v : f) v = norm > 0.0 ? v / std::sqrt(norm) : 0.0;
            return f;
        };
        const OnsetFold x = unit(fold(spectrum, before, r.beatBefore, moment, -1));
        const OnsetFold y = unit(fold(spectrum, after, r.beatAfter, moment, -1));
        const double rho = std::inner_product(x.begin(), x.end(), y.begin(), 0.0);
        const auto shares = [&](const Side& stretch) {
            const OnsetFold w =
                unit(fold(spectrum, stretch, (r.beatBefore + r.beatAfter) / 2.0, moment, -1));
            const double wx = std::inner_product(w.begin(), w.end(), x.begin(), 0.0);
            const double wy = std::inner_product(w.begin(), w.end(), y.begin(), 0.0);
            return 1.0 - rho * rho > 1e-6
                       ? std::min(wx - rho * wy, wy - rho * wx) / (1.0 - rho * rho)
                       : 0.0;
        };
        r.both = shares(centre);
        for (double t = b1; t + 4.0 <= a0 + 1e-9; t += 2.0)
            r.bothHeard += shares(sideOf(t, t + 4.0)) >= 0.3;
    }
    const double bm = (b0 + b1) / 2.0, am = (a0 + a1) / 2.0;
    const Timbre tb = timbreOf(spectrum, b0, b1), ta = timbreOf(spectrum, a0, a1);
    const Timbre tb0 = timbreOf(spectrum, b0, bm), tb1 = timbreOf(spectrum, bm, b1);
    const Timbre ta0 = timbreOf(spectrum, a0, am), ta1 = timbreOf(spectrum, am, a1);
    r.balanceChange =
        balanceApart(tb, ta) - std::max(balanceApart(tb0, tb1), balanceApart(ta0, ta1));
    r.noteChange = notesApart(tb, ta) - std::max(notesApart(tb0, tb1), notesApart(ta0, ta1));
    const std::vector<Timbre> bb = blocksOf(spectrum, b0, b1), ab = blocksOf(spectrum, a0, a1);
    r.blockChange = nearestBlocks(ab, bb, false) + nearestBlocks(bb, ab, false) -
                    nearestBlocks(ab, ab, true) - nearestBlocks(bb, bb, true);
    r.read = true;
    return r;
}

} // namespace clashreading
