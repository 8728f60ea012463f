#include "repair/pitch_offset.h"

#include "model/fft.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

constexpr int32_t kPitchFftSize = 32768;
// Log-frequency axis: from 60 Hz up to min(rate ÷ 2.5, 8 kHz) in 2-cent steps.
constexpr double kBaseHz = 60.0;
constexpr double kMaxHz = 8000.0;
constexpr double kRateDivisor = 2.5;
constexpr double kLowestUsableTopHz = 240.0;
constexpr double kCentsPerStep = 2.0;
constexpr double kMaxShiftCents = 400.0;

} // namespace

std::vector<double> averagedPowerSpectrum(const PlanarChannels& channels, int64_t start,
                                          int64_t end, int32_t fftSize) {
    if (fftSize < 2 || fftSize % 2 != 0) return {};
    const size_t bins = static_cast<size_t>(fftSize / 2 + 1);
    std::vector<double> spectrum(bins, 0.0);
    if (channels.empty()) return spectrum;
    end = std::min<int64_t>(end, static_cast<int64_t>(channels.front().size()));
    start = std::max<int64_t>(start, 0);
    if (end - start < fftSize) return spectrum;

    const size_t n = static_cast<size_t>(fftSize);
    std::vector<float> window(n);
    fft::periodicHann(window);
    fft::RealFft fft(n);
    std::vector<float> frame(n), power(bins);
    int64_t frames = 0;
    for (int64_t at = start; at + fftSize <= end; at += fftSize / 2) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (const Channel& c : channels) {
            const size_t available = c.size() > static_cast<size_t>(at) ? c.size() - at : 0;
            const size_t count = std::min(n, available);
            for (size_t i = 0; i < count; ++i) frame[i] += c[at + i];
        }
        for (size_t i = 0; i < n; ++i) frame[i] *= window[i];
        fft.power(frame.data(), power.data());
        for (size_t k = 0; k < bins; ++k) spectrum[k] += power[k];
        ++frames;
    }
    for (double& v : spectrum) v /= static_cast<double>(frames);
    return spectrum;
}

namespace repair {

PitchOffset measurePitchOffset(const MatchEnd& end, const PlanarChannels& mix,
                               const PlanarChannels& recording, uint32_t sampleRate) {
    const double top = std::min(sampleRate / kRateDivisor, kMaxHz);
    if (!(top > kLowestUsableTopHz)) return {};
    auto frame = [&](double seconds) {
        return static_cast<int64_t>(std::llround(std::clamp(seconds, -1e7, 1e7) * sampleRate));
    };
    const std::vector<double> mixSpectrum = averagedPowerSpectrum(
        mix, frame(end.mixWindowStart), frame(end.mixWindowEnd), kPitchFftSize);
    const std::vector<double> recSpectrum = averagedPowerSpectrum(
        recording, frame(end.clipWindowStart), frame(end.clipWindowEnd), kPitchFftSize);
    const std::vector<double> a =
        logFrequencySpectrum(mixSpectrum, sampleRate, kPitchFftSize, kBaseHz, top, kCentsPerStep);
    const std::vector<double> b =
        logFrequencySpectrum(recSpectrum, sampleRate, kPitchFftSize, kBaseHz, top, kCentsPerStep);
    return spectralShift(a, b, kCentsPerStep, kMaxShiftCents);
}

} // namespace repair
} // namespace quillbarrow
