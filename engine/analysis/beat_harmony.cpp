/*
 * Measures which pitch classes sound in a beat and how far they shift from one pair of beats to
 * the next. beatChromas maps the transform's bins to pitch classes once, then takes one windowed
 * frame per beat, adds its magnitudes by class and divides by their sum. harmonicChange looks the
 * profiles up by position, so its index counts from firstK, not from beat 0.
 */
#include "analysis/beat_harmony.h"

#include "analysis/spectrum_magnitudes.h"
#include "model/fft.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

// Frames of about 0.18 s: bins a semitone apart from about 90 Hz up.
constexpr double kFrameSeconds = 0.18;
constexpr size_t kLeastFrame = 512;
constexpr double kLowestHz = 80.0;
constexpr double kHighestHz = 2000.0;
constexpr double kReferenceHz = 440.0; // A, pitch class 9
constexpr int kPitchClassOfReference = 9;
constexpr double kSilentSum = 1e-9;

} // namespace

std::vector<BeatChroma> beatChromas(const PlanarChannels& channels, uint32_t sampleRate,
                                    double firstBeatSeconds, double beatSeconds, int64_t firstK,
                                    int64_t lastK) {
    std::vector<BeatChroma> out;
    // The negated comparison also turns away a beat length that is NaN.
    if (channels.empty() || sampleRate == 0 || !(beatSeconds > 0.0) || lastK < firstK) return out;
    out.assign(static_cast<size_t>(lastK - firstK + 1), BeatChroma{});
    const double rate = static_cast<double>(sampleRate);
    fft::RealFft fft(fft::powerOfTwoCovering(kFrameSeconds, rate, kLeastFrame));
    const size_t n = fft.size();
    std::vector<float> window(n), buffer(n), magnitude(n / 2);
    fft::periodicHann(window);
    // Each bin's pitch class, or -1 outside the pitched range.
    std::vector<int> pitchClass(n / 2, -1);
    for (size_t b = 1; b < n / 2; ++b) {
        const double hz = static_cast<double>(b) * rate / static_cast<double>(n);
        if (hz < kLowestHz || hz > kHighestHz) continue;
        const auto semitones = std::lround(12.0 * std::log2(hz / kReferenceHz));
        // The remainder of a negative number is negative in C++, hence the second + 12. For 82.4
        // Hz, 29 semitones under A: −29 + 9 = −20, −20 % 12 = −8, and −8 + 12 gives class 4.
        pitchClass[b] = static_cast<int>(((semitones + kPitchClassOfReference) % 12 + 12) % 12);
    }
    // Only the first channel's length is looked at, so the others must be at least as long.
    const auto frames = static_cast<int64_t>(channels.front().size());
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (int64_t k = firstK; k <= lastK; ++k) {
        const double middle = firstBeatSeconds + (static_cast<double>(k) + 0.5) * beatSeconds;
        const int64_t start = std::llround(middle * rate) - static_cast<int64_t>(n / 2);
        // Beats whose frame is cut off keep the zeros they were assigned; k may be negative, for
        // beats before the first.
        if (start < 0 || start + static_cast<int64_t>(n) > frames) continue;
        // Channel by channel, so that each loop runs over one array.
        const float* first = channels.front().data() + start;
        std::copy(first, first + n, buffer.begin());
        for (size_t c = 1; c < channels.size(); ++c) {
            const float* samples = channels[c].data() + start;
            for (size_t i = 0; i < n; ++i) buffer[i] += samples[i];
        }
        for (size_t i = 0; i < n; ++i) buffer[i] *= scale * window[i];
        fft.forward(buffer.data(), buffer.data());
        // A sample that is no number makes every bin none: the beat reads as silent.
        if (!std::isfinite(buffer[0])) continue;
        analysis::binMagnitudes(buffer.data(), n, magnitude.data());
        BeatChroma& chroma = out[static_cast<size_t>(k - firstK)];
        double total = 0.0;
        for (size_t b = 1; b < n / 2; ++b)
            if (pitchClass[b] >= 0 && std::isfinite(magnitude[b])) {
                chroma[static_cast<size_t>(pitchClass[b])] += magnitude[b];
                total += magnitude[b];
            }
        // Faint bins may already have been added, so the profile is cleared again.
        if (!(total > kSilentSum)) {
            chroma.fill(0.0f);
            continue;
        }
        for (float& v : chroma) v = static_cast<float>(v / total);
    }
    return out;
}

double harmonicChange(const std::vector<BeatChroma>& chromas, size_t i) {
    if (i < 2 || i + 2 > chromas.size()) return 0.0;
    double dot = 0.0, before = 0.0, after = 0.0;
    for (size_t c = 0; c < 12; ++c) {
        const double a = chromas[i - 2][c] + chromas[i - 1][c];
        const double b = chromas[i][c] + chromas[i + 1][c];
        dot += a * b, before += a * a, after += b * b;
    }
    if (!(before > 0.0) || !(after > 0.0)) return 0.0;
    // Profiles hold no negative values, so this runs from about 0 (same mix) to 1 (no class
    // shared). With 2 in one class before, and 1 there plus 1 in another after: 1 − 2 / √(4 · 2) ≈
    // 0.29.
    return 1.0 - dot / std::sqrt(before * after);
}

} // namespace quillbarrow
